/*
 * Starts the program under test as a child process and collects its exit status and output. Start
 * builds the arguments and a filtered environment, then sends both output streams to files in the
 * home folder named after a tag; Finish waits for the process and reads those files back. Both
 * calls therefore need the same tag, and processes running at the same time need different ones.
 * Run is the two in a row. Environment variables, executable and standard input are kept in the
 * object and apply to later starts.
 */
#include "program.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "base/files.h"
#include "base/strings.h"

extern char** environ;

namespace qb::quillbridge::testing {

Program::Program(const std::string& home) : home_(home), tmp_(JoinPath(home, "tmp")) {
  (void)MakeDirs(JoinPath(home, "config"));
  (void)MakeDirs(tmp_);
}

std::vector<std::string> Program::Environment() const {
  static const char* kDropped[] = {"HOME", "XDG_CONFIG_HOME", "TMPDIR", "LANG", "LANGUAGE", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                                   "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (HasPrefix(name, "FOLIOSCRIBE_") || HasPrefix(name, "LC_") || HasPrefix(name, "QB_TEST_")) continue;
    if (std::find(std::begin(kDropped), std::end(kDropped), name) != std::end(kDropped)) continue;
    if (env_.contains(name)) continue;  // set below; the first of two entries would win
    env.push_back(entry);
  }
  // The program's own folders, unless the test gives one of them instead.
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"HOME", home_},
                                    {"XDG_CONFIG_HOME", JoinPath(home_, "config")},
                                    {"TMPDIR", tmp_}}) {
    if (!env_.contains(name)) env.push_back(name + "=" + value);
  }
  for (const auto& [name, value] : env_) env.push_back(name + "=" + value);
  return env;
}

pid_t Program::Start(const std::vector<std::string>& args, const std::string& tag) const {
  std::string exe = exe_.empty() ? std::string(QB_QUILLBRIDGE_BIN) : exe_;
  std::vector<std::string> argv_text = {exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // argv and envp hold bare pointers into the string vectors, which must not change before the
  // spawn. Each list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = Environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string out = JoinPath(home_, tag + ".out"), err = JoinPath(home_, tag + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // A failed start gives -1, which Finish accepts.
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

Outcome Program::Finish(pid_t pid, const std::string& tag) const {
  Outcome outcome;
  int status = 0;
  // The check on `pid` matters: waitpid with -1 would wait for any child of the test. After a
  // failed start the status stays -1.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    // A process ended by signal 9 gives 128 + 9 = 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Read only after the wait, when the process has written all its output.
  outcome.out = Slurp(JoinPath(home_, tag + ".out"));
  outcome.err = Slurp(JoinPath(home_, tag + ".err"));
  return outcome;
}

void Program::SetStdin(const std::string& content) {
  stdin_ = JoinPath(home_, "stdin");
  (void)WriteFileAtomic(stdin_, content);
}

Outcome Program::Run(const std::vector<std::string>& args) const { return Finish(Start(args, "run"), "run"); }

}  // namespace qb::quillbridge::testing
