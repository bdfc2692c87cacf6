// The snapshot channel of the Zotero source: a library session over a private copy of
// Zotero's database, for when Zotero's local API does not answer.
//
// Zotero's own files are only read while they are copied; the copy lives in an owner-only
// temporary folder, is opened read-only and query-only, and is deleted when the session closes.
// The session sees the library as it was at the copy.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "datasource/session.h"
#include "datasource/zotero/library_identity.h"
#include "datasource/zotero/snapshot_hold.h"
#include "sqlite/sqlite.h"

namespace qb::datasource::zotero {

class SnapshotReader;

class SnapshotLibrary final : public LibrarySession {
 public:
  // Closes the session when the owner did not.
  ~SnapshotLibrary() override;
  SnapshotLibrary(const SnapshotLibrary&) = delete;
  SnapshotLibrary& operator=(const SnapshotLibrary&) = delete;

  // Closes the database, then deletes the temporary folder whatever the close gave. Gives the
  // close's error, else "zotero: remove snapshot directory failed: %w". Later calls do nothing.
  Result<> Close() override;
  Result<std::vector<Collection>> Collections(const Context& ctx) override;
  // The server id the library keeps, else the FolderInstance of its data directory's real path
  // (see IdentifyLibrary).
  std::string Instance() const override;
  std::vector<std::string> FormerInstances() const override;
  std::string_view Channel() const override { return channel::kSnapshot; }
  Result<ItemPage> Items(const Context& ctx, int64_t since, int start, int limit) override;
  // Opens the file at `ref.path` (the key is not used). Errors: "zotero: snapshot attachment
  // missing local path", "zotero: open attachment failed: %w", "zotero: attachment stat failed: %w".
  Result<OpenedAttachment> OpenAttachment(const Context& ctx, const AttachmentRef& ref) override;

  // The Zotero data directory that was copied, made absolute against the working directory
  // when the session opened; stored files are read under it.
  const std::string& zotero_dir() const { return src_dir_; }
  // The temporary folder holding the copy.
  const std::string& temp_dir() const { return tmp_dir_; }

 private:
  friend Result<std::unique_ptr<SnapshotLibrary>> OpenSnapshot(const std::string& data_dir);
  SnapshotLibrary(sqlite::Db db, std::string tmp_dir, SnapshotHold hold, std::string src_dir);

  sqlite::Db db_;
  std::unique_ptr<SnapshotReader> reader_;
  std::string tmp_dir_;
  SnapshotHold hold_;  // marks the folder in use until the session closes
  std::string src_dir_;
  LibraryIdentity identity_;
  bool closed_ = false;
};

// Carried by the error of a database file that is a symbolic link to nothing: the folder holds
// the library's file, but the file the link points to is gone. `target` is the link's own
// text, taken against the link's folder when it is relative.
struct DanglingDatabaseLink {
  std::string link;
  std::string target;
};

// Copies "<data_dir>/zotero.sqlite" (with its "-wal" or "-journal" file when present) into a
// new temporary folder, held for the session (snapshot_hold.h), and opens the copy. A relative
// `data_dir` is taken against the working directory now, once. A failed opening leaves no
// folder behind.
// Errors: "zotero: snapshot source not found: %w" (carrying ErrNotExist() for a missing file;
// for a link to nothing, "<link> is a symbolic link to <target>, which leads to no file",
// carrying DanglingDatabaseLink and not ErrNotExist()),
// the copy errors of CopyDatabaseFiles, "zotero: create temporary snapshot directory failed: %w",
// "zotero: open snapshot failed: %w" (also for a file that is not a Zotero database).
Result<std::unique_ptr<SnapshotLibrary>> OpenSnapshot(const std::string& data_dir);

}  // namespace qb::datasource::zotero
