// The log file of one start and the crash log, in the folder "logs" of the data directory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "logging/logger.h"

namespace qb::logging {

struct OpenedLog {
  std::shared_ptr<Logger> logger;
  // Flushes the file to disk and closes it; later calls do nothing. Records written after it
  // go to standard output only.
  std::function<void()> close;
};

// Opens "logs/app-<stamp>.log" for appending (0600, folder 0700), prunes old app logs down to
// `keep` files when `keep` > 0, and makes the new logger the process default. Each record goes
// to standard output first, then to the file.
qb::Result<OpenedLog> Open(const std::string& data_dir, std::string_view level, int keep);

// Removes the oldest "app-*.log" files of `dir` until `keep` remain; crash logs and other files
// are never touched, and neither is `newest`, the file just opened. Failures are ignored.
void PruneOldLogs(const std::string& dir, int keep, const std::string& newest = "");

// Writes "logs/crash-<stamp>.log" with the time, the fault and the call stack, and gives its
// path even when writing failed (the failure is printed to standard error). An empty data
// directory means the process has none yet: the crash log goes under the temporary directory.
std::string WriteCrashLog(const std::string& data_dir, std::string_view fault, std::string_view stack = "");

// The calling thread's call stack as text, one frame a line.
std::string CurrentStack();

// The data directory a crash log uses when the program has none yet.
std::string CrashFallbackDir();

}  // namespace qb::logging
