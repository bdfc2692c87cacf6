/*
 * Keeps two maps in step: the objects by key, and a digest index whose values are keys into the
 * first map, so FindByDigest takes two lookups.
 */
#include "fakecloud/object_store.h"

#include "base/crypto.h"
#include "base/strings.h"

namespace qb::fakecloud {

// The path is cut at the last slash first, so a dot in a folder name does not count: "a.b/c" gives
// "" and "a.b/c.PDF" gives "pdf".
std::string KeySuffix(std::string_view key) {
  size_t slash = key.rfind('/');
  std::string_view last = slash == std::string_view::npos ? key : key.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return ToLowerASCII(last.substr(dot + 1));
}

const StoredObject& ObjectStore::Put(std::string key, std::string content, std::string content_type,
                                     bool is_public) {
  StoredObject& obj = objects_[key];
  // Id 0 marks an entry that operator[] has just made; a replaced object keeps its id.
  if (obj.id == 0) obj.id = next_id_++;
  if (!obj.md5_hex.empty()) {
    // The old content leaves the index when this key held it.
    auto old = by_digest_.find(KeySuffix(key) + "/" + obj.md5_hex);
    // Another key with the same content may own the entry; then it stays.
    if (old != by_digest_.end() && old->second == key) by_digest_.erase(old);
  }
  obj.key = key;
  obj.md5_hex = HexEncode(Md5(content));
  obj.content = std::move(content);
  obj.content_type = std::move(content_type);
  obj.is_public = is_public;
  by_digest_.try_emplace(KeySuffix(key) + "/" + obj.md5_hex, key);
  return obj;
}

const StoredObject* ObjectStore::Find(std::string_view key) const {
  auto it = objects_.find(key);
  return it == objects_.end() ? nullptr : &it->second;
}

const StoredObject* ObjectStore::FindByDigest(std::string_view suffix, std::string_view md5_hex) const {
  std::string index_key = std::string(suffix) + "/" + std::string(md5_hex);
  auto it = by_digest_.find(index_key);
  if (it == by_digest_.end()) return nullptr;
  return Find(it->second);
}

}  // namespace qb::fakecloud
