// The crash catcher of the start-up function.
//
// While a CrashCatcher lives, every fault of the process ends the same way: a crash file
// "crash-<stamp>.log" in the folder "logs" of the data directory (of a fallback folder under
// the temporary directory before the data directory is known), a notice naming it on standard
// error, and the exit status 2.
//   - A C++ exception of any type that unwinds into the start-up function is caught there,
//     after the releases on its way, and handed to Report.
//   - std::terminate (an exception leaving another thread or a noexcept function) runs a
//     handler that writes the crash file and ends the process.
//   - The fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT run a handler on an
//     alternate stack that uses only async-signal-safe calls: the paths and the notice are
//     prepared beforehand, the file is written with write(2), the process ends with _exit.
// SIGPIPE is ignored, so that a closed console or peer gives a write error instead of ending
// the process. Only the first fault writes a crash file; a fault in another thread meanwhile
// waits for the process to end.
//
// One CrashCatcher at a time per process, made and destroyed on the main thread; destroying
// it restores the handlers that were there before.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qb::quillbridge {

inline constexpr int kCrashExitStatus = 2;

class CrashCatcher {
 public:
  CrashCatcher();
  ~CrashCatcher();
  CrashCatcher(const CrashCatcher&) = delete;
  CrashCatcher& operator=(const CrashCatcher&) = delete;

  // From now on crash files go into the folder "logs" of `data_dir`.
  void SetDataDir(const std::string& data_dir);
  // Renders the crash notice again in the current language, after the packs were loaded.
  void RefreshNotice();

  // For a fault caught in the start-up function: writes the crash file with `fault` and the
  // call stack, prints the notice on standard error and gives kCrashExitStatus. The crash
  // file's path goes to `crash_file` when given.
  int Report(std::string_view fault, std::string* crash_file = nullptr);

 private:
  struct Saved;
  void Publish(std::string data_dir);

  std::unique_ptr<Saved> saved_;
  std::string data_dir_;
};

// The exception being handled, as a crash file shows it: its type and, for a std::exception,
// its message ("std::runtime_error: disk gone", "exception of type int"). Only meaningful
// inside a catch block or a terminate handler.
std::string CurrentExceptionText();

}  // namespace qb::quillbridge
