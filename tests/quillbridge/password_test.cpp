// Reading the sign-in password: one line from a pipe, and without echo from a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "quillbridge/password.h"

namespace qb::quillbridge {
namespace {

// Both ends of a pipe, closed at the end of the scope. An end that is already closed is marked
// with -1.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void CloseWriter() {
    ::close(fds[1]);
    // Without the mark the destructor would close the same number again, which by then may belong
    // to another file.
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// Reads until the end of the data or an error. On a pipe the end comes only when all writers are
// closed, so the tests call CloseWriter first; otherwise this would block.
std::string Drain(int fd) {
  std::string out;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

TEST(PasswordTest, FromAPipeOneLineIsTakenWithoutAPrompt) {
  struct Case {
    std::string input;
    std::string password;
    std::string left;  // what stays unread for others
  };
  // Reading must stop right after the line end, or "next line\n" would be lost to later readers. A
  // "\r" before the line end is dropped, while the blank before it belongs to the password. Empty
  // input gives an empty password, not an error.
  const Case cases[] = {
      {"secret\n", "secret", ""},
      {"with blank \r\nnext line\n", "with blank ", "next line\n"},
      {"no line end", "no line end", ""},
      {"", "", ""},
      {"\nsecond", "", "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Pipe in, prompt;
    ASSERT_EQ(::write(in.fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    // "no line end" is finished only by the end of the input, which needs the writer closed.
    in.CloseWriter();
    auto got = ReadPassword(in.fds[0], prompt.fds[1], "Password: ");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.password);
    EXPECT_EQ(Drain(in.fds[0]), c.left);
    prompt.CloseWriter();
    EXPECT_EQ(Drain(prompt.fds[0]), "") << "no prompt when the input is not a terminal";
  }
}

TEST(PasswordTest, OnATerminalThePromptShowsAndTheTypedTextDoesNot) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);

  Result<std::string> got = std::string("not read");
  // ReadPassword blocks until a line is typed, so it runs on its own thread. `got` is looked at
  // only after the join.
  std::thread reader([&] { got = ReadPassword(terminal, terminal, "Password: "); });

  // Everything the terminal shows, until the prompt has appeared / until the reader is done.
  std::string shown;
  // Gives up when nothing arrives for 10 seconds, so a missing prompt fails the test instead of
  // hanging it.
  auto read_shown = [&](auto done) {
    while (!done()) {
      struct pollfd p = {master, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return;
      char buf[256];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return;
      shown.append(buf, static_cast<size_t>(n));
    }
  };
  // Typing starts only after the prompt: text that arrives while echo is still on would be shown.
  read_shown([&] { return shown.find("Password: ") != std::string::npos; });
  ASSERT_EQ(::write(master, "hunter2\n", 8), 8);
  reader.join();
  read_shown([&] { return shown.find('\n') != std::string::npos; });

  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "hunter2");
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  struct termios after;
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo is back on";
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace qb::quillbridge
