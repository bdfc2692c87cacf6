// The standalone fake-cloud executable as a script starts it: seed file, address file, ready
// line, control routes, dump on SIGUSR1 and on SIGTERM, clean exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/crypto.h"
#include "base/files.h"
#include "fixture.h"

// POSIX leaves it to the program to declare this; it is passed on so that the child gets the
// test's environment.
extern char** environ;

namespace qb::fakecloud::testing {
namespace {

using std::chrono::milliseconds;

// A uniquely named directory that is removed with its contents at the end of the scope, also when
// an ASSERT leaves the test early.
class TempDirectory {
 public:
  TempDirectory() {
    path_ = JoinPath(TempDir(), "fakecloud-test-XXXXXX");
    // mkdtemp replaces the X's in place, so path_ then holds the real name. On failure it is
    // cleared, and the destructor removes nothing.
    if (mkdtemp(path_.data()) == nullptr) path_.clear();
  }
  ~TempDirectory() {
    if (!path_.empty()) (void)RemoveAll(path_);
  }
  std::string File(const std::string& name) const { return JoinPath(path_, name); }

 private:
  std::string path_;
};

// Starts the executable with its output in files; gives the process id.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  std::vector<char*> argv;
  std::string exe = FAKE_CLOUD_EXE;
  argv.push_back(exe.data());
  // posix_spawn wants mutable char pointers, so the arguments are copied. The pointers are taken
  // once the vector is complete, since growing it could move the strings, and it must live until
  // the spawn call returns.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC matters when a test starts several processes with the same files: without it, output
  // left by an earlier run could satisfy a later check.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn returns its error number directly. The pid is unspecified after a failure, so it
  // is set back to -1 for the callers' check.
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Polls 1000 times at 10 ms, about 10 seconds, before giving up. True says that the path exists
// and nothing about its content.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (PathExists(path)) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// Blocks until the process ends and reaps it, so it works once per pid. Death by a signal gives
// 128 plus its number, as a shell reports it: an unhandled SIGTERM (15) gives 143 and cannot pass
// for a clean exit.
int ExitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be read counts as empty, which keeps the failure messages above the checks
// simple.
std::string Slurp(const std::string& path) { return ReadFile(path).value_or(""); }

// The client and the account must agree with kClientId, kClientSecret, kUser and kPassword,
// because the test signs in with those constants.
constexpr const char* kSeed = R"({
  "settings": {"client_id": "3", "client_secret": "alpha-beta-gamma-delta-ab"},
  "workspaces": [{"id": 1, "name": "个人空间", "folders": [{"id": 101, "name": "Existing"}]}],
  "accounts": [{"username": "alice", "password": "s3cret-Passw0rd", "workspaces": [1]}]
})";

TEST(StandaloneTest, RunsAsAScriptExpects) {
  TempDirectory dir;
  ASSERT_TRUE(WriteFileAtomic(dir.File("seed.json"), kSeed).has_value());
  pid_t pid = Spawn({"--seed", dir.File("seed.json"), "--address-file", dir.File("addr.json"), "--dump-file",
                     dir.File("dump.json")},
                    dir.File("out.txt"), dir.File("err.txt"));
  ASSERT_GT(pid, 0);
  // The address file is the start signal: the gateway's address and the control key are known only
  // from it. If it does not appear, the error output explains why.
  ASSERT_TRUE(WaitForFile(dir.File("addr.json"))) << Slurp(dir.File("err.txt"));
  auto addr = json::Parse(Slurp(dir.File("addr.json")));
  ASSERT_TRUE(addr.has_value());
  std::string gateway = (*addr)["gateway"], key = (*addr)["control_key"];
  EXPECT_EQ((*addr)["pid"], pid);
  EXPECT_TRUE(PathExists((*addr)["ca_file"].get<std::string>()));

  std::string basic = "Authorization: Basic " + Base64Encode(std::string(kClientId) + ":" + kClientSecret);
  HttpCall token;
  token.method = "POST";
  token.url = gateway + "/kelvaron-server-auth/oauth2/token";
  token.headers = {basic, "Content-Type: application/json", "Accept-Language: en-US"};
  // The password travels as its MD5 hex digest, not as typed.
  token.body = json::Dump(json::Json{{"grant_type", "password"}, {"username", kUser}, {"password", Md5Hex(kPassword)}});
  HttpReply signed_in = Send(token);
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  std::string access = json::Parse(signed_in.body)->value("access_token", "");

  std::string origin = gateway.substr(0, gateway.find("/restapi"));
  HttpCall state;
  state.url = origin + "/__fake/state";
  EXPECT_EQ(Send(state).status, 403) << "the control routes need the key";
  state.headers = {"X-Fake-Control: " + key};
  HttpReply dump = Send(state);
  ASSERT_EQ(dump.status, 200);
  EXPECT_EQ(json::Parse(dump.body)->at("workspaces")[0]["folders"][0]["name"], "Existing");

  HttpCall faults;
  faults.method = "POST";
  faults.url = origin + "/__fake/faults";
  faults.headers = {"X-Fake-Control: " + key, "Content-Type: application/json"};
  // The route takes a list of faults; the next request sends a single object with an unknown route
  // name and must get 400.
  faults.body = R"([{"route": "FolderList", "kind": "status", "status": 503, "body": "busy"}])";
  EXPECT_EQ(Send(faults).status, 200);
  faults.body = R"({"route": "NoSuchRoute", "kind": "status"})";
  EXPECT_EQ(Send(faults).status, 400);
  HttpCall list;
  list.url = gateway + "/kelvaron-server-folioscribe/literature/folder/list";
  list.headers = {basic, "Kelvaron-Auth: " + access, "Accept-Language: en-US"};
  // The scripted fault is used up by the first call, so the second succeeds. These two calls are
  // also the count of 2 expected in the final dump.
  EXPECT_EQ(Send(list).status, 503);
  EXPECT_EQ(Send(list).status, 200);

  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  // Waiting here, before SIGTERM is sent, shows that SIGUSR1 by itself writes the dump.
  ASSERT_TRUE(WaitForFile(dir.File("dump.json")));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(ExitStatus(pid), 0);

  auto final_dump = json::Parse(Slurp(dir.File("dump.json")));
  ASSERT_TRUE(final_dump.has_value());
  EXPECT_EQ((*final_dump)["request_counts"]["FolderList"], 2) << "the dump on exit is the last state";
  EXPECT_FALSE(PathExists(dir.File("addr.json"))) << "a stopped fake leaves no address behind";
  // Read after the process has ended, so both outputs are complete.
  std::string out = Slurp(dir.File("out.txt")), err = Slurp(dir.File("err.txt"));
  EXPECT_EQ(out.rfind("fake-cloud ready gateway=" + gateway, 0), 0u) << out;
  std::string everything = out + err + Slurp(dir.File("dump.json"));
  // Neither the password, its digest, the access token, the control key nor the client secret may
  // show up in the output or the dump.
  for (const std::string& secret : {std::string(kPassword), Md5Hex(kPassword), access, key, std::string(kClientSecret)}) {
    EXPECT_EQ(everything.find(secret), std::string::npos);
  }
}

TEST(StandaloneTest, RefusesABadCommandLineOrSeed) {
  TempDirectory dir;
  // Exit status 2 stands for a command line that cannot be used, 1 for a seed that was refused.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string seed;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {"unknown option", {"--colour", "red"}, "", 2, "unknown option --colour"},
      {"port out of range", {"--port=70000"}, "", 2, "port number"},
      {"latency that is no number", {"--latency-ms", "fast"}, "", 2, "--latency-ms needs a number of milliseconds"},
      {"seed with an unknown member", {"--seed", dir.File("seed.json")}, R"({"acounts": []})", 1, "acounts"},
      {"account in an unknown workspace", {"--seed", dir.File("seed.json")},
       R"({"accounts": [{"username": "a", "workspaces": [5]}]})", 1, "unknown workspace 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each seed overwrites the one from the case before; cases without a seed do not name the file
    // in their arguments.
    if (!c.seed.empty()) {
      ASSERT_TRUE(WriteFileAtomic(dir.File("seed.json"), c.seed).has_value());
    }
    pid_t pid = Spawn(c.args, dir.File("out.txt"), dir.File("err.txt"));
    ASSERT_GT(pid, 0);
    // Waiting for the exit comes first, so that the error output is complete when it is searched.
    EXPECT_EQ(ExitStatus(pid), c.status);
    EXPECT_NE(Slurp(dir.File("err.txt")).find(c.message), std::string::npos) << Slurp(dir.File("err.txt"));
  }
}

}  // namespace
}  // namespace qb::fakecloud::testing
