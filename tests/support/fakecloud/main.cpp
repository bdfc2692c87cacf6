// fake-cloud: the fake cloud service as a process of its own, for the demo and end-to-end tests.
//
// It listens on 127.0.0.1, writes its addresses to the address file (JSON, owner-only) and one
// "fake-cloud ready ..." line to standard output once it accepts connections, writes the state
// dump on SIGUSR1 and on exit, and stops cleanly on SIGTERM, SIGINT or SIGHUP (status 0).
// Status 1: it could not start; status 2: a malformed command line.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "fakecloud/fake_cloud.h"

namespace {

constexpr const char* kUsage =
    "usage: fake-cloud [options]\n"
    "  --seed FILE           accounts, workspaces, objects and settings (JSON)\n"
    "  --port N              gateway port (default: picked by the system)\n"
    "  --oss-port N          object storage port (default: picked by the system)\n"
    "  --gateway-tls         serve the gateway over HTTPS too\n"
    "  --cert-dir DIR        where to write ca.pem (default: a private temporary folder)\n"
    "  --address-file FILE   write the addresses as JSON once listening\n"
    "  --dump-file FILE      write the state as JSON on SIGUSR1 and on exit\n"
    "  --latency-ms N        wait N milliseconds before answering each request (default 0)\n";

struct CommandLine {
  std::string seed_file;
  std::string address_file;
  int port = 0;
  int oss_port = 0;
  int latency_ms = 0;
  bool gateway_tls = false;
  std::string cert_dir;
  std::string dump_file;
  bool help = false;
};

// Options take one or two dashes and their value as the next argument or after "=".
qb::Result<CommandLine> Parse(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (!qb::HasPrefix(arg, "-")) return qb::Fail(qb::Errorf("unexpected argument %q", arg));
    arg = arg.substr(qb::HasPrefix(arg, "--") ? 2 : 1);
    std::string value;
    bool has_value = false;
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    if (arg == "help" || arg == "h") {
      cl.help = true;
      continue;
    }
    if (arg == "gateway-tls") {
      if (has_value) return qb::Fail(qb::Error("--gateway-tls takes no value"));
      cl.gateway_tls = true;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return qb::Fail(qb::Errorf("--%s needs a value", arg));
      value = args[++i];
    }
    if (arg == "seed") {
      cl.seed_file = value;
    } else if (arg == "address-file") {
      cl.address_file = value;
    } else if (arg == "cert-dir") {
      cl.cert_dir = value;
    } else if (arg == "dump-file") {
      cl.dump_file = value;
    } else if (arg == "port" || arg == "oss-port") {
      auto n = qb::Atoi(value);
      if (!n || *n < 0 || *n > 65535) return qb::Fail(qb::Errorf("--%s needs a port number, not %q", arg, value));
      (arg == "port" ? cl.port : cl.oss_port) = static_cast<int>(*n);
    } else if (arg == "latency-ms") {
      auto n = qb::Atoi(value);
      if (!n || *n < 0 || *n > 600000) return qb::Fail(qb::Errorf("--latency-ms needs a number of milliseconds, not %q", value));
      cl.latency_ms = static_cast<int>(*n);
    } else {
      return qb::Fail(qb::Errorf("unknown option --%s", arg));
    }
  }
  return cl;
}

}  // namespace

int main(int argc, char** argv) {
  auto cl = Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl) {
    std::cerr << "fake-cloud: " << cl.error().Text() << "\n" << kUsage;
    return 2;
  }
  if (cl->help) {
    std::cout << kUsage;
    return 0;
  }

  // The signals are taken by sigwait below; blocking them first keeps every server thread,
  // which inherits this mask, from receiving them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Every gzip answer makes and drops a compressor of about 270 KiB; above the allocator's
  // default threshold each is a fresh mapping whose unmapping flushes every processor's page
  // tables. Kept in the heap, an answer costs the fake (and the client beside it) far less.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);

  qb::fakecloud::Options options;
  qb::fakecloud::Seed seed;
  if (!cl->seed_file.empty()) {
    if (auto ok = qb::fakecloud::LoadSeedFile(cl->seed_file, &options, &seed); !ok) {
      std::cerr << "fake-cloud: " << ok.error().Text() << "\n";
      return 1;
    }
  }
  if (seed.accounts.empty()) std::cerr << "fake-cloud: warning: no accounts seeded; every sign-in is refused\n";
  options.gateway_port = cl->port;
  options.oss_port = cl->oss_port;
  options.gateway_tls = options.gateway_tls || cl->gateway_tls;
  options.cert_dir = cl->cert_dir;
  options.dump_file = cl->dump_file;

  auto fake = qb::fakecloud::FakeCloud::Start(options, seed);
  if (!fake) {
    std::cerr << "fake-cloud: " << fake.error().Text() << "\n";
    return 1;
  }
  qb::fakecloud::FakeCloud& cloud = **fake;
  if (cl->latency_ms > 0) cloud.SetLatency("*", std::chrono::milliseconds(cl->latency_ms));
  if (!cl->address_file.empty()) {
    qb::json::Json address = {{"pid", getpid()},
                              {"gateway", cloud.GatewayURL()},
                              {"gateway_port", cloud.GatewayPort()},
                              {"oss_endpoint", cloud.OssEndpoint()},
                              {"oss_port", cloud.OssPort()},
                              {"bucket", cloud.Bucket()},
                              {"ca_file", cloud.CaFile()},
                              {"client_id", cloud.options().client_id},
                              {"control_key", cloud.ControlKey()}};
    if (auto ok = qb::WriteFileAtomic(cl->address_file, qb::json::Dump(address, 2) + "\n"); !ok) {
      std::cerr << "fake-cloud: write address file failed: " << ok.error().Text() << "\n";
      return 1;
    }
  }
  std::cout << "fake-cloud ready gateway=" << cloud.GatewayURL() << " oss_endpoint=" << cloud.OssEndpoint()
            << " bucket=" << cloud.Bucket() << " ca_file=" << cloud.CaFile() << " pid=" << getpid() << std::endl;

  int status = 0;
  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig != SIGUSR1) break;
    if (options.dump_file.empty()) {
      std::cerr << "fake-cloud: SIGUSR1 ignored: no --dump-file given\n";
    } else if (auto ok = cloud.WriteDumpFile(); !ok) {
      std::cerr << "fake-cloud: " << ok.error().Text() << "\n";
    }
  }
  if (auto ok = cloud.Stop(); !ok) {
    std::cerr << "fake-cloud: " << ok.error().Text() << "\n";
    status = 1;
  }
  if (!cl->address_file.empty()) (void)qb::RemoveFile(cl->address_file);
  std::cout << "fake-cloud stopped" << std::endl;
  return status;
}
