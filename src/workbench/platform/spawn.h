// Starting programs with an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace qb::workbench::platform {

// The first executable file named `name` on $PATH (or `name` itself when it contains a slash
// and is executable); empty when there is none.
std::string FindExecutable(const std::string& name);

// Starts `argv` (argv[0] a path or a name looked up on $PATH) without waiting for it. The
// program runs detached from this process (no zombie is left behind); the error says when it
// could not be started at all.
Result<> StartDetached(const std::vector<std::string>& argv);

// How a program started by StartAndWatch went while it was watched.
struct Watched {
  bool running = false;  // still running when the time was up; it goes on, detached
  int exit_status = -1;  // once ended: its exit status, or -1 when a signal ended it
  int signal = 0;        // the signal that ended it, else 0
};
// Starts `argv` like StartDetached, with standard input, output and error on /dev/null, and
// watches it for at most `limit`: an end within that time is given with its status; a program
// still running then is left to run, detached (no zombie is left behind either way). Blocks the
// caller for up to `limit`. The error says when it could not be started at all.
Result<Watched> StartAndWatch(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

struct Finished {
  int exit_status = -1;  // -1 when the program was ended by a signal or the time ran out
  std::string output;    // standard output, at most 64 KiB
};
// Runs `argv` to its end (or for at most `limit`, or until `stop` is requested, after which it is
// killed) and gives its exit status and standard output. Standard input and error are /dev/null.
Result<Finished> RunToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::stop_token stop = {});

}  // namespace qb::workbench::platform
