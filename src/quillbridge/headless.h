// The headless run: one sync pass from the command line, without a window.
#pragma once

#include "quillbridge/options.h"

namespace qb::quillbridge {

// Performs the headless start-up with the crash catcher installed first, signs in when no
// session is stored, and syncs the whole Zotero library into the root of the workspace selected
// on the server. Gives the exit status: 0 when the sync completed with no failed item; 1 after a
// failed step or when any item failed (its output printed, see headless.cpp); 2 after a fault
// caught by the crash catcher. Whatever the way out, everything acquired is released in the
// reverse order: the library session, the database, the log, the lock; the crash catcher last.
// Expects the Zotero source to be registered (datasource::zotero::Register).
// Runs on the main thread; standard error receives the failures, standard output the
// progress and the log records.
int Run(const CliOptions& options);

}  // namespace qb::quillbridge
