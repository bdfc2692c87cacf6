/*
 * Builds SQL text and runs nothing. The statements that touch a trash table take the schema flags,
 * because SQLite refuses to prepare a statement naming a table that does not exist. The
 * page-detail statements share the kPageIds list, so one prepared statement serves pages of
 * different sizes, and they sort by owning item first so that a reader can hand rows out item by
 * item.
 */
#include "datasource/zotero/snapshot_sql.h"

namespace qb::datasource::zotero {
namespace {

// The itemIDs of the page, bound as a JSON array to ?1.
constexpr const char* kPageIds = "(SELECT value FROM json_each(?1))";

}  // namespace

// The inner SELECT computes version, and pending when asked, so that the outer WHERE and ORDER BY
// can use them by name. An item at version 10 with a live child attachment at 14 gets 14, and so
// is returned for a since of 12.
std::string ItemsPageSql(const SnapshotSchema& schema, bool with_since) {
  std::string live_child;
  std::string live_item;
  if (schema.has_deleted_items) {
    live_child = " AND ca.itemID NOT IN (SELECT itemID FROM deletedItems)";
    live_item = " AND i.itemID NOT IN (SELECT itemID FROM deletedItems)";
  }
  std::string pending;
  if (with_since) {
    pending =
        ", (i.synced = 0 OR EXISTS (SELECT 1 FROM itemAttachments ca "
        "JOIN items ci ON ci.itemID = ca.itemID "
        "WHERE ca.parentItemID = i.itemID AND ci.synced = 0" + live_child + ")) AS pending";
  }
  // IFNULL is needed because the subquery is NULL for an item without live child attachments, and
  // SQLite's two-argument MAX is NULL when either argument is. The ia.itemID test drops
  // attachments lacking an itemAttachments row, whose NULL parentItemID would otherwise pass for
  // parentless.
  std::string sql =
      "SELECT itemID, key, typeName, version FROM ("
      "SELECT i.itemID AS itemID, i.key AS key, it.typeName AS typeName, "
      "MAX(i.version, IFNULL((SELECT MAX(ci.version) FROM itemAttachments ca "
      "JOIN items ci ON ci.itemID = ca.itemID "
      "WHERE ca.parentItemID = i.itemID" + live_child + "), 0)) AS version" + pending + " "
      "FROM items i "
      "JOIN itemTypes it ON it.itemTypeID = i.itemTypeID "
      "LEFT JOIN itemAttachments ia ON ia.itemID = i.itemID "
      "WHERE i.libraryID = ?1 "
      "AND (it.typeName NOT IN ('attachment','note','annotation') "
      "OR (it.typeName = 'attachment' AND ia.itemID IS NOT NULL AND ia.parentItemID IS NULL))" + live_item +
      ")";
  if (with_since) sql += " WHERE version > ?2 OR pending";
  // The itemID tie-break fixes the order of rows with equal versions, so LIMIT and OFFSET cut
  // consistent pages. Limit and offset stay ?3 and ?4 even when ?2 is unused.
  sql += " ORDER BY version, itemID LIMIT ?3 OFFSET ?4";
  return sql;
}

std::string LiveCollectionsSql(const SnapshotSchema& schema) {
  std::string not_trashed;
  if (schema.has_deleted_collections)
    not_trashed = " AND c.collectionID NOT IN (SELECT collectionID FROM deletedCollections)";
  // The walk descends from live top collections through live ones, so the children of a trashed
  // collection are not reached even when they have no trash row themselves.
  return "WITH RECURSIVE live(collectionID) AS ("
         "SELECT c.collectionID FROM collections c "
         "WHERE c.libraryID = ?1 AND c.parentCollectionID IS NULL" + not_trashed +
         " UNION "
         "SELECT c.collectionID FROM collections c JOIN live l ON c.parentCollectionID = l.collectionID "
         "WHERE c.libraryID = ?1" + not_trashed +
         ") "
         "SELECT c.collectionID, c.key, c.collectionName, cp.key "
         "FROM collections c JOIN live USING (collectionID) "
         "LEFT JOIN collections cp ON cp.collectionID = c.parentCollectionID "
         "ORDER BY c.collectionID";
}

std::string PageFieldsSql() {
  return std::string("SELECT id.itemID, f.fieldName, bf.fieldName, idv.value "
                     "FROM itemData id "
                     "JOIN items i ON i.itemID = id.itemID "
                     "JOIN fields f ON f.fieldID = id.fieldID "
                     "JOIN itemDataValues idv ON idv.valueID = id.valueID "
                     "LEFT JOIN baseFieldMappings bm ON bm.itemTypeID = i.itemTypeID AND bm.fieldID = id.fieldID "
                     "LEFT JOIN fields bf ON bf.fieldID = bm.baseFieldID "
                     "WHERE id.itemID IN ") +
         kPageIds + " ORDER BY id.itemID";
}

std::string PageCreatorsSql() {
  return std::string("SELECT ic.itemID, ct.creatorType, c.firstName, c.lastName, c.fieldMode "
                     "FROM itemCreators ic "
                     "JOIN creatorTypes ct ON ct.creatorTypeID = ic.creatorTypeID "
                     "JOIN creators c ON c.creatorID = ic.creatorID "
                     "WHERE ic.itemID IN ") +
         kPageIds + " ORDER BY ic.itemID, ic.orderIndex";
}

std::string PageTagsSql() {
  return std::string("SELECT it.itemID, t.name FROM itemTags it "
                     "JOIN tags t ON t.tagID = it.tagID "
                     "WHERE it.itemID IN ") +
         kPageIds + " ORDER BY it.itemID, it.tagID";
}

std::string PageCollectionIdsSql() {
  return std::string("SELECT itemID, collectionID FROM collectionItems WHERE itemID IN ") + kPageIds +
         " ORDER BY itemID, collectionID";
}

std::string PageAttachmentsSql(const SnapshotSchema& schema) {
  std::string live = schema.has_deleted_items ? " AND ai.itemID NOT IN (SELECT itemID FROM deletedItems)" : "";
  std::string columns = "ai.key, ia.linkMode, ia.path, ia.contentType, ai.dateAdded FROM itemAttachments ia "
                        "JOIN items ai ON ai.itemID = ia.itemID ";
  // The branches cannot overlap: one needs a parentItemID from the page, the other a NULL one.
  // ORDER BY counts columns: 1 is the owning item, 6 dateAdded, 2 the key, so inserting a column
  // into the shared list shifts these numbers.
  return "SELECT ia.parentItemID, " + columns + "WHERE ia.parentItemID IN " + kPageIds + live +
         " UNION ALL "
         "SELECT ia.itemID, " + columns + "WHERE ia.itemID IN " + kPageIds + " AND ia.parentItemID IS NULL" + live +
         " ORDER BY 1, 6, 2";
}

}  // namespace qb::datasource::zotero
