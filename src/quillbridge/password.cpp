/*
 * Gets the sign-in password from the command line or, failing that, from an input descriptor. Both
 * the terminal and the plain path end in the same line reader; the terminal path only wraps it in
 * a change of settings and a prompt.
 */
#include "quillbridge/password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "i18n/i18n.h"
#include "quillbridge/console.h"

namespace qb::quillbridge {

namespace {

// Reads byte by byte up to and including the line feed, so that nothing after the line is
// taken from a shared input.
Result<std::string> ReadLine(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("read password failed: %w", MakePathError("read", "standard input", errno)));
    }
    // End of input counts as a line end, so an empty input gives an empty string, not an error.
    if (n == 0 || c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<std::string> ReadPassword(int in_fd, int prompt_fd, std::string_view prompt) {
  struct termios saved;
  // If the settings cannot be read, they could not be restored either, so the line is then read
  // without touching them.
  if (::isatty(in_fd) == 0 || ::tcgetattr(in_fd, &saved) != 0) return ReadLine(in_fd);

  struct termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  // Canonical mode hands over whole edited lines, so erasing typed characters keeps working.
  quiet.c_lflag |= ICANON;
  bool echo_off = ::tcsetattr(in_fd, TCSANOW, &quiet) == 0;
  WriteText(prompt_fd, prompt);
  auto line = ReadLine(in_fd);
  // Done before the result is returned, so a failed read restores the echo too.
  if (echo_off) ::tcsetattr(in_fd, TCSANOW, &saved);
  WriteText(prompt_fd, "\n");
  return line;
}

Result<std::string> LoginPassword(const CliOptions& options) {
  if (options.passwordGiven) return options.password;
  std::string prompt = i18n::T("cli.passwordPrompt", {{"username", options.username}}) + " ";
  return ReadPassword(STDIN_FILENO, STDERR_FILENO, prompt);
}

}  // namespace qb::quillbridge
