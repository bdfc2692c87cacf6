/*
 * Pads a quick operation: with 150 ms of a 400 ms hold gone, it sleeps the other 250.
 */
#include "workbench/frame/busy_hold.h"

namespace qb::workbench {

void BusyHold(const Clock& clock, Sleeper& sleeper, const Context& ctx, std::chrono::system_clock::time_point start,
              std::chrono::milliseconds hold) {
  auto elapsed = clock.Now() - start;
  if (elapsed >= hold) return;
  (void)sleeper.Sleep(ctx, hold - elapsed);
}

}  // namespace qb::workbench
