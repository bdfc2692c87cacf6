/*
 * Keeps request records in memory in the order they were added. Numbering and appending happen
 * under one lock, so seq order and list order agree. Readers hold the lock for the whole scan and
 * return copies, which stay usable after a later Add or Clear.
 */
#include "fakecloud/journal.h"

#include <map>

namespace qb::fakecloud {

void Journal::Add(JournalEntry entry) {
  std::lock_guard lock(mu_);
  entry.seq = next_seq_++;
  entries_.push_back(std::move(entry));
}

std::vector<JournalEntry> Journal::Entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

size_t Journal::Count(std::string_view route) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const JournalEntry& e : entries_) n += e.route == route ? 1 : 0;
  return n;
}

std::vector<std::string> Journal::Bodies(std::string_view route) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> bodies;
  for (const JournalEntry& e : entries_) {
    if (e.route == route) bodies.push_back(e.body);
  }
  return bodies;
}

void Journal::Clear() {
  std::lock_guard lock(mu_);
  // The counter is left alone: after three entries and a Clear, the next entry gets seq 4, so
  // numbers are not reused.
  entries_.clear();
}

json::Json Journal::ToJson() const {
  std::lock_guard lock(mu_);
  json::Json list = json::Json::array();
  for (const JournalEntry& e : entries_) {
    list.push_back({{"seq", e.seq},
                    {"route", e.route},
                    {"method", e.method},
                    {"path", e.path},
                    {"status", e.status},
                    {"body", e.body},
                    {"accept_language", e.accept_language},
                    {"fault", e.fault}});
  }
  return list;
}

}  // namespace qb::fakecloud
