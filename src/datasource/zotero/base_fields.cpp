/*
 * Looks up the name under which an item type stores a base field by scanning one constant table
 * for the exact pair of type and base field. A pair the table lacks falls back to the base name,
 * so a missing row reads the wrong field instead of raising an error.
 */
#include "datasource/zotero/base_fields.h"

namespace qb::datasource::zotero {
namespace {

struct Mapping {
  std::string_view item_type;
  std::string_view base_field;
  std::string_view type_field;
};

// From Zotero's global schema (version 40); unchanged across the releases the reader supports.
constexpr Mapping kMappings[] = {
    {"case", "title", "caseName"},
    {"email", "title", "subject"},
    {"statute", "title", "nameOfAct"},
    {"case", "date", "dateDecided"},
    {"patent", "date", "issueDate"},
    {"statute", "date", "dateEnacted"},
    {"blogPost", "publicationTitle", "blogTitle"},
    {"bookSection", "publicationTitle", "bookTitle"},
    {"conferencePaper", "publicationTitle", "proceedingsTitle"},
    {"dictionaryEntry", "publicationTitle", "dictionaryTitle"},
    {"encyclopediaArticle", "publicationTitle", "encyclopediaTitle"},
    {"forumPost", "publicationTitle", "forumTitle"},
    {"presentation", "publicationTitle", "sessionTitle"},
    {"radioBroadcast", "publicationTitle", "programTitle"},
    {"tvBroadcast", "publicationTitle", "programTitle"},
    {"webpage", "publicationTitle", "websiteTitle"},
};

}  // namespace

std::string_view TypeFieldFor(std::string_view item_type, std::string_view base_field) {
  for (const Mapping& m : kMappings)
    if (m.item_type == item_type && m.base_field == base_field) return m.type_field;
  // A table hit views a literal that lives as long as the process, but this fallback views the
  // caller's own characters and is valid only as long as they are.
  return base_field;
}

}  // namespace qb::datasource::zotero
