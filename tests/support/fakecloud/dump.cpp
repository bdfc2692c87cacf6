/*
 * Builds a JSON snapshot of accounts, workspaces and stored objects, plus request counts per
 * route, and can write it to a file. DumpState gathers the model and store under the state lock,
 * calling WorkspaceJson for each workspace, and then counts the journal after releasing it. Ids
 * are written as plain numbers here, whatever form the API answers use.
 */
#include "fakecloud/dump.h"

#include <map>

#include "base/files.h"

namespace qb::fakecloud {
namespace {

// "A/B/C" for a folder id, following parents to the workspace root ("" for the root).
std::string FolderPath(const Workspace& ws, int64_t id) {
  std::string path;
  // The guard ends the walk after 1000 steps if the parents form a loop.
  for (int guard = 0; id != 0 && guard < 1000; ++guard) {
    const FolderNode* f = Model::FindFolder(ws, id);
    // A broken chain stays visible in the dump: folder B whose parent 7 is gone gives "<missing
    // folder 7>/B".
    if (f == nullptr) return "<missing folder " + std::to_string(id) + ">" + (path.empty() ? "" : "/" + path);
    // Walks upwards, so each name goes in front: for B inside A, the path is "B" first and then
    // "A/B".
    path = path.empty() ? f->name : f->name + "/" + path;
    id = f->pid;
  }
  return path;
}

// Reads shared state without locking; DumpState holds the lock around the call.
json::Json WorkspaceJson(const Workspace& ws, const Model& model, const ObjectStore& objects) {
  std::map<int64_t, std::string> tag_names;
  for (const Tag& t : ws.tags) tag_names[t.id] = t.name;
  std::map<int64_t, std::vector<std::string>> tags_of;  // literature id -> tag names, in link order
  // A link to a tag the workspace does not have shows up with an empty name, because the map
  // lookup creates the entry.
  for (const TagLink& link : ws.tag_links) tags_of[link.literature_id].push_back(tag_names[link.tag_id]);

  json::Json folders = json::Json::array();
  for (const FolderNode& f : ws.folders) {
    folders.push_back({{"id", f.id}, {"name", f.name}, {"pid", f.pid}, {"sort", f.sort}, {"path", FolderPath(ws, f.id)}});
  }
  json::Json literatures = json::Json::array();
  for (const Literature& l : ws.literatures) {
    json::Json tags = json::Json::array();
    if (auto it = tags_of.find(l.id); it != tags_of.end()) {
      for (const std::string& name : it->second) tags.push_back(name);
    }
    json::Json lit = {{"id", l.id},
                      {"folder_id", l.folder_id},
                      {"folder_path", FolderPath(ws, l.folder_id)},
                      {"name", l.name},
                      {"type", l.type},
                      {"file_name", l.file_name},
                      {"original_name", l.original_name},
                      {"file_type", l.file_type},
                      {"file_size", l.file_size},
                      {"file_path", l.file_path},
                      {"description", l.description},
                      {"tags", tags},
                      {"metadata_requests", l.metadata_requests},
                      {"attachment_replacements", l.attachment_replacements}};
    // Three cases for a reader: no "object" member when the literature names no file, null when it
    // names one the store lacks, and size with MD5 when the object is there.
    if (!l.file_name.empty()) {
      const StoredObject* obj = objects.Find(l.file_name);
      lit["object"] = obj == nullptr ? json::Json(nullptr)
                                     : json::Json{{"size", obj->content.size()}, {"md5", obj->md5_hex}};
    }
    literatures.push_back(lit);
  }
  json::Json tags = json::Json::array();
  for (const Tag& t : ws.tags) tags.push_back({{"id", t.id}, {"name", t.name}});
  json::Json links = json::Json::array();
  for (const TagLink& link : ws.tag_links) {
    links.push_back({{"literature_id", link.literature_id}, {"tag_id", link.tag_id}, {"tag", tag_names[link.tag_id]}});
  }
  QuotaView q = model.Quota(ws);
  return {{"id", ws.id},
          {"name", ws.name},
          {"type", ws.type},
          {"disbanded", ws.disbanded},
          {"folders", folders},
          {"literatures", literatures},
          {"tags", tags},
          {"tag_links", links},
          {"metadata_requests", ws.metadata_requests},
          {"quota",
           {{"unlimited", q.unlimited},
            {"literature_total", q.literature_total},
            {"literature_used", q.literature_used},
            {"storage_total", q.storage_total},
            {"storage_used", q.storage_used},
            {"precheck_fail_code", ws.quota.precheck_fail_code}}}};
}

}  // namespace

json::Json DumpState(const ServerContext& ctx) {
  json::Json out;
  {
    // Covers the whole block, so accounts, workspaces and objects belong to the same moment.
    std::lock_guard lock(ctx.mu);
    json::Json accounts = json::Json::array();
    for (const Account& a : ctx.model.accounts()) {
      accounts.push_back({{"id", a.id}, {"username", a.username}, {"workspaces", a.workspaces}, {"selected_workspace", a.selected}});
    }
    json::Json workspaces = json::Json::array();
    for (const auto& [id, ws] : ctx.model.workspaces()) workspaces.push_back(WorkspaceJson(ws, ctx.model, ctx.objects));
    json::Json objects = json::Json::array();
    // Lists size and digest but not the content, which keeps the dump readable.
    for (const auto& [key, obj] : ctx.objects.All()) {
      objects.push_back({{"bucket", ctx.options.bucket},
                         {"key", key},
                         {"size", obj.content.size()},
                         {"md5", obj.md5_hex},
                         {"content_type", obj.content_type},
                         {"public", obj.is_public}});
    }
    out = {{"accounts", accounts}, {"workspaces", workspaces}, {"objects", objects}};
  }
  std::map<std::string, size_t> counts;
  // Serve adds journal entries without the state lock, so the counts may include a request that
  // finished after the snapshot, or miss one whose effect is in it but whose entry is not yet
  // written. A route without requests does not appear.
  for (const JournalEntry& e : ctx.journal.Entries()) ++counts[e.route];
  out["request_counts"] = counts;
  return out;
}

Result<> WriteDumpFile(const ServerContext& ctx) {
  if (ctx.options.dump_file.empty()) return Fail(Error("fakecloud: no dump file configured"));
  // The dump is complete before writing starts, so the state lock is not held during file access.
  if (auto ok = WriteFileAtomic(ctx.options.dump_file, json::Dump(DumpState(ctx), 2) + "\n"); !ok) {
    return Fail(Errorf("fakecloud: write dump file failed: %w", ok.error()));
  }
  return {};
}

}  // namespace qb::fakecloud
