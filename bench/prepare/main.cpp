// Measures the preparation page over a library of 20,000 items in 500 collections, in the
// window-less context with the real fonts:
//   prepare_bench     frame CPU time (idle, scrolling both lists, searching, ticking a
//                     collection), the recount after a tick and the tree's rebuild
#include <ctime>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <functional>
#include <string>

#include "headless_driver.h"
#include "i18n/i18n.h"
#include "library_views.h"
#include "prepare_world.h"

namespace {

using namespace qb::workbench;

constexpr int kItems = 20000;
constexpr int kCollections = 500;

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU milliseconds per call of `step` followed by one frame, over `frames` frames.
void PerFrame(testing::HeadlessDriver& d, const char* what, int frames, const std::function<void(int)>& step) {
  d.Frame(5);
  double worst = 0, total = 0;
  for (int i = 0; i < frames; ++i) {
    double c0 = ThreadCpu();
    step(i);
    d.Frame();
    double ms = (ThreadCpu() - c0) * 1000;
    total += ms;
    worst = std::max(worst, ms);
  }
  std::printf("%-52s %6.3f ms CPU per frame (worst %.3f, %d frames)\n", what, total / frames, worst, frames);
}

// CPU milliseconds per call of `op`, over `n` calls.
void PerCall(const char* what, int n, const std::function<void(int)>& op) {
  double worst = 0, total = 0;
  for (int i = 0; i < n; ++i) {
    double c0 = ThreadCpu();
    op(i);
    double ms = (ThreadCpu() - c0) * 1000;
    total += ms;
    worst = std::max(worst, ms);
  }
  std::printf("%-52s %6.3f ms CPU per call (worst %.3f, %d calls)\n", what, total / n, worst, n);
}

}  // namespace

int main() {
  qb::i18n::SetLanguage(qb::i18n::kZhCN);
  auto lib = testing::LargeLibrary(kItems, kCollections);
  testing::HeadlessDriver d;
  double c0 = ThreadCpu();
  testing::PrepareWorld w(lib);
  std::printf("library of %d items in %d collections: first alignment (index, recount) %.3f ms CPU\n", kItems, kCollections,
              (ThreadCpu() - c0) * 1000);
  Model& m = w.m;
  for (const auto& c : lib->Collections) m.scope.collOpen[c.Key] = true;  // the whole tree shown
  m.scope.collGen++;
  d.SetPage([&](qb::workbench::kit::Ui& ui) { w.Draw(ui); });
  d.Frame(3);

  PerFrame(d, "idle (nothing changes)", 300, [](int) {});
  PerFrame(d, "scrolling the item list (7 rows a frame)", 300, [&](int i) { m.itemsList.scroll_to_row = (i * 7) % kItems; });
  PerFrame(d, "scrolling the collection tree (3 rows a frame)", 300,
           [&](int i) { m.collList.scroll_to_row = (i * 3) % kCollections; });
  const std::string queries[] = {"a", "at", "att", "atte", "atten", "attention", "2019", "201", "作者1", "作者12", "集合", ""};
  PerFrame(d, "searching items (the query changes every frame)", 240,
           [&](int i) { m.scope.itemQuery = queries[static_cast<size_t>(i) % std::size(queries)]; });
  m.scope.itemQuery.clear();
  PerFrame(d, "searching collections (the query changes every frame)", 240,
           [&](int i) { m.scope.collQuery = queries[static_cast<size_t>(i) % std::size(queries)]; });
  m.scope.collQuery.clear();
  PerFrame(d, "ticking a collection every frame", 200, [&](int i) {
    const std::string& key = lib->Collections[static_cast<size_t>(i) % 5].Key;  // a root with its subtree
    m.scope.SetCollection(m.lib, key, i % 2 == 1);
  });
  PerCall("recount after a tick (SetCollection)", 200, [&](int i) {
    m.scope.SetCollection(m.lib, lib->Collections[static_cast<size_t>(i) % 5].Key, i % 2 == 1);
  });
  PerCall("tree rebuild after a tick (tallies, 500 rows)", 200, [&](int i) {
    m.scope.SetCollection(m.lib, lib->Collections[static_cast<size_t>(i) % 5].Key, i % 2 == 1);
    (void)m.scope.EnsureScopeRows(m.lib);
  });
  PerCall("one item ticked (ToggleItem)", 200, [&](int i) { m.scope.ToggleItem(m.lib, (i * 97) % kItems); });
  PerCall("run options (BuildOptions)", 50, [&](int) { (void)m.scope.BuildOptions(m.lib); });
  return 0;
}
