// sync_bench: the sync engine end to end, through the real cloud client and uploader, against
// the fake cloud on loopback.
//
//   sync_bench [--items 500,5000] [--latency-ms 20] [--latency-items 200,500] [--latency-runs 3]
//
// The latency runs give each request `--latency-ms` and compare the wall time with its floor:
// requests x a plain keep-alive request made with curl (one handle, nothing but the request)
// under the same latency, measured right after each run. Each size is run `--latency-runs` times
// on a library of its own and the median ratio is printed, beside the ratios against requests x
// the latency alone and against requests x a request made through the client's own stack.
//
// The fake cloud runs in a process of its own, and every measured sync runs in a fresh process
// of its own after the library was built by another, so the CPU time and peak memory printed are
// those of the client alone: the engine, the library reader, the store and the HTTP clients (CPU
// time of the thread that runs them); the fake's own CPU time is printed beside. TCP connections
// are counted from the kernel's socket tables while the sync runs.
#include <curl/curl.h>
#include <sys/resource.h>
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
#include "fake_cloud_process.h"
#include "logging/logger.h"
#include "rig_deps.h"
#include "storage/store.h"
#include "syncengine/engine.h"
#include "zotero_fixture/zotero_fixture.h"

namespace {

using namespace qb;
using Clock = std::chrono::steady_clock;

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
  double fake_cpu_s = 0;  // the fake cloud's CPU time while the sync ran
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
  syncengine::Engine engine(bench::RigDeps(**session, *conn, **store));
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

// ---- the floor: a plain keep-alive request as curl makes it

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The mean time of `calls` GETs of `url` on one curl handle (one kept-alive connection), after
// one that opens the connection; 0 when a request fails. The mean, as a sync's wall time is a
// sum: it meets the same stalls of a busy machine as these requests do.
double CurlRequestMs(const std::string& url, int calls) {
  CURL* h = curl_easy_init();
  if (h == nullptr) return 0;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  bool ok = curl_easy_perform(h) == CURLE_OK;
  const auto start = Clock::now();
  for (int i = 0; ok && i < calls; ++i) ok = curl_easy_perform(h) == CURLE_OK;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls;
  long connects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_cleanup(h);
  return ok && connects == 0 ? ms : 0;  // the last request reused the connection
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
  std::vector<int> latency_sizes = {200, 500};
  int latency_runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--items") sizes = ParseList(argv[i + 1]);
    else if (flag == "--latency-ms") latency_ms = std::atoi(argv[i + 1]);
    else if (flag == "--latency-items") latency_sizes = ParseList(argv[i + 1]);
    else if (flag == "--latency-runs") latency_runs = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr,
                   "usage: sync_bench [--items 500,5000] [--latency-ms 20] [--latency-items 200,500] "
                   "[--latency-runs 3]\n");
      return 2;
    }
  }

  // The fake first, before this process has threads of its own.
  auto fake = bench::FakeCloudProcess::Start();
  if (!fake) {
    std::fprintf(stderr, "%s\n", fake.error().Text().c_str());
    return 1;
  }
  const std::string gateway = (*fake)->gateway();
  const int gateway_port = (*fake)->gateway_port();
  const int oss_port = (*fake)->oss_port();

  std::string root = JoinPath(TempDir(), "qb-sync-bench-XXXXXX");
  if (::mkdtemp(root.data()) == nullptr) return 1;
  logging::SetDefault(std::make_shared<logging::Logger>(logging::Level::kError, [](std::string_view r) {
    std::fwrite(r.data(), 1, r.size(), stderr);
  }));

  using Counts = std::map<std::string, int64_t>;
  auto run = [&](int items, const std::string& label) -> std::optional<std::pair<Measure, Counts>> {
    std::string zotero_dir = JoinPath(root, label, "Zotero");
    std::string data_dir = JoinPath(root, label, "data");
    auto built = bench::InChild([&] {
      auto r = BuildLibrary(zotero_dir, items, label);
      return r ? std::string("ok") : r.error().Text();
    });
    if (!built || *built != "ok") {
      std::fprintf(stderr, "building the library failed: %s\n", built ? built->c_str() : built.error().Text().c_str());
      return std::nullopt;
    }
    (*fake)->Clear();
    const double fake_cpu_before = (*fake)->CpuSeconds();
    auto line = bench::InChild([&] {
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
    m.fake_cpu_s = (*fake)->CpuSeconds() - fake_cpu_before;
    return std::make_pair(m, (*fake)->Counts());
  };

  std::printf("sync_bench: full runs of a generated Zotero library (PDFs of about 2 KiB) to the fake cloud on loopback\n");
  for (int n : sizes) {
    auto result = run(n, Sprintf("n%d", n));
    if (!result) return 1;
    const auto& [m, counts] = *result;
    if (!m.error.empty()) std::printf("N=%d: run reported: %s\n", n, m.error.c_str());
    const int64_t requests = bench::SyncRequests(counts);
    std::printf("N=%d: %.0f items/s (%.2f s), client CPU %.3f ms/item, peak RSS %.1f MiB, requests %lld (%.2f/item)\n",
                n, n / m.wall_s, m.wall_s, 1000.0 * m.cpu_s / n, m.peak_rss_kib / 1024.0,
                static_cast<long long>(requests), static_cast<double>(requests) / n);
    int64_t storage_requests = 0;
    if (auto it = counts.find("OssPut"); it != counts.end()) storage_requests = it->second;
    std::printf("  the fake cloud's own CPU: %.3f ms/item (%.3f ms/request)\n", 1000.0 * m.fake_cpu_s / n,
                1000.0 * m.fake_cpu_s / static_cast<double>(std::max<int64_t>(1, requests)));
    std::printf("  TCP connections opened: gateway %zu (%.1f requests each), object storage %zu (%.1f uploads each)\n",
                m.gateway_connections, static_cast<double>(requests - storage_requests) / std::max<size_t>(1, m.gateway_connections),
                m.storage_connections, static_cast<double>(storage_requests) / std::max<size_t>(1, m.storage_connections));
    std::printf("  requests per item:");
    for (const auto& [route, count] : counts) {
      std::printf(" %s %.3f", route.c_str(), static_cast<double>(count) / n);
    }
    std::printf("\n");
  }

  // The floor: what one request costs under the latency with no client work around it, as curl
  // makes it (one handle, one kept-alive connection, nothing asked of the answer): the mean of
  // 200 requests to a path of the gateway that the fake answers with a short 404 once the
  // latency has passed, after one that opens the connection, in a child.
  auto curl_request_ms = [&]() -> double {
    auto line = bench::InChild([&] { return Sprintf("%f", CurlRequestMs(gateway + "/bench-floor", 200)); });
    return line ? std::atof(line->c_str()) : 0;
  };
  // The same through the client's own stack (token manager, client, answer read as JSON): the mean
  // of 100 storage-credential requests, in a child.
  auto minimal_request_ms = [&]() -> double {
    auto line = bench::InChild([&] {
      auto conn = syncengine::testing::CloudRig::ConnectTo(gateway, std::chrono::seconds(30));
      if (!conn) return std::string("0");
      constexpr int kCalls = 100;
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kCalls; ++i) (void)conn->api->GetStsToken(Context::Background());
      return Sprintf("%f", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                               kCalls);
    });
    return line ? std::atof(line->c_str()) : 0;
  };

  if (latency_ms > 0) {
    (*fake)->SetLatency(latency_ms);
    for (int n : latency_sizes) {
      // Each sync is paired with the floor measured right after it.
      std::vector<double> walls, requests_made, curl_ms, ratios, latency_ratios, client_ms, client_ratios;
      for (int r = 0; r < latency_runs; ++r) {
        auto result = run(n, Sprintf("latency-%d-%d", n, r));
        if (!result) return 1;
        const auto& [m, counts] = *result;
        if (!m.error.empty()) std::printf("latency N=%d: run reported: %s\n", n, m.error.c_str());
        const auto requests = static_cast<double>(bench::SyncRequests(counts));
        const double floor_ms = curl_request_ms();
        const double client = minimal_request_ms();
        walls.push_back(m.wall_s);
        requests_made.push_back(requests);
        curl_ms.push_back(floor_ms);
        ratios.push_back(m.wall_s / (requests * floor_ms / 1000.0));
        latency_ratios.push_back(m.wall_s / (requests * latency_ms / 1000.0));
        client_ms.push_back(client);
        client_ratios.push_back(m.wall_s / (requests * client / 1000.0));
      }
      auto spread = [](const std::vector<double>& v) {
        return Sprintf("median %.3f (min %.3f, max %.3f)", bench::Median(v), *std::min_element(v.begin(), v.end()),
                       *std::max_element(v.begin(), v.end()));
      };
      std::printf("latency %d ms per request, N=%d, %d runs: median wall %.2f s for %.0f requests\n", latency_ms, n,
                  latency_runs, bench::Median(walls), bench::Median(requests_made));
      std::printf("  floor, a plain keep-alive request with curl after each run: %.2f ms (median of the runs' means; min %.2f, max %.2f)\n",
                  bench::Median(curl_ms), *std::min_element(curl_ms.begin(), curl_ms.end()),
                  *std::max_element(curl_ms.begin(), curl_ms.end()));
      std::printf("  wall / (requests x that floor): %s\n", spread(ratios).c_str());
      std::printf("  wall / (requests x %d ms): %s\n", latency_ms, spread(latency_ratios).c_str());
      std::printf("  a request through the client's own stack: %.2f ms (median); wall / (requests x that): %s\n",
                  bench::Median(client_ms), spread(client_ratios).c_str());
    }
    (*fake)->SetLatency(0);
  }

  fake->reset();
  (void)RemoveAll(root);
  return 0;
}
