/*
 * Fills the engine's dependencies from an open library session, a cloud connection and a store,
 * and fixes the remaining settings here.
 */
#include "rig_deps.h"

#include "mapping/type_table.h"

namespace qb::bench {

// The result holds the addresses of `session` and `store`, so both must outlive any engine using
// it.
syncengine::Deps RigDeps(datasource::LibrarySession& session, const syncengine::testing::CloudConnection& conn,
                         storage::Store& store) {
  syncengine::Deps d;
  d.source_id = "zotero";
  d.source_name = "Zotero";
  d.server_instance = session.Instance();
  d.session = &session;
  d.workspace_id = syncengine::testing::kRigWorkspace;
  d.api = conn.api;
  d.uploader = conn.uploader;
  d.store = &store;
  d.types = mapping::LoadTypeTableForSource("", "zotero").table;
  d.whitelist = {".pdf", ".docx", ".epub"};
  d.default_folder_name = "来自 {source}";
  return d;
}

}  // namespace qb::bench
