// Zotero's base fields as the local API shows them: an item type that stores a base field under
// a field of its own (a case's title is its "caseName", a book section's publication title its
// "bookTitle") shows it only under that own name.
#pragma once

#include <string_view>

namespace qb::datasource::zotero {

// The field under which `item_type` stores the base field `base_field`, or `base_field` itself
// when the type keeps it under the base name. Covers the base fields the reader uses: "title",
// "date" and "publicationTitle".
std::string_view TypeFieldFor(std::string_view item_type, std::string_view base_field);

}  // namespace qb::datasource::zotero
