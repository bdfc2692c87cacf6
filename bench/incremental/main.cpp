// incremental_bench: the no-change incremental run of a large library, against its floor and
// against itself after a long history.
//
//   incremental_bench [--items 5000] [--pairs 7] [--history 200]
//
// The library is the sample library with `--items` generated articles, all at version 0 as in a
// library never synced with Zotero's own servers, so that every run reads all of it and decides
// each unit by its mapping. It is synced once in full, then run once more without changes: that
// store has a history of 2 runs. A copy gets the second run's task and items cloned until it has
// `--history` runs.
//
// Then, in pairs of child processes that run one after the other (A B A B ...), each on a fresh
// copy of its store and each timing itself (wall and CPU, from before the store is opened to
// after it is closed):
// - the no-change run (A): the workspace read and an incremental engine run; against its floor
//   (B): the workspace read, the cloud folder list and the whole library read as the engine
//   reads it (collections and items in pages), the least such a run can do;
// - the no-change run on the store with the long history (A) and on the one with 2 runs (B).
// Printed: the median of each side and the median of the pairs' ratios A/B, with their spread.
// The fake cloud runs in a process of its own.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud_rig.h"
#include "datasource/zotero/snapshot.h"
#include "fake_cloud_process.h"
#include "logging/logger.h"
#include "rig_deps.h"
#include "sqlite/sqlite.h"
#include "storage/store.h"
#include "syncengine/engine.h"
#include "zotero_fixture/sample_library.h"

namespace {

using namespace qb;
using Clock = std::chrono::steady_clock;

struct Timing {
  double wall_s = 0;
  double cpu_s = 0;
  int64_t units = 0;
  std::string error;
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times `work` after `prepare` (which is not timed) in a child process named `name` (as a
// profiler shows it).
template <class Prepare, class Work>
Timing Timed(const char* name, Prepare prepare, Work work) {
  auto line = bench::InChild([&]() -> std::string {
    ::prctl(PR_SET_NAME, name);
    auto ready = prepare();
    if (!ready) return "0 0 0 " + ready.error().Text();
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    Timing t = work(*ready);
    t.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpu_s = CpuSeconds() - cpu;
    return Sprintf("%f %f %d %s", t.wall_s, t.cpu_s, t.units, t.error);
  });
  Timing t;
  if (!line) {
    t.error = line.error().Text();
    return t;
  }
  std::istringstream in(*line);
  in >> t.wall_s >> t.cpu_s >> t.units;
  std::getline(in, t.error);
  t.error = TrimSpaceCopy(t.error);
  return t;
}

struct Paths {
  std::string gateway;
  std::string zotero_dir;
};

// One sync run of the whole library into the store in `data_dir`, as a headless run makes it
// after signing in: the workspace read, then the engine. `name` names its process.
Timing SyncRun(const Paths& p, const std::string& data_dir, std::string_view mode, const char* name) {
  auto prepare = [&] { return syncengine::testing::CloudRig::ConnectTo(p.gateway, std::chrono::seconds(60)); };
  return Timed(name, prepare, [&](syncengine::testing::CloudConnection& conn) {
    Timing t;
    auto store = storage::Open(data_dir, "", 0);
    if (!store) {
      t.error = store.error().Text();
      return t;
    }
    auto workspace = conn.client->GetSelectedWorkspace(Context::Background());
    if (!workspace) {
      t.error = workspace.error().Text();
      return t;
    }
    auto session = datasource::zotero::OpenSnapshot(p.zotero_dir);
    if (!session) {
      t.error = session.error().Text();
      return t;
    }
    syncengine::Engine engine(bench::RigDeps(**session, conn, **store));
    auto out = engine.Run(Context::Background(), mode);
    (void)(*session)->Close();
    if (auto r = (*store)->Close(); !r) t.error = r.error().Text();
    t.units = out.total;
    if (out.error) t.error = out.error->Text();
    else if (out.failed > 0) t.error = Sprintf("%d units failed: %s", out.failed, out.first_failure);
    return t;
  });
}

// The floor of a no-change run: what it cannot do without.
Timing Floor(const Paths& p) {
  auto prepare = [&] { return syncengine::testing::CloudRig::ConnectTo(p.gateway, std::chrono::seconds(60)); };
  return Timed("floor", prepare, [&](syncengine::testing::CloudConnection& conn) {
    Timing t;
    const Context ctx = Context::Background();
    auto workspace = conn.client->GetSelectedWorkspace(ctx);
    auto folders = conn.api->FolderList(ctx, syncengine::testing::kRigWorkspace);
    if (!workspace || !folders) {
      t.error = workspace ? folders.error().Text() : workspace.error().Text();
      return t;
    }
    auto session = datasource::zotero::OpenSnapshot(p.zotero_dir);
    if (!session) {
      t.error = session.error().Text();
      return t;
    }
    auto collections = (*session)->Collections(ctx);
    if (!collections) t.error = collections.error().Text();
    for (int offset = 0; t.error.empty();) {
      auto page = (*session)->Items(ctx, 0, offset, 100);  // the engine's default page
      if (!page) {
        t.error = page.error().Text();
        break;
      }
      t.units += static_cast<int64_t>(page->items.size());
      int step = page->fetched != 0 ? page->fetched : static_cast<int>(page->items.size());
      if (!page->has_more || step == 0) break;
      offset += step;
    }
    (void)(*session)->Close();
    return t;
  });
}

Result<> CopyStore(const std::string& from_dir, const std::string& to_dir) {
  (void)RemoveAll(to_dir);
  if (auto r = MakeDirs(to_dir, 0700); !r) return r;
  auto data = ReadFile(JoinPath(from_dir, std::string(storage::kDefaultFileName)));
  if (!data) return Fail(data.error());
  return WriteFileAtomic(JoinPath(to_dir, std::string(storage::kDefaultFileName)), *data, 0600);
}

// Clones the newest task of the store in `dir`, with its items, until the store holds `runs`
// tasks: the history that as many identical runs would have left.
Result<> GrowHistory(const std::string& dir, int runs) {
  auto db = sqlite::Db::Open(JoinPath(dir, std::string(storage::kDefaultFileName)));
  if (!db) return Fail(db.error());
  auto have = db->QueryInt("SELECT count(*) FROM sync_task");
  auto newest = db->QueryInt("SELECT max(id) FROM sync_task");
  if (!have || !newest) return Fail(Error("read tasks failed"));
  const std::string id = std::to_string(*newest);
  std::string sql = "BEGIN;";
  for (int64_t i = *have; i < runs; ++i) {
    sql += "INSERT INTO sync_task (mode, source_id, server_instance, workspace_id, status, total_items, "
           "uploaded_items, skipped_items, failed_items, error_message, target_folder, target_folder_id, "
           "created_at, started_at, finished_at) SELECT mode, source_id, server_instance, workspace_id, status, "
           "total_items, uploaded_items, skipped_items, failed_items, error_message, target_folder, target_folder_id, "
           "created_at, started_at, finished_at FROM sync_task WHERE id = " + id + ";"
           "INSERT INTO sync_task_item (task_id, source_key, title, status, literature_id, post_done, error_message) "
           "SELECT last_insert_rowid(), source_key, title, status, literature_id, post_done, error_message "
           "FROM sync_task_item WHERE task_id = " + id + " ORDER BY id;";
  }
  sql += "COMMIT;";
  return db->Exec(sql);
}

struct Side {
  std::vector<double> wall, cpu;
};

// `pairs` pairs of A and B, in turn; prints the medians and the pairs' ratios.
bool Compare(const std::string& title, int pairs, bench::FakeCloudProcess& fake, const std::function<Timing()>& a,
             const std::function<Timing()>& b) {
  Side sa, sb;
  std::vector<double> wall_ratio, cpu_ratio;
  std::vector<double> requests_a, requests_b;
  int64_t units = 0;
  for (int i = 0; i < pairs; ++i) {
    fake.Clear();
    Timing ta = a();
    requests_a.push_back(static_cast<double>(bench::SyncRequests(fake.Counts())));
    fake.Clear();
    Timing tb = b();
    requests_b.push_back(static_cast<double>(bench::SyncRequests(fake.Counts())));
    for (const Timing* t : {&ta, &tb}) {
      if (!t->error.empty()) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), t->error.c_str());
        return false;
      }
    }
    units = ta.units;
    sa.wall.push_back(ta.wall_s);
    sa.cpu.push_back(ta.cpu_s);
    sb.wall.push_back(tb.wall_s);
    sb.cpu.push_back(tb.cpu_s);
    wall_ratio.push_back(ta.wall_s / tb.wall_s);
    cpu_ratio.push_back(ta.cpu_s / tb.cpu_s);
  }
  auto spread = [](const std::vector<double>& v) {
    return Sprintf("%.3f (%.3f-%.3f)", bench::Median(v), *std::min_element(v.begin(), v.end()),
                   *std::max_element(v.begin(), v.end()));
  };
  std::printf("%s, %d pairs, %lld units\n", title.c_str(), pairs, static_cast<long long>(units));
  std::printf("  A: wall %.3f s, CPU %.3f s, %.0f requests\n", bench::Median(sa.wall), bench::Median(sa.cpu),
              bench::Median(requests_a));
  std::printf("  B: wall %.3f s, CPU %.3f s, %.0f requests\n", bench::Median(sb.wall), bench::Median(sb.cpu),
              bench::Median(requests_b));
  std::printf("  A/B: wall %s, CPU %s\n", spread(wall_ratio).c_str(), spread(cpu_ratio).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int items = 5000;
  int pairs = 7;
  int history = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    auto n = Atoi(argv[i + 1]);
    if (!n || *n < 1) flag = "";
    if (flag == "--items") items = static_cast<int>(*n);
    else if (flag == "--pairs") pairs = static_cast<int>(*n);
    else if (flag == "--history" && *n >= 2) history = static_cast<int>(*n);
    else {
      std::fprintf(stderr, "usage: incremental_bench [--items 5000] [--pairs 7] [--history 200]\n");
      return 2;
    }
  }

  // The fake first, before this process has threads of its own.
  auto fake = bench::FakeCloudProcess::Start();
  if (!fake) {
    std::fprintf(stderr, "%s\n", fake.error().Text().c_str());
    return 1;
  }
  logging::SetDefault(std::make_shared<logging::Logger>(logging::Level::kError, [](std::string_view r) {
    std::fwrite(r.data(), 1, r.size(), stderr);
  }));
  std::string root = JoinPath(TempDir(), "qb-incremental-bench-XXXXXX");
  if (::mkdtemp(root.data()) == nullptr) return 1;
  Paths paths{(*fake)->gateway(), JoinPath(root, "Zotero")};
  const std::string short_history = JoinPath(root, "history-2");
  const std::string long_history = JoinPath(root, "history-long");
  const std::string work = JoinPath(root, "work");

  auto built = bench::InChild([&] {
    zotero_fixture::SampleOptions options;
    options.extra_items = items;
    auto r = zotero_fixture::BuildSampleLibrary(paths.zotero_dir, options);
    return r ? std::string("ok") : r.error().Text();
  });
  if (!built || *built != "ok") {
    std::fprintf(stderr, "building the library failed: %s\n", built ? built->c_str() : built.error().Text().c_str());
    return 1;
  }
  for (std::string_view mode : {syncengine::mode::kFull, syncengine::mode::kIncremental}) {
    Timing t = SyncRun(paths, short_history, mode, "setup-run");
    if (!t.error.empty()) {
      std::fprintf(stderr, "%s run failed: %s\n", std::string(mode).c_str(), t.error.c_str());
      return 1;
    }
  }
  if (auto r = CopyStore(short_history, long_history); !r) return 1;
  if (auto r = GrowHistory(long_history, history); !r) {
    std::fprintf(stderr, "growing the history failed: %s\n", r.error().Text().c_str());
    return 1;
  }

  std::printf("incremental_bench: no-change incremental runs of the sample library with %d generated items "
              "(version 0), fake cloud on loopback\n", items);
  auto run_on = [&](const std::string& from) {
    return [&, from] {
      if (auto r = CopyStore(from, work); !r) return Timing{0, 0, 0, r.error().Text()};
      return SyncRun(paths, work, syncengine::mode::kIncremental, "no-change-run");
    };
  };
  bool ok = Compare("no-change run (A) against its floor (B): workspace read, folder list, library read", pairs,
                    **fake, run_on(short_history), [&] { return Floor(paths); });
  ok = ok && Compare(Sprintf("no-change run after %d runs of history (A) and after 2 (B)", history), pairs, **fake,
                     run_on(long_history), run_on(short_history));
  fake->reset();
  (void)RemoveAll(root);
  return ok ? 0 : 1;
}
