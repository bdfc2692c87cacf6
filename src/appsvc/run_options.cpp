/*
 * Turns the options of a run into one JSON text and back; the two functions share nothing but the
 * key names, so a key changed in one must change in the other. Encoding writes all nine keys
 * whatever their values. Decoding reads the same keys and stops at the first error, so the caller
 * gets either a complete set of options or an error, not a half-filled one.
 */
#include "appsvc/run_options.h"

#include "base/json.h"

namespace qb::appsvc {

std::string EncodeRunOptions(const SyncOptions& o) {
  json::Json doc = json::Json::object();
  doc["mode"] = o.Mode;
  // An unset filter and an empty one must stay apart: unset gives null, while a map without
  // entries gives {} and reads back as a filter that names no collection.
  doc["collections"] = o.Collections ? json::Json(*o.Collections) : json::Json(nullptr);
  doc["include"] = o.IncludeItems;
  doc["exclude"] = o.ExcludeItems;
  doc["attachments"] = o.IncludeAttachments;
  doc["target_folder_id"] = o.TargetFolderID;
  doc["target_folder_label"] = o.TargetFolderLabel;
  doc["selected_count"] = o.SelectedCount;
  doc["workspace_id"] = o.WorkspaceID;
  return json::Dump(doc);
}

Result<SyncOptions> DecodeRunOptions(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error("run options: not an object"));
  SyncOptions o;
  // Strings found before a bad entry have already been appended by then; the callers below return
  // at once, so the half-filled list goes no further.
  auto texts = [&](std::string_view name, std::vector<std::string>& out) -> Result<> {
    const json::Json* list = json::MemberNotNull(*doc, name);
    if (list == nullptr) return {};
    if (!list->is_array()) return Fail(Errorf("run options: %s is not a list", name));
    for (const json::Json& v : *list) {
      if (!v.is_string()) return Fail(Errorf("run options: %s holds a non-text", name));
      out.push_back(v.get<std::string>());
    }
    return {};
  };
  o.Mode = json::StringMember(*doc, "mode").value_or("");
  if (const json::Json* c = json::MemberNotNull(*doc, "collections")) {
    if (!c->is_object()) return Fail(Error("run options: collections is not an object"));
    std::map<std::string, bool> chosen;
    for (const auto& [key, value] : c->items()) {
      if (!value.is_boolean()) return Fail(Error("run options: a collection is not a flag"));
      chosen[key] = value.get<bool>();
    }
    o.Collections = std::move(chosen);
  }
  if (auto r = texts("include", o.IncludeItems); !r) return Fail(r.error());
  if (auto r = texts("exclude", o.ExcludeItems); !r) return Fail(r.error());
  // Without this member the flag keeps the value that SyncOptions starts with.
  if (const json::Json* a = json::MemberNotNull(*doc, "attachments")) {
    if (!a->is_boolean()) return Fail(Error("run options: attachments is not a flag"));
    o.IncludeAttachments = a->get<bool>();
  }
  auto target = json::LenientInt(*doc, "target_folder_id");
  if (!target) return Fail(target.error());
  o.TargetFolderID = *target;
  o.TargetFolderLabel = json::StringMember(*doc, "target_folder_label").value_or("");
  auto selected = json::LenientInt(*doc, "selected_count");
  if (!selected) return Fail(selected.error());
  o.SelectedCount = *selected;
  // Options kept before runs recorded their workspace have none.
  auto workspace = json::LenientInt(*doc, "workspace_id");
  if (!workspace) return Fail(workspace.error());
  o.WorkspaceID = *workspace;
  return o;
}

}  // namespace qb::appsvc
