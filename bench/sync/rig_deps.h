// The engine's dependencies for a run of a Zotero library into the rig's workspace, as the
// sync benchmarks make it.
#pragma once

#include "cloud_rig.h"
#include "datasource/session.h"
#include "storage/store.h"
#include "syncengine/engine.h"

namespace qb::bench {

// The headless run's settings: workspace root, PDF/DOCX/EPUB, the built-in type table, default
// batch size and retries.
syncengine::Deps RigDeps(datasource::LibrarySession& session, const syncengine::testing::CloudConnection& conn,
                         storage::Store& store);

}  // namespace qb::bench
