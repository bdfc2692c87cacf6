/*
 * Holds the service's state in memory: accounts, and workspaces with their folders, literatures,
 * tags and links. Seeding and the direct edits report plain errors, while the business operations
 * answer with a BizError code and message. Each workspace keeps its data in vectors beside an
 * index of positions, counts and sums; the Push helpers extend both together, and Reindex rebuilds
 * the index after an erase or a move. Workspaces must be added before the accounts that name them.
 * Nothing here locks, so calls from several threads need a lock around them.
 */
#include "fakecloud/model.h"

#include <algorithm>
#include <set>

#include "base/strings.h"

namespace qb::fakecloud {
namespace {

constexpr int64_t kMaxPrecheckFiles = 100;
// 1 << 30 is 1073741824 bytes (1 GiB); a total of exactly that much is still accepted.
constexpr int64_t kMaxPrecheckBytes = int64_t{1} << 30;
// Counted in characters, not bytes: 64 Chinese characters pass although they take 192 bytes in
// UTF-8.
constexpr size_t kMaxTagRunes = 64;

// Code 500 is for requests that the current state forbids, such as an unknown folder or a full
// quota; Invalid's 400 is for fields that are out of range or contradict each other or the stored
// file.
BizError Refuse(std::string msg) { return BizError{500, std::move(msg)}; }
BizError Invalid(std::string msg) { return BizError{400, std::move(msg)}; }

}  // namespace

// A wanted id above 0 is kept and pushes the counter past it: with next_id_ 5, wanting 9 returns 9
// and leaves 10. Otherwise the counter supplies the id. Whether a wanted id is already taken must
// be checked by the caller.
int64_t Model::NextId(int64_t wanted) {
  if (wanted > 0) {
    next_id_ = std::max(next_id_, wanted + 1);
    return wanted;
  }
  return next_id_++;
}

// Folders and literatures under one parent share the count, so two folders and one literature give
// 4. Call it before the Push that adds the new child, or the child counts itself.
int64_t Model::NextSort(const Workspace& ws, int64_t parent) {
  auto it = ws.index.children.find(parent);
  return (it == ws.index.children.end() ? 0 : it->second) + 1;
}

void Model::PushFolder(Workspace& ws, FolderNode node) {
  ws.index.folder_at[node.id] = ws.folders.size();
  ++ws.index.children[node.pid];
  ws.folders.push_back(std::move(node));
}

// Every index entry that depends on a literature is updated here, including the byte sum that
// Quota reads. Adding to ws.literatures any other way would leave lookups and quota out of step.
void Model::PushLiterature(Workspace& ws, Literature lit) {
  const size_t at = ws.literatures.size();
  ws.index.literature_at[lit.id] = at;
  ws.index.literatures_in[lit.folder_id].push_back(at);
  ++ws.index.children[lit.folder_id];
  ws.index.file_bytes += lit.file_size;
  ws.literatures.push_back(std::move(lit));
}

void Model::PushTag(Workspace& ws, Tag tag) {
  ws.index.tag_ids.insert(tag.id);
  ws.index.tag_names.insert(tag.name);
  ws.tags.push_back(std::move(tag));
}

// Needed after an erase or a folder change, because the index stores vector positions and
// per-folder counts. Everything is moved out and pushed again into an empty index, so counts and
// byte sums are not doubled. Sort values stay as they were, and pointers into the old vectors must
// not be used afterwards.
void Model::Reindex(Workspace& ws) {
  std::vector<FolderNode> folders = std::move(ws.folders);
  std::vector<Literature> literatures = std::move(ws.literatures);
  std::vector<Tag> tags = std::move(ws.tags);
  ws.folders.clear();
  ws.literatures.clear();
  ws.tags.clear();
  ws.index = WorkspaceIndex{};
  for (FolderNode& f : folders) PushFolder(ws, std::move(f));
  for (Literature& l : literatures) PushLiterature(ws, std::move(l));
  for (Tag& t : tags) PushTag(ws, std::move(t));
  for (const TagLink& link : ws.tag_links) ws.index.links.emplace(link.literature_id, link.tag_id);
}

// Builds the workspace in a local and commits next_id_ and the map entry at the very end, so a
// refused seed leaves the model unchanged.
Result<> Model::AddWorkspace(const WorkspaceSeed& seed) {
  if (seed.id > 0 && workspaces_.contains(seed.id)) {
    return Fail(Errorf("fakecloud: workspace %d exists already", seed.id));
  }
  std::set<int64_t> folder_ids;  // folder ids are unique across workspaces
  for (const auto& [id, other] : workspaces_) {
    for (const FolderNode& f : other.folders) folder_ids.insert(f.id);
  }
  // Generated ids start above every id the seed names, so an entry without an id cannot take one
  // that a later entry asks for. With next_id_ 3, workspace id 1 and folder ids 0 and 7, next
  // becomes 8 and the folders get 8 and 7.
  int64_t next = std::max(next_id_, seed.id + 1);
  for (const FolderSeed& f : seed.folders) next = std::max(next, f.id + 1);
  for (const TagSeed& t : seed.tags) next = std::max(next, t.id + 1);

  Workspace ws;
  ws.id = seed.id > 0 ? seed.id : next++;
  ws.name = seed.name;
  ws.logo = seed.logo;
  ws.type = seed.type;
  ws.disbanded = seed.disbanded;
  ws.status = seed.status;
  ws.quota = seed.quota;
  for (const FolderSeed& f : seed.folders) {
    if (TrimSpace(f.name).empty()) return Fail(Errorf("fakecloud: a folder of workspace %d has no name", ws.id));
    // Only folders pushed so far are found, so a seed must list a parent before its children.
    if (f.pid != 0 && FindFolder(ws, f.pid) == nullptr) {
      return Fail(Errorf("fakecloud: folder %q names an unknown parent %d", f.name, f.pid));
    }
    FolderNode node{f.id > 0 ? f.id : next++, f.name, f.pid, NextSort(ws, f.pid)};
    // The set holds the other workspaces' folder ids and the ones added in this loop, so one
    // insert catches both kinds of clash.
    if (!folder_ids.insert(node.id).second) return Fail(Errorf("fakecloud: folder id %d used twice", node.id));
    PushFolder(ws, std::move(node));
  }
  for (const TagSeed& t : seed.tags) {
    if (TrimSpace(t.name).empty()) return Fail(Errorf("fakecloud: a tag of workspace %d has no name", ws.id));
    Tag tag{t.id > 0 ? t.id : next++, t.name};
    for (const Tag& other : ws.tags) {
      if (other.id == tag.id || other.name == tag.name) return Fail(Errorf("fakecloud: tag %q seeded twice", tag.name));
    }
    PushTag(ws, std::move(tag));
  }
  next_id_ = next;
  workspaces_.emplace(ws.id, std::move(ws));
  return {};
}

// All checks come before NextId moves the counter, so a refused account changes nothing.
Result<> Model::AddAccount(const AccountSeed& seed) {
  if (seed.username.empty()) return Fail(Error("fakecloud: an account needs a username"));
  if (FindAccountByName(seed.username) != nullptr) {
    return Fail(Errorf("fakecloud: account %q exists already", seed.username));
  }
  if (seed.id > 0 && FindAccount(seed.id) != nullptr) {
    return Fail(Errorf("fakecloud: account id %d exists already", seed.id));
  }
  for (int64_t ws : seed.workspaces) {
    if (!workspaces_.contains(ws)) return Fail(Errorf("fakecloud: account %q names unknown workspace %d", seed.username, ws));
  }
  int64_t selected = seed.selected;
  // No explicit choice means the first listed workspace; an account without workspaces keeps 0.
  if (selected == 0 && !seed.workspaces.empty()) selected = seed.workspaces.front();
  if (selected != 0 && std::find(seed.workspaces.begin(), seed.workspaces.end(), selected) == seed.workspaces.end()) {
    return Fail(Errorf("fakecloud: account %q selects workspace %d that it does not belong to", seed.username, selected));
  }
  Account a;
  a.id = NextId(seed.id);
  a.username = seed.username;
  a.password = seed.password;
  a.nickname = seed.nickname;
  a.real_name = seed.real_name;
  a.avatar = seed.avatar;
  a.workspaces = seed.workspaces;
  a.selected = selected;
  accounts_.push_back(std::move(a));
  return {};
}

Result<> Model::SetQuota(int64_t workspace_id, const QuotaSeed& quota) {
  Workspace* ws = FindWorkspace(workspace_id);
  if (ws == nullptr) return Fail(Errorf("fakecloud: unknown workspace %d", workspace_id));
  ws->quota = quota;
  return {};
}

const Account* Model::FindAccountByName(std::string_view username) const {
  for (const Account& a : accounts_) {
    if (a.username == username) return &a;
  }
  return nullptr;
}

const Account* Model::FindAccount(int64_t id) const {
  for (const Account& a : accounts_) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

Workspace* Model::FindWorkspace(int64_t id) {
  auto it = workspaces_.find(id);
  return it == workspaces_.end() ? nullptr : &it->second;
}

// An unknown account and a selected id without a workspace get the same refusal.
BizResult<Workspace*> Model::Selected(int64_t account_id) {
  const Account* a = FindAccount(account_id);
  Workspace* ws = a == nullptr ? nullptr : FindWorkspace(a->selected);
  if (ws == nullptr) return std::unexpected(Refuse("当前账号没有可用的工作空间"));
  return ws;
}

// Follows the order of the account's own list; an unknown account gives an empty list, not an
// error.
std::vector<const Workspace*> Model::WorkspacesOf(int64_t account_id) const {
  std::vector<const Workspace*> out;
  const Account* a = FindAccount(account_id);
  if (a == nullptr) return out;
  for (int64_t id : a->workspaces) {
    auto it = workspaces_.find(id);
    if (it != workspaces_.end()) out.push_back(&it->second);
  }
  return out;
}

BizResult<> Model::Switch(int64_t account_id, int64_t workspace_id) {
  for (Account& a : accounts_) {
    if (a.id != account_id) continue;
    Workspace* ws = FindWorkspace(workspace_id);
    // A missing workspace and one the account is not a member of get the same answer, so the
    // caller cannot tell which it was.
    if (ws == nullptr || std::find(a.workspaces.begin(), a.workspaces.end(), workspace_id) == a.workspaces.end()) {
      return std::unexpected(Refuse("工作空间不存在或无权访问"));
    }
    if (ws->disbanded != 0) return std::unexpected(Refuse("工作空间已解散"));
    a.selected = workspace_id;
    return {};
  }
  return std::unexpected(Refuse("账号不存在"));
}

// The pointer leads into ws.folders and holds only until the next PushFolder or Reindex. The root,
// 0, has no node here, which is why callers test for 0 before they look up a parent.
const FolderNode* Model::FindFolder(const Workspace& ws, int64_t id) {
  auto it = ws.index.folder_at.find(id);
  return it == ws.index.folder_at.end() ? nullptr : &ws.folders[it->second];
}

// The pointer leads into ws.literatures; PushLiterature may reallocate that vector and Reindex
// rebuilds it.
Literature* Model::FindLiterature(Workspace& ws, int64_t id) {
  auto it = ws.index.literature_at.find(id);
  return it == ws.index.literature_at.end() ? nullptr : &ws.literatures[it->second];
}

BizResult<FolderNode> Model::AddFolder(Workspace& ws, const std::string& name, int64_t pid) {
  if (TrimSpace(name).empty()) return std::unexpected(Invalid("文件夹名称不能为空"));
  if (pid < 0 || (pid != 0 && FindFolder(ws, pid) == nullptr)) return std::unexpected(Refuse("上级文件夹不存在"));
  FolderNode node{NextId(0), name, pid, NextSort(ws, pid)};
  // Pushes a copy, because the node is also the return value.
  PushFolder(ws, node);
  return node;
}

// Compares what the request claims with the object already in the store, so the upload has to come
// first. The hash is compared only when the request carries one.
BizResult<> Model::CheckFile(const FileFields& file, const ObjectStore& objects) const {
  const StoredObject* obj = objects.Find(file.file_name);
  if (obj == nullptr) return std::unexpected(Refuse("附件文件不存在: " + file.file_name));
  if (static_cast<int64_t>(obj->content.size()) != file.file_size) {
    return std::unexpected(Invalid(Sprintf("fileSize %d does not match the stored file (%d bytes)", file.file_size,
                                           obj->content.size())));
  }
  if (file.file_type != KeySuffix(file.file_name)) {
    return std::unexpected(Invalid(Sprintf("fileType %q does not match fileName %q", file.file_type, file.file_name)));
  }
  if (file.hash && *file.hash != obj->md5_hex) return std::unexpected(Invalid("hash does not match the stored file"));
  return {};
}

// Type, folder, file and quota are checked in that order before an id is taken, so a refusal
// leaves no trace.
BizResult<int64_t> Model::AddLiterature(Workspace& ws, const LiteratureInput& in, const ObjectStore& objects) {
  if (in.type < 0 || in.type > 5) return std::unexpected(Invalid(Sprintf("type %d is not a literature type", in.type)));
  if (in.folder_id < 0 || (in.folder_id != 0 && FindFolder(ws, in.folder_id) == nullptr)) {
    return std::unexpected(Refuse("文件夹不存在"));
  }
  if (!in.file.file_name.empty()) {
    if (auto ok = CheckFile(in.file, objects); !ok) return std::unexpected(ok.error());
  } else {
    // Without a file the size must be 0 and the type empty or "web".
    if (in.file.file_size != 0) return std::unexpected(Invalid("fileSize must be 0 without fileName"));
    if (!in.file.file_type.empty() && in.file.file_type != "web") {
      return std::unexpected(Invalid(Sprintf("fileType %q needs a fileName", in.file.file_type)));
    }
  }
  QuotaView q = Quota(ws);
  if (!q.unlimited) {
    if (q.literature_used >= q.literature_total) return std::unexpected(Refuse("文献数量已达上限"));
    // Filling the quota exactly is allowed: with 90 of 100 bytes used, a file of 10 fits and one
    // of 11 is refused.
    if (q.storage_used + in.file.file_size > q.storage_total) return std::unexpected(Refuse("存储空间不足"));
  }
  Literature lit;
  lit.id = NextId(0);
  lit.folder_id = in.folder_id;
  lit.sort = NextSort(ws, in.folder_id);
  lit.type = in.type;
  lit.name = in.name;
  lit.file_name = in.file.file_name;
  lit.original_name = in.file.original_name;
  lit.file_path = in.file_path;
  lit.file_type = in.file.file_type;
  lit.description = in.description;
  lit.file_size = in.file.file_size;
  const int64_t id = lit.id;
  PushLiterature(ws, std::move(lit));
  return id;
}

// An existing folder without literatures gives an empty list, an unknown one a refusal. The
// pointers hold only until the workspace's literatures change.
BizResult<std::vector<const Literature*>> Model::LiteraturesIn(const Workspace& ws, int64_t folder_id) const {
  if (folder_id < 0 || (folder_id != 0 && FindFolder(ws, folder_id) == nullptr)) {
    return std::unexpected(Refuse("文件夹不存在"));
  }
  std::vector<const Literature*> out;
  if (auto it = ws.index.literatures_in.find(folder_id); it != ws.index.literatures_in.end()) {
    out.reserve(it->second.size());
    for (size_t at : it->second) out.push_back(&ws.literatures[at]);
  }
  return out;
}

BizResult<> Model::ReplaceAttachment(Workspace& ws, int64_t literature_id, const FileFields& file,
                                     const ObjectStore& objects) {
  Literature* lit = FindLiterature(ws, literature_id);
  if (lit == nullptr) return std::unexpected(Refuse("文献不存在"));
  if (file.file_name.empty()) return std::unexpected(Invalid("fileName must not be empty"));
  if (auto ok = CheckFile(file, objects); !ok) return std::unexpected(ok.error());
  QuotaView q = Quota(ws);
  // The old file's bytes are given back before the new ones count: with 95 of 100 used, replacing
  // 10 bytes by 15 gives 95 - 10 + 15 = 100 and passes.
  if (!q.unlimited && q.storage_used - lit->file_size + file.file_size > q.storage_total) {
    return std::unexpected(Refuse("存储空间不足"));
  }
  lit->file_name = file.file_name;
  lit->original_name = file.original_name;
  // Must run before lit->file_size is overwritten, as the difference needs the old size. Position
  // and folder stay the same, so no Reindex is needed.
  ws.index.file_bytes += file.file_size - lit->file_size;
  lit->file_size = file.file_size;
  lit->file_type = file.file_type;
  ++lit->attachment_replacements;
  return {};
}

// Length check, duplicate check and stored name all use the trimmed text, so " a " is refused once
// "a" exists.
BizResult<int64_t> Model::AddTag(Workspace& ws, const std::string& name) {
  std::string_view trimmed = TrimSpace(name);
  if (trimmed.empty()) return std::unexpected(Invalid("标签名称不能为空"));
  if (RuneCount(trimmed) > kMaxTagRunes) return std::unexpected(Invalid("标签名称不能超过 64 个字符"));
  if (ws.index.tag_names.contains(std::string(trimmed))) return std::unexpected(Refuse("标签已存在"));
  Tag tag{NextId(0), std::string(trimmed)};
  const int64_t id = tag.id;
  PushTag(ws, std::move(tag));
  return id;
}

BizResult<> Model::SetTag(Workspace& ws, int64_t literature_id, int64_t tag_id) {
  if (FindLiterature(ws, literature_id) == nullptr) return std::unexpected(Refuse("文献不存在"));
  if (!ws.index.tag_ids.contains(tag_id)) return std::unexpected(Refuse("标签不存在"));
  // This insert is both the duplicate test and the index update. The pair must also go into
  // tag_links, from which Reindex rebuilds the set.
  if (!ws.index.links.emplace(literature_id, tag_id).second) return std::unexpected(Refuse("标签关联已存在"));
  ws.tag_links.push_back(TagLink{literature_id, tag_id});
  return {};
}

// Only records the request; the literature's descriptive fields stay unchanged. Repeated requests
// are counted and listed again.
BizResult<> Model::SupplementMetaData(Workspace& ws, int64_t literature_id) {
  Literature* lit = FindLiterature(ws, literature_id);
  if (lit == nullptr) return std::unexpected(Refuse("文献不存在"));
  ++lit->metadata_requests;
  ws.metadata_requests.push_back(literature_id);
  return {};
}

// Usage is the seeded base plus what is stored: a base of 5 and 3 literatures give 8. The figures
// are filled in for unlimited workspaces too.
QuotaView Model::Quota(const Workspace& ws) const {
  QuotaView q;
  q.unlimited = ws.quota.unlimited;
  q.literature_total = ws.quota.literature_total;
  q.storage_total = ws.quota.storage_total;
  q.literature_used = ws.quota.literature_used + static_cast<int64_t>(ws.literatures.size());
  q.storage_used = ws.quota.storage_used + ws.index.file_bytes;
  return q;
}

// Out-of-range arguments are errors, but a lack of quota is a normal answer with a false result
// and a reason code. Nothing is reserved, so AddLiterature checks the quota again.
BizResult<PrecheckAnswer> Model::Precheck(const Workspace& ws, int64_t file_count, int64_t total_bytes) const {
  if (file_count < 1 || file_count > kMaxPrecheckFiles) {
    return std::unexpected(Invalid(Sprintf("fileCount must be between 1 and %d", kMaxPrecheckFiles)));
  }
  if (total_bytes < 0 || total_bytes > kMaxPrecheckBytes) {
    return std::unexpected(Invalid(Sprintf("totalFileSize must be between 0 and %d", kMaxPrecheckBytes)));
  }
  // A configured failure code comes before the quota, so it applies to unlimited workspaces as
  // well.
  if (!ws.quota.precheck_fail_code.empty()) return PrecheckAnswer{false, ws.quota.precheck_fail_code};
  QuotaView q = Quota(ws);
  if (!q.unlimited) {
    // Compares with what is left: 10 in total and 8 used leave 2, so 3 files fail. When both
    // quotas are short, this one is reported.
    if (q.literature_total - q.literature_used < file_count) return PrecheckAnswer{false, "LITERATURE_QUOTA_INSUFFICIENT"};
    if (q.storage_total - q.storage_used < total_bytes) return PrecheckAnswer{false, "STORAGE_QUOTA_INSUFFICIENT"};
  }
  return PrecheckAnswer{true, ""};
}

Result<> Model::DeleteLiterature(int64_t workspace_id, int64_t literature_id) {
  Workspace* ws = FindWorkspace(workspace_id);
  if (ws == nullptr) return Fail(Errorf("fakecloud: unknown workspace %d", workspace_id));
  size_t before = ws->literatures.size();
  std::erase_if(ws->literatures, [&](const Literature& l) { return l.id == literature_id; });
  // An unchanged size means nothing matched, so the index is still right and no Reindex is needed.
  if (ws->literatures.size() == before) return Fail(Errorf("fakecloud: unknown literature %d", literature_id));
  // Has to come before Reindex, which would otherwise put the dead links back into the index.
  std::erase_if(ws->tag_links, [&](const TagLink& t) { return t.literature_id == literature_id; });
  Reindex(*ws);
  return {};
}

Result<> Model::DeleteFolder(int64_t workspace_id, int64_t folder_id) {
  Workspace* ws = FindWorkspace(workspace_id);
  if (ws == nullptr) return Fail(Errorf("fakecloud: unknown workspace %d", workspace_id));
  if (FindFolder(*ws, folder_id) == nullptr) return Fail(Errorf("fakecloud: unknown folder %d", folder_id));
  std::set<int64_t> doomed{folder_id};
  // Collects the whole subtree, repeating until a pass adds nothing. For a chain 1 > 2 > 3 stored
  // in that order, the first pass turns {1} into {1, 2, 3} and the second ends the loop. Testing
  // the insert's result matters: known children would otherwise set grew forever.
  for (bool grew = true; grew;) {
    grew = false;
    for (const FolderNode& f : ws->folders) {
      if (doomed.contains(f.pid) && doomed.insert(f.id).second) grew = true;
    }
  }
  // Links name only the literature, so the ids are gathered before the literatures are erased.
  std::set<int64_t> gone_literatures;
  for (const Literature& l : ws->literatures) {
    if (doomed.contains(l.folder_id)) gone_literatures.insert(l.id);
  }
  std::erase_if(ws->folders, [&](const FolderNode& f) { return doomed.contains(f.id); });
  std::erase_if(ws->literatures, [&](const Literature& l) { return gone_literatures.contains(l.id); });
  std::erase_if(ws->tag_links, [&](const TagLink& t) { return gone_literatures.contains(t.literature_id); });
  Reindex(*ws);
  return {};
}

Result<> Model::MoveLiterature(int64_t workspace_id, int64_t literature_id, int64_t folder_id) {
  Workspace* ws = FindWorkspace(workspace_id);
  if (ws == nullptr) return Fail(Errorf("fakecloud: unknown workspace %d", workspace_id));
  Literature* lit = FindLiterature(*ws, literature_id);
  if (lit == nullptr) return Fail(Errorf("fakecloud: unknown literature %d", literature_id));
  if (folder_id != 0 && FindFolder(*ws, folder_id) == nullptr) return Fail(Errorf("fakecloud: unknown folder %d", folder_id));
  lit->folder_id = folder_id;
  // The folder's position list and both child counts depend on folder_id. The literature keeps its
  // sort value, and lit must not be used after this call.
  Reindex(*ws);
  return {};
}

// Goes through Switch, so membership and disbanding are checked as for a request; only the message
// of a refusal is passed on, not its code.
Result<> Model::SelectWorkspace(std::string_view username, int64_t workspace_id) {
  const Account* a = FindAccountByName(username);
  if (a == nullptr) return Fail(Errorf("fakecloud: unknown account %q", username));
  auto ok = Switch(a->id, workspace_id);
  if (!ok) return Fail(Errorf("fakecloud: select workspace %d failed: %s", workspace_id, ok.error().msg));
  return {};
}

}  // namespace qb::fakecloud
