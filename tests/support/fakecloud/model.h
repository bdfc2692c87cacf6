// The in-memory model behind the business API: accounts with their selected workspace, and
// per workspace the folder tree with its literatures, the tags and tag links, the metadata
// requests and the quota. Operations check what the service would refuse and answer with a
// business error (envelope code and message) when they do. Not thread-safe: the caller holds
// the state lock.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "fakecloud/object_store.h"
#include "fakecloud/seed.h"

namespace qb::fakecloud {

// A refusal in the envelope: HTTP 200 with this code and message.
struct BizError {
  int code = 500;
  std::string msg;
};
template <class T = void>
using BizResult = std::expected<T, BizError>;

struct FolderNode {
  int64_t id = 0;
  std::string name;
  int64_t pid = 0;
  int64_t sort = 0;
};

struct Literature {
  int64_t id = 0;
  int64_t folder_id = 0;
  int64_t sort = 0;
  int type = 0;
  std::string name;
  std::string file_name;
  std::string original_name;
  std::string file_path;
  std::string file_type;
  std::string description;
  int64_t file_size = 0;
  int metadata_requests = 0;
  int attachment_replacements = 0;
};

struct Tag {
  int64_t id = 0;
  std::string name;
};

struct TagLink {
  int64_t literature_id = 0;
  int64_t tag_id = 0;
};

// Lookups over a workspace's lists, so that a request costs the same however large the library
// is. Kept by Model as it changes the lists; rebuilt whole after a removal or a move.
struct WorkspaceIndex {
  std::unordered_map<int64_t, size_t> folder_at;      // folder id -> position in `folders`
  std::unordered_map<int64_t, size_t> literature_at;  // literature id -> position in `literatures`
  std::unordered_map<int64_t, std::vector<size_t>> literatures_in;  // folder id -> positions, in order
  std::unordered_map<int64_t, int64_t> children;      // folder id (0: root) -> folders and literatures in it
  std::unordered_set<int64_t> tag_ids;
  std::unordered_set<std::string> tag_names;
  std::set<std::pair<int64_t, int64_t>> links;        // (literature id, tag id)
  int64_t file_bytes = 0;                              // the literatures' file sizes together
};

struct Workspace {
  int64_t id = 0;
  std::string name;
  std::string logo;
  int type = 1;
  int disbanded = 0;
  int status = 1;
  QuotaSeed quota;
  std::vector<FolderNode> folders;         // creation order
  std::vector<Literature> literatures;     // creation order
  std::vector<Tag> tags;
  std::vector<TagLink> tag_links;
  std::vector<int64_t> metadata_requests;  // literature ids, in order of arrival
  WorkspaceIndex index;
};

struct Account {
  int64_t id = 0;
  std::string username;
  std::string password;
  std::string nickname;
  std::string real_name;
  std::string avatar;
  std::vector<int64_t> workspaces;
  int64_t selected = 0;
};

// What a literature add or an attachment replacement carries about its file.
struct FileFields {
  std::string file_name;
  std::string original_name;
  int64_t file_size = 0;
  std::string file_type;
  std::optional<std::string> hash;  // replacement only
};

struct LiteratureInput {
  int64_t folder_id = 0;
  int type = 0;
  std::string name;
  std::string file_path;
  std::string description;
  FileFields file;
};

struct QuotaView {
  int64_t literature_total = 0, literature_used = 0;
  int64_t storage_total = 0, storage_used = 0;
  bool unlimited = false;
};

struct PrecheckAnswer {
  bool allowed = true;
  std::string fail_code;
};

class Model {
 public:
  // Seeding; errors name what is wrong (a duplicate id, an unknown parent or workspace).
  Result<> AddWorkspace(const WorkspaceSeed& seed);
  Result<> AddAccount(const AccountSeed& seed);
  Result<> SetQuota(int64_t workspace_id, const QuotaSeed& quota);

  const Account* FindAccountByName(std::string_view username) const;
  const Account* FindAccount(int64_t id) const;
  Workspace* FindWorkspace(int64_t id);
  const std::map<int64_t, Workspace>& workspaces() const { return workspaces_; }
  const std::vector<Account>& accounts() const { return accounts_; }

  // The account's selected workspace; a business error when it has none.
  BizResult<Workspace*> Selected(int64_t account_id);
  std::vector<const Workspace*> WorkspacesOf(int64_t account_id) const;
  BizResult<> Switch(int64_t account_id, int64_t workspace_id);

  BizResult<FolderNode> AddFolder(Workspace& ws, const std::string& name, int64_t pid);
  BizResult<int64_t> AddLiterature(Workspace& ws, const LiteratureInput& in, const ObjectStore& objects);
  BizResult<std::vector<const Literature*>> LiteraturesIn(const Workspace& ws, int64_t folder_id) const;
  BizResult<> ReplaceAttachment(Workspace& ws, int64_t literature_id, const FileFields& file,
                                const ObjectStore& objects);
  BizResult<int64_t> AddTag(Workspace& ws, const std::string& name);
  BizResult<> SetTag(Workspace& ws, int64_t literature_id, int64_t tag_id);
  BizResult<> SupplementMetaData(Workspace& ws, int64_t literature_id);
  BizResult<PrecheckAnswer> Precheck(const Workspace& ws, int64_t file_count, int64_t total_bytes) const;
  QuotaView Quota(const Workspace& ws) const;

  // Changes made by someone else.
  Result<> DeleteLiterature(int64_t workspace_id, int64_t literature_id);
  Result<> DeleteFolder(int64_t workspace_id, int64_t folder_id);
  Result<> MoveLiterature(int64_t workspace_id, int64_t literature_id, int64_t folder_id);
  Result<> SelectWorkspace(std::string_view username, int64_t workspace_id);

  static const FolderNode* FindFolder(const Workspace& ws, int64_t id);
  static Literature* FindLiterature(Workspace& ws, int64_t id);

 private:
  int64_t NextId(int64_t wanted);
  BizResult<> CheckFile(const FileFields& file, const ObjectStore& objects) const;
  static int64_t NextSort(const Workspace& ws, int64_t parent);
  // Appends to the lists and keeps the index.
  static void PushFolder(Workspace& ws, FolderNode node);
  static void PushLiterature(Workspace& ws, Literature lit);
  static void PushTag(Workspace& ws, Tag tag);
  // Builds the index anew from the lists.
  static void Reindex(Workspace& ws);

  int64_t next_id_ = 10001;
  std::map<int64_t, Workspace> workspaces_;
  std::vector<Account> accounts_;
};

}  // namespace qb::fakecloud
