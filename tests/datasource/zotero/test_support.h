// Helpers shared by the Zotero source's tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "datasource/canonical.h"
#include "datasource/session.h"
#include "logging/logger.h"
#include "zotero_fixture/zotero_fixture.h"

#define QB_CONCAT_INNER(a, b) a##b
#define QB_CONCAT(a, b) QB_CONCAT_INNER(a, b)

// Asserts that a Result holds a value, printing the error's text otherwise.
#define ASSERT_OK(expr)                                                  \
  do {                                                                   \
    auto qb_result_ = (expr);                                            \
    ASSERT_TRUE(qb_result_.has_value()) << #expr << ": " << qb_result_.error().Text(); \
  } while (0)

// Declares `lhs` from a Result that must hold a value.
#define ASSERT_OK_AND_ASSIGN(lhs, expr)                                                           \
  auto QB_CONCAT(qb_result_, __LINE__) = (expr);                                                  \
  ASSERT_TRUE(QB_CONCAT(qb_result_, __LINE__).has_value())                                        \
      << #expr << ": " << QB_CONCAT(qb_result_, __LINE__).error().Text();                         \
  auto lhs = std::move(*QB_CONCAT(qb_result_, __LINE__))

namespace qb::zotero_fixture {
inline void PrintTo(Schema schema, std::ostream* os) { *os << "Zotero " << SchemaVersion(schema); }
// Names the instantiations of tests run on both Zotero schemas.
inline std::string SchemaTestName(const ::testing::TestParamInfo<Schema>& info) {
  return info.param == Schema::kZotero7 ? "Zotero7" : "Zotero10";
}
}  // namespace qb::zotero_fixture

namespace qb::datasource {

// Readable failure messages for the canonical records.
inline void PrintTo(const Attachment& a, std::ostream* os) {
  *os << "{" << a.key << " " << a.file_name << " ref=" << a.ref << " size=" << a.size << " " << a.content_type;
  if (a.mod_time != 0) *os << " time=" << a.mod_time;
  *os << "}";
}
inline void PrintTo(const Creator& c, std::ostream* os) { *os << "{" << c.name << " (" << c.creator_type << ")}"; }
inline void PrintTo(const Collection& c, std::ostream* os) {
  *os << "{" << c.key << " " << c.name << " parent=" << c.parent_key << " v" << c.version << "}";
}
inline void PrintTo(const Item& item, std::ostream* os) {
  *os << "\n{key=" << item.source_key << " type=" << item.item_type << " title=" << item.title
      << " abstract=" << item.abstract << " v" << item.version << "\n fields:";
  for (const auto& [k, v] : item.fields) *os << " " << k << "=" << v;
  *os << "\n creators:";
  for (const auto& c : item.creators) PrintTo(c, os);
  *os << "\n tags:";
  for (const auto& t : item.tags) *os << " " << t;
  *os << "\n collections:";
  for (const auto& k : item.collection_keys) *os << " " << k;
  *os << "\n attachments:";
  for (const auto& a : item.attachments) PrintTo(a, os);
  *os << "}";
}

// Everything a session gives for `since`, read page by page the way the engine does; each
// page's facts are kept for checks.
struct ReadResult {
  std::vector<Item> items;
  std::vector<ItemPage> pages;  // without their items
  int64_t position = 0;         // the larger of `since` and every page's next_version
};

inline Result<ReadResult> ReadAll(LibrarySession& session, int64_t since, int limit) {
  ReadResult out;
  out.position = since;
  int start = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    auto page = session.Items(Context::Background(), since, start, limit);
    if (!page) return Fail(page.error());
    int advance = page->fetched > 0 ? page->fetched : static_cast<int>(page->items.size());
    out.position = std::max(out.position, page->next_version);
    for (auto& item : page->items) out.items.push_back(std::move(item));
    page->items.clear();
    bool more = page->has_more;
    out.pages.push_back(std::move(*page));
    if (!more || advance == 0) return out;
    start += advance;
  }
  return Fail(Error("paging never ended"));
}

// The records logged so far, each from its level on (without its time).
inline std::vector<std::string> Records(const logging::CaptureLog& log) {
  std::vector<std::string> records;
  for (const std::string& line : log.Lines()) {
    size_t at = line.find("level=");
    records.push_back(at == std::string::npos ? line : line.substr(at));
  }
  return records;
}

inline std::vector<std::string> Keys(const std::vector<Item>& items) {
  std::vector<std::string> keys;
  for (const auto& item : items) keys.push_back(item.source_key);
  return keys;
}

}  // namespace qb::datasource
