// The statements a snapshot session runs against Zotero's database.
#pragma once

#include <string>

namespace qb::datasource::zotero {

// What differs between Zotero databases that the statements depend on.
struct SnapshotSchema {
  bool has_deleted_items = false;        // table deletedItems (the trash of items)
  bool has_deleted_collections = false;  // table deletedCollections (the trash of collections)
};

// One page of My Library's items that are read as items: every regular item, and attachments
// without a parent; notes, annotations, child attachments and trashed items are left out.
// An item's version is the highest of its own and its live child attachments' versions, since
// adding a file to an item never raises the item's own version. Rows come ordered by that
// version, then row id.
// Parameters: ?1 library id, ?2 since (only when `with_since`), ?3 limit (-1: none), ?4 offset.
// Columns: itemID, key, typeName, version.
std::string ItemsPageSql(const SnapshotSchema& schema, bool with_since);

// The live collections of a library: those neither trashed nor inside a trashed collection.
// Parameter ?1 library id. Columns: collectionID, key, collectionName, parent key (NULL at the
// top). Ordered by collectionID.
std::string LiveCollectionsSql(const SnapshotSchema& schema);

// The item's title, abstract, date, url and publication title, each under its base field name
// when the item's type stores it under a field of its own (a case's caseName is its title).
// Parameter ?1 itemID. Columns: fieldName, base fieldName (NULL when none), value.
std::string FieldsSql();

// Parameter ?1 itemID. Columns: creatorType, firstName, lastName, fieldMode; in Zotero's order.
std::string CreatorsSql();

// Parameter ?1 itemID. Column: tag name.
std::string TagsSql();

// Parameter ?1 itemID. Column: collectionID, ascending.
std::string CollectionIdsSql();

// The live attachment rows of a parent item (`by_parent`) or of an attachment item itself.
// Parameter ?1 itemID. Columns: key, linkMode, path, contentType; ordered by the date they were
// added, then key, so that a renamed file keeps its place.
std::string AttachmentsSql(const SnapshotSchema& schema, bool by_parent);

}  // namespace qb::datasource::zotero
