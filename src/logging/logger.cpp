/*
 * Formats log records as single text lines and hands them to a logger's sink, and keeps the
 * process-wide default logger. A call is filtered by level, formatted, and then passed to the sink
 * under the logger's own lock; the default logger is guarded by a separate lock. CaptureLog swaps
 * the default for one that writes to memory and puts the old one back when destroyed.
 */
#include "logging/logger.h"

#include <unistd.h>

#include <chrono>

#include "base/strings.h"

namespace qb::logging {

Level ParseLevel(std::string_view text) {
  std::string t = ToLowerASCII(TrimSpace(text));
  if (t == "debug") return Level::kDebug;
  if (t == "warn" || t == "warning") return Level::kWarn;
  if (t == "error") return Level::kError;
  return Level::kInfo;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

namespace {
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F) return true;
      ++i;
      continue;
    }
    size_t n;
    char32_t r = DecodeRune(s, i, &n);
    // A bad byte decodes to U+FFFD with length 1, whereas a genuine U+FFFD takes three bytes and
    // is judged by IsPrintRune alone.
    if ((r == 0xFFFD && n == 1) || !IsPrintRune(r)) return true;
    i += n;
  }
  return false;
}

void AppendValue(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) out += Quote(s);
  else out += s;
}
}  // namespace

std::string FormatRecord(SystemTime time, Level level, std::string_view msg, std::span<const Attr> attrs) {
  std::string out;
  out.reserve(96 + msg.size());
  out += "time=";
  out += LocalRFC3339Millis(time);
  out += " level=";
  out += LevelName(level);
  out += " msg=";
  AppendValue(out, msg);
  for (const auto& a : attrs) {
    out += ' ';
    AppendValue(out, a.key);
    out += '=';
    AppendValue(out, a.value.Text());
  }
  out += '\n';
  return out;
}

void Logger::Log(Level level, std::string_view msg, std::span<const Attr> attrs) {
  if (!Enabled(level)) return;
  std::string record = FormatRecord(std::chrono::system_clock::now(), level, msg, attrs);
  // Formatting is done before the lock, so threads wait only for the sink, and records can arrive
  // slightly out of time order. The mutex is not recursive: a sink must not log to its own logger.
  std::lock_guard lock(mu_);
  if (sink_) sink_(record);
}

namespace {
std::mutex g_default_mu;

// Gives a reference to the shared slot, so callers must hold g_default_mu while they use it.
std::shared_ptr<Logger>& DefaultSlot() {
  static std::shared_ptr<Logger> logger = std::make_shared<Logger>(Level::kInfo, [](std::string_view record) {
    ssize_t ignored = ::write(STDERR_FILENO, record.data(), record.size());
    (void)ignored;
  });
  return logger;
}
}  // namespace

std::shared_ptr<Logger> Default() {
  std::lock_guard lock(g_default_mu);
  // The returned copy keeps the logger alive for its user even if another thread replaces the
  // default meanwhile.
  return DefaultSlot();
}

void SetDefault(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_default_mu);
  if (logger) DefaultSlot() = std::move(logger);
}

CaptureLog::CaptureLog(Level level) : buffer_(std::make_shared<Buffer>()), previous_(Default()) {
  // The sink holds the buffer itself, not `this`, so a thread still using this logger after the
  // capture ends writes to live memory.
  auto buffer = buffer_;
  SetDefault(std::make_shared<Logger>(level, [buffer](std::string_view record) {
    std::lock_guard lock(buffer->mu);
    buffer->text += record;
  }));
}

// Nested captures must end in reverse order, or an earlier capture's logger is put back as the
// default.
CaptureLog::~CaptureLog() { SetDefault(previous_); }

std::string CaptureLog::Text() const {
  std::lock_guard lock(buffer_->mu);
  return buffer_->text;
}

std::vector<std::string> CaptureLog::Lines() const {
  std::vector<std::string> lines = Split(Text(), "\n");
  // Each record ends with a line feed, so the last piece of the split is empty and is not a line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace qb::logging
