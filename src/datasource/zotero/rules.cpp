/*
 * Converts Zotero's type names, creator names, stored dates and attachment paths by pure text
 * rules, without touching the file system. Input that fits no rule gets a defined result: the
 * "other" type, the unchanged date or an empty path. A returned path therefore doesn't show that
 * the file exists.
 */
#include "datasource/zotero/rules.h"

#include "base/files.h"
#include "base/strings.h"

namespace qb::datasource::zotero {

ItemType ZoteroTypeToCanonical(std::string_view t) {
  if (t == "book" || t == "bookSection") return ItemType(item_type::kBook);
  if (t == "thesis") return ItemType(item_type::kThesis);
  if (t == "journalArticle") return ItemType(item_type::kJournal);
  if (t == "conferencePaper") return ItemType(item_type::kConference);
  if (t == "webpage" || t == "webpagePost") return ItemType(item_type::kWebpage);
  if (t == "note" || t == "annotation" || t == "attachment") return ItemType(item_type::kUnsyncable);
  return ItemType(item_type::kOther);
}

std::string CreatorName(std::string_view single_field, std::string_view last_name, std::string_view first_name) {
  if (!single_field.empty()) return std::string(single_field);
  // The blank is added even when a part is missing: "Smith" without a first name gives "Smith "
  // with a trailing blank.
  std::string name(last_name);
  name += ' ';
  name += first_name;
  return name;
}

std::string DateFromMultipart(std::string_view stored) {
  // "yyyy-mm-dd " followed by the text as the user typed it.
  static constexpr std::string_view kShape = "dddd-dd-dd ";
  if (stored.size() < kShape.size()) return std::string(stored);
  // Only digits and separators are checked, not ranges, because Zotero writes 00 for an unknown
  // month or day, as in "2019-06-00 June 2019".
  for (size_t i = 0; i < kShape.size(); ++i) {
    char c = stored[i];
    bool ok = kShape[i] == 'd' ? (c >= '0' && c <= '9') : c == kShape[i];
    if (!ok) return std::string(stored);
  }
  return std::string(stored.substr(kShape.size()));
}

namespace {

// A name that stays inside the folder it is joined to: relative, and never climbing out.
bool StaysInside(std::string_view relative) {
  if (relative.empty() || IsAbsPath(relative)) return false;
  // Cleaning first exposes hidden climbs: "a/../../b" becomes "../b" and is refused, while
  // "a/../b" becomes "b" and passes.
  std::string clean = CleanPath(relative);
  return clean != "." && clean != ".." && !HasPrefix(clean, "../");
}

}  // namespace

std::string SnapshotPathToLocal(std::string_view data_dir, std::string_view key, int64_t link_mode,
                                std::string_view stored_path) {
  switch (link_mode) {
    case kLinkImportedFile:
    case kLinkImportedUrl: {
      std::string_view name = stored_path;
      // 8 is the length of "storage:". With data directory /z and key K1, "storage:a.pdf" gives
      // /z/storage/K1/a.pdf.
      if (HasPrefix(name, "storage:")) name.remove_prefix(8);
      if (name.empty()) return {};
      // The key must be a single path element, whereas the name may contain subfolders as long as
      // it stays below the key's folder.
      if (key.find('/') != std::string_view::npos || !StaysInside(key) || !StaysInside(name)) return {};
      return JoinPath(data_dir, "storage", key, name);
    }
    case kLinkLinkedFile:
      if (HasPrefix(stored_path, "/")) return std::string(stored_path);
      return {};
    default:
      return {};
  }
}

}  // namespace qb::datasource::zotero
