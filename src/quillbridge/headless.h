// The headless run: one sync pass from the command line, without a window.
#pragma once

#include "quillbridge/options.h"

namespace qb::quillbridge {

// Performs the headless start-up with the crash catcher installed first, and gives the exit
// status: 1 after a failed step (its output printed, see headless.cpp), 2 after a fault caught
// by the crash catcher. Whatever the way out, everything acquired is released in the reverse
// order: the database, the log, the lock; the crash catcher last.
// Runs on the main thread; standard error receives the failures, standard output the
// progress and the log records.
int Run(const CliOptions& options);

}  // namespace qb::quillbridge
