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

struct Finished {
  int exit_status = -1;  // -1 when the program was ended by a signal or the time ran out
  std::string output;    // standard output, at most 64 KiB
};
// Runs `argv` to its end (or for at most `limit`, or until `stop` is requested, after which it is
// killed) and gives its exit status and standard output. Standard input and error are /dev/null.
Result<Finished> RunToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::stop_token stop = {});

}  // namespace qb::workbench::platform
