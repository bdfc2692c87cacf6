// The objects of the fake's bucket and the index of stored files by type and digest, which
// answers the attachment-exists question. Not thread-safe: the caller holds the state lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qb::fakecloud {

struct StoredObject {
  int64_t id = 0;
  std::string key;
  std::string content;
  std::string content_type;
  std::string md5_hex;
  bool is_public = false;
};

// Lower-case extension of an object key without its dot ("pdf"), or "" when the last path
// element has no dot.
std::string KeySuffix(std::string_view key);

class ObjectStore {
 public:
  // Stores (or replaces) an object and indexes it by suffix and digest; an earlier object with
  // the same suffix and digest keeps the index entry.
  const StoredObject& Put(std::string key, std::string content, std::string content_type, bool is_public);
  const StoredObject* Find(std::string_view key) const;
  // The stored object holding a file of this suffix and digest, or nullptr.
  const StoredObject* FindByDigest(std::string_view suffix, std::string_view md5_hex) const;
  const std::map<std::string, StoredObject, std::less<>>& All() const { return objects_; }

 private:
  int64_t next_id_ = 70001;
  std::map<std::string, StoredObject, std::less<>> objects_;
  std::map<std::string, std::string, std::less<>> by_digest_;  // suffix + "/" + md5 -> key
};

}  // namespace qb::fakecloud
