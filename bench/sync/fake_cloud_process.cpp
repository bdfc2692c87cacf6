#include "fake_cloud_process.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "cloud_rig.h"
#include "logging/logger.h"

namespace qb::bench {
namespace {

// One line each way per exchange.
bool SendLine(int fd, const std::string& line) {
  std::string data = line + "\n";
  return ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

bool ReceiveLine(int fd, std::string& line) {
  line.clear();
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

// Serves the rig's fake until told to quit. Commands: "latency <ms>", "counts" (pairs of route
// and requests since the last "clear"), "cpu" (the fake's CPU seconds so far), "clear", "quit".
[[noreturn]] void ServeFake(int in, int out) {
  logging::SetDefault(std::make_shared<logging::Logger>(logging::Level::kError, [](std::string_view) {}));
  // Every gzip answer makes and drops a compressor of about 270 KiB; above the allocator's
  // default threshold each is a fresh mapping, and its unmapping flushes every processor's page
  // tables, costing the fake (and the client beside it) most of its time per request. Kept in
  // the heap, the fake's own cost is what the benchmark can leave out of the client's.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  syncengine::testing::CloudRigOptions options;
  options.threads = 8;
  auto rig = syncengine::testing::CloudRig::Start(options);
  if (!rig) {
    SendLine(out, "error " + rig.error().Text());
    ::_exit(1);
  }
  auto& fake = (*rig)->fake();
  SendLine(out, "ready " + fake.GatewayURL() + " " + fake.CaFile() + " " + std::to_string(fake.GatewayPort()) + " " +
                    std::to_string(fake.OssPort()));
  std::string cmd;
  while (ReceiveLine(in, cmd)) {
    if (cmd.starts_with("latency ")) {
      fake.SetLatency("*", std::chrono::milliseconds(std::atoi(cmd.c_str() + 8)));
      SendLine(out, "ok");
    } else if (cmd == "counts") {
      std::map<std::string, int64_t> counts;
      for (const auto& e : fake.Journal()) ++counts[e.route];
      std::string line;
      for (const auto& [route, count] : counts) line += route + " " + std::to_string(count) + " ";
      SendLine(out, line);
    } else if (cmd == "cpu") {
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
      SendLine(out, std::to_string(seconds(usage.ru_utime) + seconds(usage.ru_stime)));
    } else if (cmd == "clear") {
      fake.ClearJournal();
      SendLine(out, "ok");
    } else if (cmd == "quit") {
      break;
    }
  }
  rig->reset();
  ::_exit(0);
}

}  // namespace

Result<std::unique_ptr<FakeCloudProcess>> FakeCloudProcess::Start() {
  int to_fake[2], from_fake[2];
  if (::pipe(to_fake) != 0 || ::pipe(from_fake) != 0) return Fail(Error("pipe failed"));
  pid_t pid = ::fork();
  if (pid < 0) return Fail(Error("fork failed"));
  if (pid == 0) {
    ::close(to_fake[1]);
    ::close(from_fake[0]);
    ServeFake(to_fake[0], from_fake[1]);
  }
  ::close(to_fake[0]);
  ::close(from_fake[1]);
  std::unique_ptr<FakeCloudProcess> p(new FakeCloudProcess());
  p->pid_ = pid;
  p->to_fake_ = to_fake[1];
  p->from_fake_ = from_fake[0];
  std::string ready;
  if (!ReceiveLine(p->from_fake_, ready) || !ready.starts_with("ready ")) {
    return Fail(Errorf("fake cloud did not start: %s", ready));
  }
  std::istringstream words(ready.substr(6));
  std::string ca_file;
  words >> p->gateway_ >> ca_file >> p->gateway_port_ >> p->oss_port_;
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  return p;
}

FakeCloudProcess::~FakeCloudProcess() {
  if (pid_ <= 0) return;
  SendLine(to_fake_, "quit");
  int status = 0;
  ::waitpid(pid_, &status, 0);
  ::close(to_fake_);
  ::close(from_fake_);
}

std::string FakeCloudProcess::Ask(const std::string& command) {
  std::string reply;
  SendLine(to_fake_, command);
  ReceiveLine(from_fake_, reply);
  return reply;
}

void FakeCloudProcess::SetLatency(int ms) { (void)Ask("latency " + std::to_string(ms)); }

void FakeCloudProcess::Clear() { (void)Ask("clear"); }

double FakeCloudProcess::CpuSeconds() { return std::atof(Ask("cpu").c_str()); }

std::map<std::string, int64_t> FakeCloudProcess::Counts() {
  std::map<std::string, int64_t> counts;
  std::istringstream in(Ask("counts"));
  std::string route;
  int64_t count = 0;
  while (in >> route >> count) counts[route] = count;
  return counts;
}

Result<std::string> InChild(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return Fail(Error("pipe failed"));
  pid_t pid = ::fork();
  if (pid < 0) return Fail(Error("fork failed"));
  if (pid == 0) {
    ::close(fds[0]);
    (void)SendLine(fds[1], fn());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string line;
  ReceiveLine(fds[0], line);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return line;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int64_t SyncRequests(const std::map<std::string, int64_t>& counts) {
  int64_t requests = 0;
  for (const auto& [route, count] : counts) {
    if (route != "Token") requests += count;
  }
  return requests;
}

}  // namespace qb::bench
