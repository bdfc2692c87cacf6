/*
 * Picks a literature type in two independent steps: first from the item's own data through the
 * table, then, given a file name, by correcting that choice from the extension. The fallback flag
 * travels with the code, so a caller can tell a real match from a default.
 */
#include "mapping/type_table.h"

#include <array>
#include <utility>

#include "base/strings.h"
#include "mapping/text.h"

namespace qb::mapping {
namespace {

// The type of an item whose source names no type of its own.
constexpr std::array<std::pair<std::string_view, int64_t>, 5> kCanonicalCodes = {{
    {datasource::item_type::kBook, type_code::kBook},
    {datasource::item_type::kThesis, type_code::kThesis},
    {datasource::item_type::kJournal, type_code::kJournalArticle},
    {datasource::item_type::kWebpage, type_code::kWebPage},
    {datasource::item_type::kConference, type_code::kConferencePaper},
}};

}  // namespace

TypeChoice TypeTable::FolioType(const datasource::Item& item) const {
  const TypeChoice fallback{fallback_type, true};
  auto field = item.fields.find(datasource::field::kSourceItemType);
  if (field != item.fields.end() && !field->second.empty()) {
    auto entry = types.find(field->second);
    // A name the table lacks does not go on to the canonical type: an unlisted source type on a
    // "book" item still gives the fallback.
    if (entry == types.end() || entry->second < 0) return fallback;
    return {entry->second, false};
  }
  for (const auto& [canonical, code] : kCanonicalCodes) {
    if (item.item_type == canonical) return {code, false};
  }
  return fallback;
}

TypeChoice CorrectFolioType(TypeChoice choice, std::string_view attachment_file_name) {
  std::string ext = LowerExtension(TrimSpace(attachment_file_name));
  if (ext == ".ppt" || ext == ".pptx") return {type_code::kSlides, false};
  if (ext == ".epub") return {type_code::kBook, false};
  // Only a slides code is corrected here; a thesis with a ".pdf" stays 3.
  if ((ext == ".pdf" || ext == ".doc" || ext == ".docx") && choice.code == type_code::kSlides) {
    return {type_code::kJournalArticle, false};
  }
  return choice;
}

}  // namespace qb::mapping
