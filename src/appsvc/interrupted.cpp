/*
 * Keeps a running count of interrupted tasks in the store's settings, so that it outlasts the
 * process that found them. MarkInterruptedTasks adds to the count and TakeUnannouncedInterrupted
 * reads and clears it.
 */
#include "appsvc/interrupted.h"

#include <string>
#include <string_view>

#include "base/strings.h"

namespace qb::appsvc {
namespace {

// The number of interrupted tasks waiting to be announced by the window.
constexpr std::string_view kUnannouncedSetting = "sync.unannounced_interrupted";

int64_t Unannounced(storage::Store& store) {
  auto text = store.GetConfig(kUnannouncedSetting);
  if (!text || !*text) return 0;
  auto n = ParseInt64(TrimSpace(**text));
  return n && *n > 0 ? *n : 0;
}

}  // namespace

Result<int64_t> MarkInterruptedTasks(storage::Store& store, logging::Logger& log) {
  auto marked = store.MarkInterrupted();
  if (!marked) return marked;
  if (*marked > 0) {
    // Added to what is waiting, not written over it: 2 waiting and 3 marked now give 5.
    if (auto kept = store.SetConfig(kUnannouncedSetting, std::to_string(Unannounced(store) + *marked)); !kept) {
      log.Warn("keep interrupted task count failed", {{"error", kept.error()}});
    }
  }
  return marked;
}

int64_t TakeUnannouncedInterrupted(storage::Store& store, logging::Logger& log) {
  const int64_t n = Unannounced(store);
  if (n == 0) return 0;
  // A failed clearing is only logged; the count read before it is still returned.
  if (auto cleared = store.SetConfig(kUnannouncedSetting, ""); !cleared) {
    log.Warn("clear interrupted task count failed", {{"error", cleared.error()}});
  }
  return n;
}

}  // namespace qb::appsvc
