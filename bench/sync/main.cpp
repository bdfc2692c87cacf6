// sync_bench: the sync engine end to end, through the real cloud client and uploader, against
// the fake cloud on loopback.
//
//   sync_bench [--items 500,5000] [--latency-ms 20] [--latency-items 200]
//
// The fake cloud runs in a process of its own, and every measured sync runs in a fresh process
// of its own after the library was built by another, so the CPU time and peak memory printed are
// those of the client alone: the engine, the library reader, the store and the HTTP clients (CPU
// time of the thread that runs them). TCP connections are counted from the kernel's socket
// tables while the sync runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud_rig.h"
#include "datasource/zotero/snapshot.h"
#include "logging/logger.h"
#include "mapping/type_table.h"
#include "storage/store.h"
#include "syncengine/engine.h"
#include "zotero_fixture/zotero_fixture.h"

namespace {

using namespace qb;
using Clock = std::chrono::steady_clock;

// ---- a tiny line protocol over two pipes, one line each way per exchange

struct Channel {
  int in = -1;
  int out = -1;
  bool Send(const std::string& line) const {
    std::string data = line + "\n";
    return ::write(out, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  }
  bool Receive(std::string& line) const {
    line.clear();
    char c;
    while (::read(in, &c, 1) == 1) {
      if (c == '\n') return true;
      line.push_back(c);
    }
    return false;
  }
};

// ---- the fake cloud's process

// Serves the rig's fake until told to quit. Commands: "latency <ms>", "counts" (pairs of route
// and requests since the last "clear"), "clear", "quit".
[[noreturn]] void ServeFake(Channel ch) {
  logging::SetDefault(std::make_shared<logging::Logger>(logging::Level::kError, [](std::string_view) {}));
  syncengine::testing::CloudRigOptions options;
  options.threads = 8;
  auto rig = syncengine::testing::CloudRig::Start(options);
  if (!rig) {
    ch.Send("error " + rig.error().Text());
    ::_exit(1);
  }
  ch.Send("ready " + (*rig)->fake().GatewayURL() + " " + (*rig)->fake().CaFile() + " " +
          std::to_string((*rig)->fake().GatewayPort()) + " " + std::to_string((*rig)->fake().OssPort()));
  std::string cmd;
  while (ch.Receive(cmd)) {
    if (cmd.starts_with("latency ")) {
      (*rig)->fake().SetLatency("*", std::chrono::milliseconds(std::atoi(cmd.c_str() + 8)));
      ch.Send("ok");
    } else if (cmd == "counts") {
      std::map<std::string, int64_t> counts;
      for (const auto& e : (*rig)->fake().Journal()) ++counts[e.route];
      std::string line;
      for (const auto& [route, count] : counts) line += route + " " + std::to_string(count) + " ";
      ch.Send(line);
    } else if (cmd == "clear") {
      (*rig)->fake().ClearJournal();
      ch.Send("ok");
    } else if (cmd == "quit") {
      break;
    }
  }
  rig->reset();
  ::_exit(0);
}

// ---- the library

// `items` journal articles with one small PDF each, in ten collections; `salt` makes the files
// differ from those of other runs, so the fake holds none of them yet.
Result<> BuildLibrary(const std::string& dir, int items, const std::string& salt) {
  namespace fx = zotero_fixture;
  auto lib = fx::Library::Create(dir, fx::Schema::kZotero10);
  if (!lib) return Fail(lib.error());
  if (auto r = (*lib)->Begin(); !r) return r;
  std::vector<std::string> collections;
  for (int c = 0; c < 10; ++c) {
    auto key = (*lib)->AddCollection({.name = Sprintf("Topic %d", c)});
    if (!key) return Fail(key.error());
    collections.push_back(*key);
  }
  for (int i = 0; i < items; ++i) {
    fx::ItemSpec item;
    item.type = "journalArticle";
    item.fields = {{"title", Sprintf("Paper number %d on a topic", i)}};
    item.tags = {Sprintf("tag-%d", i % 20)};
    item.collections = {collections[static_cast<size_t>(i) % collections.size()]};
    item.version = i + 1;
    auto key = (*lib)->AddItem(item);
    if (!key) return Fail(key.error());
    fx::AttachmentSpec att;
    att.parent = *key;
    att.file_name = Sprintf("paper-%d.pdf", i);
    att.content = Sprintf("%%PDF-1.4 small paper %d of %s\n", i, salt) + std::string(2048, 'x');
    if (auto a = (*lib)->AddAttachment(att); !a) return Fail(a.error());
  }
  if (auto r = (*lib)->Commit(); !r) return r;
  return (*lib)->Close();
}

// ---- TCP connections to the fake, from the kernel's socket tables

class ConnectionCounter {
 public:
  ConnectionCounter(std::set<int> server_ports) : ports_(std::move(server_ports)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        Poll();
        // A closed connection stays in the tables for a minute (TIME_WAIT), so a slow poll sees
        // every one and costs the measured process little.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      Poll();
    });
  }
  ~ConnectionCounter() { Stop(); }
  // Connections seen per server port.
  std::map<int, size_t> Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    std::lock_guard lock(mu_);
    std::map<int, size_t> out;
    for (const auto& [port, local] : seen_) ++out[port];
    return out;
  }

 private:
  // A connection is (server port, client address and port). It shows as the client's socket
  // (remote port = a fake port) and as the server's (local port = a fake port); whichever side
  // closes first keeps its socket listed for a minute, so the union of both sees them all.
  void Poll() {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local.empty() || remote.empty() || state == "0A") continue;  // 0A: listening
        auto port = [](const std::string& addr) {
          int value = -1;
          const char* hex = addr.c_str() + addr.rfind(':') + 1;
          std::from_chars(hex, addr.c_str() + addr.size(), value, 16);
          return value;
        };
        std::lock_guard lock(mu_);
        if (int server = port(remote); ports_.contains(server)) seen_.emplace(server, local);
        if (int server = port(local); ports_.contains(server)) seen_.emplace(server, remote);
      }
    }
  }
  std::set<int> ports_;
  std::mutex mu_;
  std::set<std::pair<int, std::string>> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- one measured sync, in a process of its own

struct Measure {
  int64_t units = 0;
  double wall_s = 0;
  double cpu_s = 0;
  int64_t peak_rss_kib = 0;
  size_t gateway_connections = 0;
  size_t storage_connections = 0;
  std::string error;
};

Measure SyncOnce(const std::string& gateway, int gateway_port, int oss_port, const std::string& zotero_dir,
                 const std::string& data_dir) {
  Measure m;
  auto conn = syncengine::testing::CloudRig::ConnectTo(gateway, std::chrono::seconds(30));
  if (!conn) {
    m.error = conn.error().Text();
    return m;
  }
  auto store = storage::Open(data_dir, "", 0);
  if (!store) {
    m.error = store.error().Text();
    return m;
  }
  // The engine, the library reader, the store and the HTTP transfers all run on this thread.
  rusage before{};
  ::getrusage(RUSAGE_THREAD, &before);
  ConnectionCounter counter({gateway_port, oss_port});
  auto start = Clock::now();
  auto session = datasource::zotero::OpenSnapshot(zotero_dir);
  if (!session) {
    m.error = session.error().Text();
    return m;
  }
  syncengine::Deps d;
  d.source_id = "zotero";
  d.source_name = "Zotero";
  d.server_instance = (*session)->Instance();
  d.session = session->get();
  d.workspace_id = syncengine::testing::kRigWorkspace;
  d.api = conn->api;
  d.uploader = conn->uploader;
  d.store = store->get();
  d.types = mapping::LoadTypeTableForSource("", "zotero").table;
  d.whitelist = {".pdf", ".docx", ".epub"};
  d.default_folder_name = "来自 {source}";
  syncengine::Engine engine(d);
  auto out = engine.Run(Context::Background(), syncengine::mode::kFull);
  (void)(*session)->Close();
  m.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  auto connections = counter.Stop();
  m.gateway_connections = connections[gateway_port];
  m.storage_connections = connections[oss_port];
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &after);
  rusage whole{};
  ::getrusage(RUSAGE_SELF, &whole);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  m.cpu_s = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
  m.peak_rss_kib = whole.ru_maxrss;
  m.units = out.total;
  if (out.error) m.error = out.error->Text();
  else if (out.failed > 0) m.error = Sprintf("%d units failed: %s", out.failed, out.first_failure);
  return m;
}

// Runs `fn` in a child process that sends back one line; gives that line.
template <class Fn>
Result<std::string> InChild(Fn fn) {
  int fds[2];
  if (::pipe(fds) != 0) return Fail(Error("pipe failed"));
  pid_t pid = ::fork();
  if (pid < 0) return Fail(Error("fork failed"));
  if (pid == 0) {
    ::close(fds[0]);
    std::string line = fn() + "\n";
    (void)!::write(fds[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  Channel ch{fds[0], -1};
  std::string line;
  ch.Receive(line);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return line;
}

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> out;
  for (const std::string& part : Split(text, ",")) {
    if (auto n = Atoi(TrimSpace(part)); n && *n > 0) out.push_back(static_cast<int>(*n));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {500, 5000};
  int latency_ms = 20;
  int latency_items = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--items") sizes = ParseList(argv[i + 1]);
    else if (flag == "--latency-ms") latency_ms = std::atoi(argv[i + 1]);
    else if (flag == "--latency-items") latency_items = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: sync_bench [--items 500,5000] [--latency-ms 20] [--latency-items 200]\n");
      return 2;
    }
  }

  // The fake first, before this process has threads of its own.
  int to_fake[2], from_fake[2];
  if (::pipe(to_fake) != 0 || ::pipe(from_fake) != 0) return 1;
  pid_t fake_pid = ::fork();
  if (fake_pid == 0) {
    ::close(to_fake[1]);
    ::close(from_fake[0]);
    ServeFake(Channel{to_fake[0], from_fake[1]});
  }
  ::close(to_fake[0]);
  ::close(from_fake[1]);
  Channel fake{from_fake[0], to_fake[1]};
  std::string ready;
  if (!fake.Receive(ready) || !ready.starts_with("ready ")) {
    std::fprintf(stderr, "fake cloud did not start: %s\n", ready.c_str());
    return 1;
  }
  std::istringstream words(ready.substr(6));
  std::string gateway, ca_file;
  int gateway_port = 0, oss_port = 0;
  words >> gateway >> ca_file >> gateway_port >> oss_port;
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  auto ask = [&](const std::string& cmd) {
    std::string reply;
    fake.Send(cmd);
    fake.Receive(reply);
    return reply;
  };

  std::string root = JoinPath(TempDir(), "qb-sync-bench-XXXXXX");
  if (::mkdtemp(root.data()) == nullptr) return 1;
  logging::SetDefault(std::make_shared<logging::Logger>(logging::Level::kError, [](std::string_view r) {
    std::fwrite(r.data(), 1, r.size(), stderr);
  }));

  // Requests per route since the last "clear".
  auto counts_of_fake = [&]() {
    std::map<std::string, int64_t> counts;
    std::istringstream in(ask("counts"));
    std::string route;
    int64_t count = 0;
    while (in >> route >> count) counts[route] = count;
    return counts;
  };
  using Counts = std::map<std::string, int64_t>;

  auto run = [&](int items, const std::string& label) -> std::optional<std::pair<Measure, Counts>> {
    std::string zotero_dir = JoinPath(root, label, "Zotero");
    std::string data_dir = JoinPath(root, label, "data");
    auto built = InChild([&] {
      auto r = BuildLibrary(zotero_dir, items, label);
      return r ? std::string("ok") : r.error().Text();
    });
    if (!built || *built != "ok") {
      std::fprintf(stderr, "building the library failed: %s\n", built ? built->c_str() : built.error().Text().c_str());
      return std::nullopt;
    }
    ask("clear");
    auto line = InChild([&] {
      Measure m = SyncOnce(gateway, gateway_port, oss_port, zotero_dir, data_dir);
      return Sprintf("%d %f %f %d %d %d %s", m.units, m.wall_s, m.cpu_s, m.peak_rss_kib, m.gateway_connections,
                     m.storage_connections, m.error);
    });
    if (!line) return std::nullopt;
    Measure m;
    std::istringstream in(*line);
    in >> m.units >> m.wall_s >> m.cpu_s >> m.peak_rss_kib >> m.gateway_connections >> m.storage_connections;
    std::getline(in, m.error);
    m.error = TrimSpaceCopy(m.error);
    return std::make_pair(m, counts_of_fake());
  };

  std::printf("sync_bench: full runs of a generated Zotero library (PDFs of about 2 KiB) to the fake cloud on loopback\n");
  for (int n : sizes) {
    auto result = run(n, Sprintf("n%d", n));
    if (!result) return 1;
    const auto& [m, counts] = *result;
    if (!m.error.empty()) std::printf("N=%d: run reported: %s\n", n, m.error.c_str());
    int64_t requests = 0;
    for (const auto& [route, count] : counts) {
      if (route != "Token") requests += count;
    }
    std::printf("N=%d: %.0f items/s (%.2f s), client CPU %.3f ms/item, peak RSS %.1f MiB, requests %lld (%.2f/item)\n",
                n, n / m.wall_s, m.wall_s, 1000.0 * m.cpu_s / n, m.peak_rss_kib / 1024.0,
                static_cast<long long>(requests), static_cast<double>(requests) / n);
    int64_t storage_requests = 0;
    if (auto it = counts.find("OssPut"); it != counts.end()) storage_requests = it->second;
    std::printf("  TCP connections opened: gateway %zu (%.1f requests each), object storage %zu (%.1f uploads each)\n",
                m.gateway_connections, static_cast<double>(requests - storage_requests) / std::max<size_t>(1, m.gateway_connections),
                m.storage_connections, static_cast<double>(storage_requests) / std::max<size_t>(1, m.storage_connections));
    std::printf("  requests per item:");
    for (const auto& [route, count] : counts) {
      std::printf(" %s %.3f", route.c_str(), static_cast<double>(count) / n);
    }
    std::printf("\n");
  }

  if (latency_ms > 0 && latency_items > 0) {
    ask("latency " + std::to_string(latency_ms));
    auto result = run(latency_items, "latency");
    ask("latency 0");
    if (!result) return 1;
    const auto& [m, counts] = *result;
    int64_t requests = 0;
    for (const auto& [route, count] : counts) {
      if (route != "Token") requests += count;
    }
    double floor_s = static_cast<double>(requests) * latency_ms / 1000.0;
    std::printf("latency %d ms per request, N=%d: wall %.2f s; requests %lld x %d ms = %.2f s; ratio %.2f\n",
                latency_ms, latency_items, m.wall_s, static_cast<long long>(requests), latency_ms, floor_s,
                m.wall_s / floor_s);
  }

  ask("quit");
  int status = 0;
  ::waitpid(fake_pid, &status, 0);
  (void)RemoveAll(root);
  return 0;
}
