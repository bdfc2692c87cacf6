// The password of a command-line sign-in.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "quillbridge/options.h"

namespace qb::quillbridge {

// Reads one password line from `in_fd`. On a terminal, `prompt` is written to `prompt_fd`
// first and the typed characters are not echoed (the terminal's settings are restored
// afterwards, and a line feed is written to `prompt_fd` in place of the unechoed one).
// Elsewhere (a pipe, a file) one line is read without a prompt. The line ends at a line feed
// or at the end of input; a trailing carriage return is dropped. Nothing beyond the line is
// consumed. Fails only when reading fails.
Result<std::string> ReadPassword(int in_fd, int prompt_fd, std::string_view prompt);

// The password for signing in as `options.username`: the password option when it was given,
// else read from standard input with a prompt on standard error.
Result<std::string> LoginPassword(const CliOptions& options);

}  // namespace qb::quillbridge
