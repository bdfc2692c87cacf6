/*
 * Gathers the spellings of a data directory, hashes each into a folder key, and separates the key
 * in use from the former ones. A server id takes precedence as the key in use; otherwise it comes
 * from the resolved path. The order of the spellings carries through to the former keys.
 */
#include "datasource/zotero/library_identity.h"

#include <algorithm>
#include <filesystem>

#include "base/crypto.h"
#include "base/files.h"

namespace qb::datasource::zotero {
namespace {

void AddOnce(std::vector<std::string>& list, std::string value) {
  if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// The directory with links and dot elements resolved, or "" when it cannot be resolved.
std::string RealPath(const std::string& dir) {
  std::error_code ec;
  auto real = std::filesystem::canonical(dir, ec);
  return ec ? std::string() : real.string();
}

}  // namespace

std::string FolderInstance(std::string_view dir_text) { return "snapshot-" + HexEncode(Sha256(dir_text).substr(0, 8)); }

LibraryIdentity IdentifyLibrary(std::string_view server_id, std::string_view data_dir) {
  std::vector<std::string> spellings;
  std::string canonical;
  if (!data_dir.empty()) {
    AddOnce(spellings, std::string(data_dir));
    AddOnce(spellings, CleanPath(data_dir));
    auto absolute = AbsPath(data_dir);
    if (absolute) {
      AddOnce(spellings, *absolute);
      canonical = RealPath(*absolute);
      // A directory that cannot be resolved, such as one that does not exist, is known by its
      // absolute form instead.
      if (canonical.empty()) canonical = *absolute;
      AddOnce(spellings, canonical);
    }
    // The count is taken beforehand because the loop appends to the same list, and the element is
    // copied because appending may move the storage. "/d/Z/" adds "/d/Z"; for "/" the stripped
    // form is empty and AddOnce drops it.
    for (size_t i = 0, n = spellings.size(); i < n; ++i) {
      std::string slashed = spellings[i];
      while (!slashed.empty() && slashed.back() == '/') slashed.pop_back();
      AddOnce(spellings, slashed);
      AddOnce(spellings, slashed + "/");
    }
  }

  LibraryIdentity identity;
  // With neither a server id nor an absolute path the instance stays empty.
  identity.instance = !server_id.empty() ? std::string(server_id) : canonical.empty() ? std::string() : FolderInstance(canonical);
  for (const std::string& spelling : spellings) {
    std::string former = FolderInstance(spelling);
    if (former != identity.instance) AddOnce(identity.former, std::move(former));
  }
  return identity;
}

}  // namespace qb::datasource::zotero
