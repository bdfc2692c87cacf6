// The structured text logger every package writes to.
//
// One record a line: time=<local RFC 3339 with milliseconds> level=INFO msg=<message> then one
// key=value pair per attribute, in order. Values holding blanks, "=", quotes or non-printing
// characters (or empty ones) are quoted with Go escapes; errors are written as their text.
// Records are written whole even when several threads log at once.
//
// Never log tokens, passwords or secrets: log flags and lengths instead.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/timefmt.h"

namespace qb::logging {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "debug", "warn"/"warning", "error" (trimmed, any case); anything else gives info.
Level ParseLevel(std::string_view text);
std::string_view LevelName(Level level);  // "DEBUG", "INFO", "WARN", "ERROR"

struct Attr {
  std::string key;
  Arg value;
};

// One formatted record, with its trailing line feed.
std::string FormatRecord(SystemTime time, Level level, std::string_view msg, std::span<const Attr> attrs);
inline std::string FormatRecord(SystemTime time, Level level, std::string_view msg,
                                std::initializer_list<Attr> attrs) {
  return FormatRecord(time, level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
}

class Logger {
 public:
  // Receives each whole record; called under the logger's lock.
  using Sink = std::function<void(std::string_view record)>;

  Logger(Level level, Sink sink) : level_(level), sink_(std::move(sink)) {}

  bool Enabled(Level level) const { return static_cast<int>(level) >= static_cast<int>(level_); }
  void Log(Level level, std::string_view msg, std::span<const Attr> attrs);
  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) {
    Log(level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  // For records whose attributes are only known at run time.
  void Log(Level level, std::string_view msg, const std::vector<Attr>& attrs) {
    Log(level, msg, std::span<const Attr>(attrs));
  }
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::kDebug, msg, attrs); }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::kInfo, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::kWarn, msg, attrs); }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::kError, msg, attrs); }

 private:
  Level level_;
  Sink sink_;
  std::mutex mu_;
};

// The process's default logger (standard error at level info until one is installed).
std::shared_ptr<Logger> Default();
void SetDefault(std::shared_ptr<Logger> logger);

// Shorthands writing to the default logger.
inline void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Default()->Debug(msg, attrs); }
inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Default()->Info(msg, attrs); }
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Default()->Warn(msg, attrs); }
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Default()->Error(msg, attrs); }

// Installs a logger that keeps every record in memory for the life of the object and restores
// the previous default afterwards. For tests that check what was (or was not) logged.
class CaptureLog {
 public:
  explicit CaptureLog(Level level = Level::kDebug);
  ~CaptureLog();
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;
  std::string Text() const;
  std::vector<std::string> Lines() const;

 private:
  struct Buffer {
    mutable std::mutex mu;
    std::string text;
  };
  std::shared_ptr<Buffer> buffer_;
  std::shared_ptr<Logger> previous_;
};

}  // namespace qb::logging
