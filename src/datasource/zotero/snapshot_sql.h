// The statements a snapshot session runs against Zotero's database.
#pragma once

#include <string>

namespace qb::datasource::zotero {

// What differs between Zotero databases that the statements depend on.
struct SnapshotSchema {
  bool has_deleted_items = false;        // table deletedItems (the trash of items)
  bool has_deleted_collections = false;  // table deletedCollections (the trash of collections)
};

// The rows of My Library that are read as items: every regular item, and attachments without
// a parent; notes, annotations, child attachments and trashed items are left out. An item's
// version is the highest of its own and its live child attachments' versions, since adding a
// file to an item never raises the item's own version. With `with_since`, only items of a
// version above ?2 are given, and those Zotero has not synced yet (the item or one of its live
// child attachments), whose version stays at what it was at the last sync. Rows come ordered
// by that version, then row id.
// Parameters: ?1 library id, ?2 since (only when `with_since`), ?3 limit (-1: none), ?4 offset.
// Columns: itemID, key, typeName, version.
std::string ItemsPageSql(const SnapshotSchema& schema, bool with_since);

// The live collections of a library: those neither trashed nor inside a trashed collection.
// Parameter ?1 library id. Columns: collectionID, key, collectionName, parent key (NULL at the
// top). Ordered by collectionID.
std::string LiveCollectionsSql(const SnapshotSchema& schema);

// The statements below read the details of a page of items at once. Their parameter ?1 is the
// page's itemIDs as a JSON array ("[12,7,30]"); their first column is the itemID a row belongs
// to, and rows of one item come together.

// The items' title, abstract, date, url and publication title, each also under its base field
// name when the item's type stores it under a field of its own (a case's caseName is its
// title). Columns: itemID, fieldName, base fieldName (NULL when none), value.
std::string PageFieldsSql();

// Columns: itemID, creatorType, firstName, lastName, fieldMode; in Zotero's order per item.
std::string PageCreatorsSql();

// Columns: itemID, tag name; by tag id per item.
std::string PageTagsSql();

// Columns: itemID, collectionID; ascending.
std::string PageCollectionIdsSql();

// The live attachment rows of the items: for a regular item its child attachments, for a
// parentless attachment its own row. Columns: itemID of the item they belong to, attachment
// key, linkMode, path, contentType; per item ordered by the date they were added, then key,
// so that a renamed file keeps its place.
std::string PageAttachmentsSql(const SnapshotSchema& schema);

}  // namespace qb::datasource::zotero
