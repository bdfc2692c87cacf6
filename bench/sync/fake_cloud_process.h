// What the sync benchmarks share: the rig's fake cloud in a process of its own, measured work
// in child processes of its own, and medians.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace qb::bench {

// The fake cloud of the engine's test rig, serving from a forked process until this object
// ends, so that the CPU time and memory of the processes measured beside it are their own.
class FakeCloudProcess {
 public:
  // Forks the fake; call it before this process starts threads. Points SSL_CERT_FILE at the
  // fake's test CA, so that clients made afterwards trust it.
  static Result<std::unique_ptr<FakeCloudProcess>> Start();
  ~FakeCloudProcess();  // tells the fake to quit and waits for it
  FakeCloudProcess(const FakeCloudProcess&) = delete;
  FakeCloudProcess& operator=(const FakeCloudProcess&) = delete;

  const std::string& gateway() const { return gateway_; }
  int gateway_port() const { return gateway_port_; }
  int oss_port() const { return oss_port_; }

  // Delays every answer by `ms` milliseconds (0: none).
  void SetLatency(int ms);
  // Requests per route since the last Clear.
  std::map<std::string, int64_t> Counts();
  void Clear();
  // The fake's CPU time so far (user and system, all its threads), in seconds.
  double CpuSeconds();

 private:
  FakeCloudProcess() = default;
  std::string Ask(const std::string& command);

  int pid_ = -1;
  int to_fake_ = -1;
  int from_fake_ = -1;
  std::string gateway_;
  int gateway_port_ = 0;
  int oss_port_ = 0;
};

// Runs `fn` in a forked child and gives the one line it returns.
Result<std::string> InChild(const std::function<std::string()>& fn);

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double Median(std::vector<double> values);

// The requests of `counts` that a sync makes, the sign-in's token requests left out.
int64_t SyncRequests(const std::map<std::string, int64_t>& counts);

}  // namespace qb::bench
