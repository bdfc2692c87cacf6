// Tasks that a process left "running" when it ended without finishing them (killed, crashed,
// powered off). Whichever start finds them first, the headless run or the window, marks them
// interrupted; the window's next start announces them and offers to resume, once.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "logging/logger.h"
#include "storage/store.h"

namespace qb::appsvc {

// Marks every task still "running" as interrupted and adds their number to those the window
// has not announced yet. Call it only while holding the data directory's lock (no other
// process runs a task then). Gives the number marked; a failure to keep the number is logged.
Result<int64_t> MarkInterruptedTasks(storage::Store& store, logging::Logger& log);

// The number of interrupted tasks no windowed start has announced yet, then forgotten; 0 when
// none or unreadable.
int64_t TakeUnannouncedInterrupted(storage::Store& store, logging::Logger& log);

}  // namespace qb::appsvc
