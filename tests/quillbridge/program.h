// Runs the built program as a user would: its own process, a clean environment with a
// throw-away home, and its output captured in files.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "test_files.h"

namespace qb::quillbridge::testing {

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
};

class Program {
 public:
  // `home` holds HOME, XDG_CONFIG_HOME and TMPDIR of the program; the caller's environment
  // passes through except what could change the program's behaviour (its own variables, the
  // locale, the session bus, test hooks).
  explicit Program(const std::string& home);

  // Extra environment variables for the next starts, in place of the caller's values and of
  // the program's own HOME, XDG_CONFIG_HOME and TMPDIR.
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

  // The next starts run `path`, a copy of the built program placed elsewhere.
  void SetExecutable(const std::string& path) { exe_ = path; }

  // Standard input of the next starts: `content` read from a file (not a terminal), instead of
  // /dev/null.
  void SetStdin(const std::string& content);

  // Runs to the end.
  Outcome Run(const std::vector<std::string>& args) const;

  // Starts without waiting; Finish waits and collects.
  pid_t Start(const std::vector<std::string>& args, const std::string& tag) const;
  Outcome Finish(pid_t pid, const std::string& tag) const;

  const std::string& TmpDir() const { return tmp_; }

 private:
  std::vector<std::string> Environment() const;
  std::string exe_;  // empty: the built program
  std::string home_;
  std::string tmp_;
  std::map<std::string, std::string> env_;
  std::string stdin_ = "/dev/null";
};

// True when the program under test was built with its fault-injection hooks.
inline bool HooksBuiltIn() {
#ifdef QB_TEST_HOOKS
  return true;
#else
  return false;
#endif
}

}  // namespace qb::quillbridge::testing
