// The journal of requests; thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakecloud/fault.h"

namespace qb::fakecloud {

class Journal {
 public:
  void Add(JournalEntry entry);
  std::vector<JournalEntry> Entries() const;
  size_t Count(std::string_view route) const;
  std::vector<std::string> Bodies(std::string_view route) const;
  void Clear();
  json::Json ToJson() const;

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mu_;
  // The number the next Add assigns, replacing whatever seq the caller's entry carried; guarded by
  // mu_.
  int64_t next_seq_ = 1;
  std::vector<JournalEntry> entries_;
};

}  // namespace qb::fakecloud
