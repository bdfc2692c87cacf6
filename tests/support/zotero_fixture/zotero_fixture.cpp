/*
 * Builds and edits Zotero data directories: a SQLite database made from Zotero's own schema
 * scripts, plus the attachment files beside it. Library::Create or Library::Open hands a FixtureDb
 * connection to a Library, and the add methods then turn specs into rows through it. Items,
 * attachments, notes and annotations all start in InsertItemRow, which settles the key and gives
 * the row id that the later inserts refer to. Parents and collections are looked up by key, so
 * they must be added before whatever names them. Close ends the connection, after which the
 * Library can add nothing more.
 */
#include "zotero_fixture/zotero_fixture.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <variant>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"

#ifndef QB_ZOTERO_SCHEMA_DIR
#define QB_ZOTERO_SCHEMA_DIR ""
#endif

namespace qb::zotero_fixture {

using Value = std::variant<std::nullptr_t, int64_t, std::string>;

namespace detail {

// One read-write connection with bound statements; every failure becomes an error naming the
// statement.
struct FixtureDb {
  // Owned here. SQLite sets it even when opening fails, so the destructor also cleans up after a
  // failed open.
  sqlite3* handle = nullptr;
  // Prepared statements by their text: a large library runs the same few statements many times.
  std::map<std::string, sqlite3_stmt*, std::less<>> statements;

  // Statements go before the connection: sqlite3_close_v2 keeps a connection alive in the
  // background for as long as one of its statements is not finalized.
  ~FixtureDb() {
    FinalizeAll();
    if (handle) sqlite3_close_v2(handle);
  }

  void FinalizeAll() {
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    statements.clear();
  }

  // Reads the connection's latest error, so it must be called before another SQLite call on the
  // same handle replaces that message.
  Error SqlError(std::string_view sql) const {
    return Error(Sprintf("zotero fixture: %s: %s", sqlite3_errmsg(handle), sql));
  }

  // Runs a whole script of statements separated by semicolons, without arguments and without the
  // statement cache. Any rows are dropped; use Run to read them.
  Result<> Exec(std::string_view sql) {
    // sqlite3_exec needs text that ends in a zero byte, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(handle, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      Error e(Sprintf("zotero fixture: %s", message ? message : sqlite3_errmsg(handle)));
      // The message belongs to SQLite's allocator and is released only after the Error has been
      // formatted from it. Freeing null does nothing.
      sqlite3_free(message);
      return Fail(e);
    }
    return {};
  }

  // Runs `sql` with `args`; gives the first column of each row as values.
  Result<std::vector<Value>> Run(std::string_view sql, std::initializer_list<Value> args = {}) {
    sqlite3_stmt* stmt = nullptr;
    // The map's transparent std::less<> lets a string_view be looked up without first building a
    // string.
    if (auto it = statements.find(sql); it != statements.end()) {
      stmt = it->second;
    } else {
      // With no tail pointer, only the first statement in the text is compiled and anything after
      // it is ignored, so scripts belong in Exec.
      if (sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return Fail(SqlError(sql));
      }
      statements.emplace(std::string(sql), stmt);
    }
    // Leaves the statement ready for its next use, however this run ends.
    struct Rewind {
      sqlite3_stmt* s;
      ~Rewind() {
        // A stepped statement that is not reset refuses new bindings and can hold its transaction
        // open. Clearing the bindings makes a parameter left unbound next time NULL instead of the
        // previous value. On a failed return the error text is built first, since this destructor
        // runs after the return value is made.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } rewind{stmt};
    // SQLite numbers parameters from 1. One argument too many fails in the bind call, while one
    // too few leaves that parameter NULL.
    int index = 1;
    for (const auto& arg : args) {
      int rc = SQLITE_OK;
      if (std::holds_alternative<int64_t>(arg)) rc = sqlite3_bind_int64(stmt, index, std::get<int64_t>(arg));
      else if (std::holds_alternative<std::string>(arg)) {
        const auto& s = std::get<std::string>(arg);
        // SQLITE_TRANSIENT makes SQLite copy the text, so the argument need not outlive the call.
        // The explicit size keeps zero bytes inside the text, and an empty string is bound as
        // empty text, not as NULL.
        rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else rc = sqlite3_bind_null(stmt, index);
      if (rc != SQLITE_OK) return Fail(SqlError(sql));
      ++index;
    }
    std::vector<Value> rows;
    while (true) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      // Constraint violations surface here, not at prepare, so this is where a duplicate or a
      // broken reference is reported.
      if (rc != SQLITE_ROW) return Fail(SqlError(sql));
      switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER: rows.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, 0))); break;
        case SQLITE_NULL: rows.emplace_back(nullptr); break;
        default: {
          // The text must be fetched before its size: sqlite3_column_text may convert the value,
          // and sqlite3_column_bytes then counts the converted form. Floats and blobs also take
          // this path and come back as strings.
          const unsigned char* t = sqlite3_column_text(stmt, 0);
          rows.emplace_back(std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt, 0))));
        }
      }
    }
    return rows;
  }

  // The integer in the first column of the first row, or nothing without a row.
  Result<std::optional<int64_t>> Int(std::string_view sql, std::initializer_list<Value> args = {}) {
    auto rows = Run(sql, args);
    if (!rows) return Fail(rows.error());
    // NULL or text in the first column also gives an empty optional, so callers check first for an
    // error and then for a missing value.
    if (rows->empty() || !std::holds_alternative<int64_t>(rows->front())) return std::optional<int64_t>();
    return std::optional<int64_t>(std::get<int64_t>(rows->front()));
  }

  // Gives the row id of the row just added. Use it only with a plain INSERT: one that ON CONFLICT
  // DO NOTHING skips leaves the id of some earlier insert, so SetFields and AddTags read their ids
  // back by value.
  Result<int64_t> Insert(std::string_view sql, std::initializer_list<Value> args) {
    if (auto r = Run(sql, args); !r) return Fail(r.error());
    return static_cast<int64_t>(sqlite3_last_insert_rowid(handle));
  }
};

}  // namespace detail

using detail::FixtureDb;

namespace {

Value Text(std::string_view s) { return std::string(s); }
// Lets an empty spec field mean "not set": the column gets NULL, and COALESCE in InsertItemRow can
// then fall back to the current time.
Value TextOrNull(const std::string& s) { return s.empty() ? Value(nullptr) : Value(s); }

// The number on the first line of a Zotero schema file ("-- 123").
int64_t FileSchemaNumber(const std::string& sql) {
  // In a text without a line break, find gives npos and substr takes all of it. A first line that
  // holds no number gives 0 instead of an error.
  size_t end = sql.find('\n');
  std::string_view first = std::string_view(sql).substr(0, end);
  if (HasPrefix(first, "--")) first.remove_prefix(2);
  auto n = Atoi(TrimSpace(first));
  return n ? *n : 0;
}

Result<std::string> ReadSchemaFile(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return Fail(Errorf("zotero fixture: read Zotero schema file %s: %w", path, text.error()));
  return text;
}

// Fills the type tables from Zotero's global schema the way a new database gets them: ids are
// assigned in the order the schema lists types, fields and creator types.
Result<> FillGlobalSchema(FixtureDb& db, const json::Json& schema) {
  const json::Json* types = json::Member(schema, "itemTypes");
  if (!types || !types->is_array()) return Fail(Error("zotero fixture: schema.json has no itemTypes"));
  // These maps span all item types, so a name shared by several types gets one row and one id. If
  // the first type lists a and b they become 1 and 2; a later type with b and c reuses 2 and makes
  // c 3.
  std::map<std::string, int64_t> field_ids, creator_ids;

  auto field_id = [&](const std::string& name) -> Result<int64_t> {
    if (auto it = field_ids.find(name); it != field_ids.end()) return it->second;
    // The map holds exactly the ids given out so far, so its size plus one is the next free id,
    // and numbering starts at 1.
    int64_t id = static_cast<int64_t>(field_ids.size()) + 1;
    if (auto r = db.Run("INSERT INTO fields (fieldID, fieldName, fieldFormatID) VALUES (?, ?, NULL)", {id, name}); !r)
      return Fail(r.error());
    // Built-in fields are listed in the combined table as well, under the same id and with custom
    // set to 0.
    if (auto r = db.Run("INSERT INTO fieldsCombined (fieldID, fieldName, label, fieldFormatID, custom) "
                        "VALUES (?, ?, NULL, NULL, 0)",
                        {id, name});
        !r)
      return Fail(r.error());
    field_ids.emplace(name, id);
    return id;
  };
  auto creator_id = [&](const std::string& name) -> Result<int64_t> {
    if (auto it = creator_ids.find(name); it != creator_ids.end()) return it->second;
    int64_t id = static_cast<int64_t>(creator_ids.size()) + 1;
    if (auto r = db.Run("INSERT INTO creatorTypes (creatorTypeID, creatorType) VALUES (?, ?)", {id, name}); !r)
      return Fail(r.error());
    creator_ids.emplace(name, id);
    return id;
  };

  int64_t type_id = 0;
  for (const auto& type : *types) {
    auto name = json::StringMember(type, "itemType");
    if (!name) return Fail(Error("zotero fixture: schema.json item type without a name"));
    ++type_id;
    if (auto r = db.Run("INSERT INTO itemTypes (itemTypeID, typeName, templateItemTypeID, display) VALUES (?, ?, NULL, 1)",
                        {type_id, *name});
        !r)
      return Fail(r.error());
    if (auto r = db.Run("INSERT INTO itemTypesCombined (itemTypeID, typeName, display, custom) VALUES (?, ?, 1, 0)",
                        {type_id, *name});
        !r)
      return Fail(r.error());
    // Position of the field within its type, starting at 0. An entry without a name is skipped
    // before the increment, so it leaves no gap.
    int64_t order = 0;
    if (const json::Json* fields = json::Member(type, "fields"); fields && fields->is_array()) {
      for (const auto& f : *fields) {
        auto field_name = json::StringMember(f, "field");
        if (!field_name) continue;
        auto fid = field_id(*field_name);
        if (!fid) return Fail(fid.error());
        for (const char* table : {"itemTypeFields", "itemTypeFieldsCombined"}) {
          if (auto r = db.Run(Sprintf("INSERT INTO %s (itemTypeID, fieldID, hide, orderIndex) VALUES (?, ?, NULL, ?)", table),
                              {type_id, *fid, order});
              !r)
            return Fail(r.error());
        }
        ++order;
        if (auto base = json::StringMember(f, "baseField")) {
          // The base field may not have been seen yet; it then takes the next id here, ahead of
          // the type's later fields. With x (base y) followed by z, the ids are x 1, y 2 and z 3.
          auto bid = field_id(*base);
          if (!bid) return Fail(bid.error());
          for (const char* table : {"baseFieldMappings", "baseFieldMappingsCombined"}) {
            if (auto r = db.Run(Sprintf("INSERT INTO %s (itemTypeID, baseFieldID, fieldID) VALUES (?, ?, ?)", table),
                                {type_id, *bid, *fid});
                !r)
              return Fail(r.error());
          }
        }
      }
    }
    if (const json::Json* creators = json::Member(type, "creatorTypes"); creators && creators->is_array()) {
      for (const auto& c : *creators) {
        auto creator_name = json::StringMember(c, "creatorType");
        if (!creator_name) continue;
        auto cid = creator_id(*creator_name);
        if (!cid) return Fail(cid.error());
        const json::Json* primary = json::Member(c, "primary");
        // A missing or non-boolean "primary" counts as not primary.
        int64_t is_primary = primary && primary->is_boolean() && primary->get<bool>() ? 1 : 0;
        if (auto r = db.Run("INSERT INTO itemTypeCreatorTypes (itemTypeID, creatorTypeID, primaryField) VALUES (?, ?, ?)",
                            {type_id, *cid, is_primary});
            !r)
          return Fail(r.error());
      }
    }
  }
  return {};
}

// Writes an attachment file; test data needs no flush to disk, and large libraries write
// tens of thousands of files.
Result<> WriteFileWithDirs(const std::string& path, std::string_view content) {
  if (auto r = MakeDirs(DirName(path)); !r) return r;
  // O_TRUNC replaces the content of an existing file, and empty content still leaves an empty
  // file, because the loop below is then skipped.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(MakePathError("open", path, errno));
  while (!content.empty()) {
    // write may take fewer bytes than offered, so the loop drops what was written and offers the
    // rest. A call interrupted by a signal is simply repeated.
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return Fail(MakePathError("write", path, err));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return Fail(MakePathError("close", path, errno));
  return {};
}

}  // namespace

// Corrupts texts made of one repeated character. SQLite spreads a long text over overflow pages:
// four bytes with the number of the next page, then content. Pages filled wholly with `fill` have
// that number overwritten, which breaks the chain while the rest of the database stays as it was.
// Only the main file is read, so text still in a -wal file is not found. Gives the number of pages
// changed, which is 0 if none matched.
Result<int> DamageLongTexts(const std::string& db_path, char fill) {
  auto bytes = ReadFile(db_path);
  if (!bytes) return Fail(bytes.error());
  std::string& file = *bytes;
  // A SQLite database begins with a 100-byte header; anything shorter cannot be one.
  if (file.size() < 100) return Fail(Error("zotero fixture: " + db_path + " is not a database"));
  // The page size, big-endian at offset 16 (1 stands for 65536).
  size_t page_size = (static_cast<unsigned char>(file[16]) << 8) | static_cast<unsigned char>(file[17]);
  if (page_size == 1) page_size = 65536;
  int damaged = 0;
  // Starts at the second page, since the first holds the header, and stops at the last whole page.
  // With 4096-byte pages, a file of 12288 bytes is checked at offsets 4096 and 8192.
  for (size_t page = page_size; page + page_size <= file.size(); page += page_size) {
    std::string_view content(file.data() + page + 4, page_size - 4);
    // One other byte is enough to spare a page. The last page of a text is therefore spared too,
    // unless the text happens to fill it.
    if (content.find_first_not_of(fill) != std::string_view::npos) continue;
    // The next-page number becomes 0xffffffff, far beyond the end of the file, so SQLite cannot
    // follow the chain past this page.
    for (size_t i = 0; i < 4; ++i) file[page + i] = '\xff';
    ++damaged;
  }
  if (auto r = WriteFileWithDirs(db_path, file); !r) return Fail(r.error());
  return damaged;
}

// The result is also part of a folder name: Create reads userdata.sql from "zotero-" plus this
// text, for example zotero-7.0.32. A new Schema value needs its own case here, or it is treated as
// 10.0.0.
std::string_view SchemaVersion(Schema schema) { return schema == Schema::kZotero7 ? "7.0.32" : "10.0.0"; }

Result<std::string> SchemaDir() {
  std::string dir = QB_ZOTERO_SCHEMA_DIR;
  // The path is fixed when the program is built but checked on each call, so a folder moved later
  // gives this error until a rebuild names the new place.
  if (dir.empty() || !IsDirectory(dir))
    return Fail(Error(Sprintf("zotero fixture: Zotero's schema folder %q was not found; it must hold "
                              "zotero-7.0.32/, zotero-10.0.0/ and global-schema-v40/. The build looks for it "
                              "beside the checkout (../shared/zotero-schema); name another with the CMake setting "
                              "QB_ZOTERO_SCHEMA_DIR (cmake -S . -B <build> -DQB_ZOTERO_SCHEMA_DIR=/path/to/zotero-schema) "
                              "and build again",
                              dir)));
  return dir;
}

// Zotero keeps a date as a sortable part followed by the text the user typed. "2021-05-00" and
// "May 2021" give "2021-05-00 May 2021". Neither part is checked.
std::string MultipartDate(std::string_view sql_date, std::string_view text) {
  return std::string(sql_date) + " " + std::string(text);
}

// Takes the last name first, while Creator holds the first name first, hence the swap in the
// initializer.
Creator Person(std::string last_name, std::string first_name, std::string type) {
  return Creator{std::move(first_name), std::move(last_name), false, std::move(type)};
}

// For names that do not split, such as an institution: the whole name goes into the last name and
// the first name stays empty.
Creator OneField(std::string name, std::string type) { return Creator{"", std::move(name), true, std::move(type)}; }

Library::Library(std::string data_dir, Schema schema, std::unique_ptr<FixtureDb> db)
    : data_dir_(std::move(data_dir)), schema_(schema), db_(std::move(db)) {}

// A destructor cannot report a failed close, so the result is dropped; tests that care call Close
// themselves. After such a call this one finds no connection and does nothing.
Library::~Library() { (void)Close(); }

std::string Library::db_path() const { return JoinPath(data_dir_, "zotero.sqlite"); }

// Each stored attachment has a folder named after its key, so two attachments may use the same
// file name.
std::string Library::StoragePath(std::string_view key, std::string_view file_name) const {
  return JoinPath(data_dir_, "storage", key, file_name);
}

// Makes a new database in a single transaction and returns it ready for the add methods. If a step
// fails after the file was opened, the connection closes and SQLite rolls back, but the file
// itself can remain, so another attempt needs a fresh directory.
Result<std::unique_ptr<Library>> Library::Create(const std::string& data_dir, Schema schema) {
  auto dir = SchemaDir();
  if (!dir) return Fail(dir.error());
  std::string release = JoinPath(*dir, "zotero-" + std::string(SchemaVersion(schema)));
  std::string base = JoinPath(*dir, "zotero-7.0.32");  // system.sql and triggers.sql are shared
  auto system_sql = ReadSchemaFile(JoinPath(base, "system.sql"));
  if (!system_sql) return Fail(system_sql.error());
  auto userdata_sql = ReadSchemaFile(JoinPath(release, "userdata.sql"));
  if (!userdata_sql) return Fail(userdata_sql.error());
  auto triggers_sql = ReadSchemaFile(JoinPath(base, "triggers.sql"));
  if (!triggers_sql) return Fail(triggers_sql.error());
  auto schema_json_text = ReadSchemaFile(JoinPath(*dir, "global-schema-v40", "schema.json"));
  if (!schema_json_text) return Fail(schema_json_text.error());
  auto schema_json = json::Parse(*schema_json_text);
  if (!schema_json) return Fail(Errorf("zotero fixture: parse schema.json: %w", schema_json.error()));

  // Nothing in data_dir is touched until every schema file has been read and parsed, so a wrong
  // schema folder leaves no trace there.
  if (auto r = MakeDirs(data_dir); !r) return Fail(r.error());
  std::string path = JoinPath(data_dir, "zotero.sqlite");
  // Opening with SQLITE_OPEN_CREATE would accept an existing database, and the scripts would then
  // run against someone's data.
  if (PathExists(path)) return Fail(Error("zotero fixture: " + path + " already exists"));

  auto db = std::make_unique<FixtureDb>();
  if (sqlite3_open_v2(path.c_str(), &db->handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return Fail(Error("zotero fixture: open " + path + ": " + sqlite3_errmsg(db->handle)));

  // Zotero 10 writes through a write-ahead log, earlier releases through a rollback journal.
  bool wal = schema == Schema::kZotero10;
  // With automatic checkpoints off, changes stay in the -wal file until Checkpoint or Close moves
  // them, so tests decide what the main file contains.
  std::string setup = wal ? "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;" : "PRAGMA journal_mode = DELETE;";
  setup += " PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF;";
  // Must run before BEGIN: SQLite ignores foreign_keys inside a transaction and refuses to switch
  // to or from WAL there.
  if (auto r = db->Exec(setup); !r) return Fail(r.error());

  if (auto r = db->Exec("BEGIN"); !r) return Fail(r.error());
  // The order matters: a trigger can only be created on a table that exists, and FillGlobalSchema
  // needs the type tables from these scripts.
  for (const std::string* sql : {&*system_sql, &*userdata_sql, &*triggers_sql})
    if (auto r = db->Exec(*sql); !r) return Fail(r.error());
  if (auto r = FillGlobalSchema(*db, *schema_json); !r) return Fail(r.error());
  auto global_version = json::LenientInt(*schema_json, "version");
  const std::pair<const char*, int64_t> versions[] = {
      {"system", FileSchemaNumber(*system_sql)},
      {"userdata", FileSchemaNumber(*userdata_sql)},
      {"triggers", FileSchemaNumber(*triggers_sql)},
      {"globalSchema", global_version ? *global_version : 0},
  };
  for (const auto& [name, number] : versions)
    if (auto r = db->Run("INSERT INTO version (schema, version) VALUES (?, ?)", {Text(name), number}); !r)
      return Fail(r.error());
  // The user's own library always has id 1 here; AddGroupLibrary and AddFeedLibrary let SQLite
  // choose the next ids.
  if (auto r = db->Run("INSERT INTO libraries (libraryID, type, editable, filesEditable) VALUES (1, 'user', 1, 1)"); !r)
    return Fail(r.error());
  if (auto r = db->Exec("COMMIT"); !r) return Fail(r.error());

  std::unique_ptr<Library> library(new Library(data_dir, schema, std::move(db)));
  // Moves the schema into the main file, so a -wal file seen later holds only what the test added.
  // It has to follow COMMIT, because SQLite cannot checkpoint inside a write transaction.
  if (auto r = library->Checkpoint(); !r) return Fail(r.error());
  return library;
}

// Continues with an existing database. The caller must pass the release the database was made for:
// it is not read from the version table, and it decides the journal mode and whether Checkpoint
// does anything.
Result<std::unique_ptr<Library>> Library::Open(const std::string& data_dir, Schema schema) {
  std::string path = JoinPath(data_dir, "zotero.sqlite");
  if (!PathExists(path)) return Fail(Error("zotero fixture: " + path + " does not exist"));
  auto db = std::make_unique<FixtureDb>();
  // Without SQLITE_OPEN_CREATE, a file that vanishes after the check above gives an error instead
  // of an empty database.
  if (sqlite3_open_v2(path.c_str(), &db->handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return Fail(Error("zotero fixture: open " + path + ": " + sqlite3_errmsg(db->handle)));
  std::string setup = schema == Schema::kZotero10 ? "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                                  : "PRAGMA journal_mode = DELETE;";
  setup += " PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF;";
  if (auto r = db->Exec(setup); !r) return Fail(r.error());
  // Every key made so far came from one counter; its next value lies at most this far on.
  auto made = db->Int("SELECT (SELECT COUNT(*) FROM items) + (SELECT COUNT(*) FROM collections)");
  if (!made) return Fail(made.error());
  std::unique_ptr<Library> library(new Library(data_dir, schema, std::move(db)));
  // Keys chosen by tests are counted as well, so some values may be skipped, which is harmless.
  // With three items and one collection, one of them under its own key, values 0 to 2 are used and
  // the counter resumes at 4.
  library->next_key_ = made->value_or(0);
  return library;
}

// Writes the counter as seven base-33 digits after the "Z", lowest digit last. Value 0 gives
// Z2222222, 1 gives Z2222223 and 33 gives Z2222232. The result depends only on the counter, so the
// same calls in the same order give the same keys in every run.
std::string Library::NewKey() {
  static constexpr std::string_view kAlphabet = "23456789ABCDEFGHIJKLMNPQRSTUVWXYZ";
  // Generated keys start with "Z" so that keys a test picks (any other first letter) never collide.
  uint64_t n = static_cast<uint64_t>(next_key_++);
  std::string key(8, '2');
  key[0] = 'Z';
  for (int i = 7; i >= 1; --i) {
    key[static_cast<size_t>(i)] = kAlphabet[n % kAlphabet.size()];
    n /= kAlphabet.size();
  }
  return key;
}

// A key is looked up together with its library, so the same key may exist in two libraries. No
// match is an error here, which saves callers from handling an empty result.
Result<int64_t> Library::ItemId(const std::string& key, int64_t library) {
  auto id = db_->Int("SELECT itemID FROM items WHERE libraryID = ? AND key = ?", {library, key});
  if (!id) return Fail(id.error());
  if (!*id) return Fail(Error(Sprintf("zotero fixture: no item %s in library %d", key, library)));
  return **id;
}

Result<int64_t> Library::CollectionId(const std::string& key, int64_t library) {
  auto id = db_->Int("SELECT collectionID FROM collections WHERE libraryID = ? AND key = ?", {library, key});
  if (!id) return Fail(id.error());
  if (!*id) return Fail(Error(Sprintf("zotero fixture: no collection %s in library %d", key, library)));
  return **id;
}

Result<std::string> Library::AddCollection(const CollectionSpec& desc) {
  std::string key = desc.key.empty() ? NewKey() : desc.key;
  Value parent = nullptr;
  // The parent must already exist in the same library, so nested collections are added from the
  // outside in. Without a parent the column stays NULL and the collection is top-level.
  if (!desc.parent.empty()) {
    auto id = CollectionId(desc.parent, desc.library);
    if (!id) return Fail(id.error());
    parent = *id;
  }
  if (auto r = db_->Insert("INSERT INTO collections (collectionName, parentCollectionID, libraryID, key, version) "
                           "VALUES (?, ?, ?, ?, ?)",
                           {desc.name, parent, desc.library, key, desc.version});
      !r)
    return Fail(r.error());
  return key;
}

// Adds the row that every kind of item needs and returns its id. `key` works both ways: a key
// given by the caller is kept, and an empty one is replaced by a generated key that the caller
// then returns or builds a path from. Library and type are checked first, so a bad spec uses up no
// key.
Result<int64_t> Library::InsertItemRow(std::string_view type, int64_t library, std::string& key, int64_t version,
                                       const std::string& date_added) {
  auto library_type = db_->Run("SELECT type FROM libraries WHERE libraryID = ?", {library});
  if (!library_type) return Fail(library_type.error());
  if (library_type->empty()) return Fail(Error(Sprintf("zotero fixture: no library %d", library)));
  auto type_id = db_->Int("SELECT itemTypeID FROM itemTypes WHERE typeName = ?", {Text(type)});
  if (!type_id) return Fail(type_id.error());
  if (!*type_id) return Fail(Error(Sprintf("zotero fixture: unknown item type %q", type)));
  if (key.empty()) key = NewKey();
  // A version comes from a sync, which marks the item synced; an item never synced has none.
  auto item_id = db_->Insert("INSERT INTO items (itemTypeID, libraryID, key, version, synced, dateAdded) "
                             "VALUES (?, ?, ?, ?, ?, COALESCE(?, CURRENT_TIMESTAMP))",
                             {**type_id, library, key, version, int64_t{version > 0}, TextOrNull(date_added)});
  if (!item_id) return Fail(item_id.error());
  // The library's kind decides which extra row the item needs; items in the user library need
  // none.
  const auto& kind = std::get<std::string>(library_type->front());
  if (kind == "feed") {
    // Deriving the guid from the key keeps it different for each item of a feed, for example
    // urn:fixture:Z2222222.
    if (auto r = db_->Run("INSERT INTO feedItems (itemID, guid) VALUES (?, ?)", {*item_id, "urn:fixture:" + key}); !r)
      return Fail(r.error());
  } else if (kind == "group") {
    if (auto r = db_->Run("INSERT INTO groupItems (itemID) VALUES (?)", {*item_id}); !r) return Fail(r.error());
  }
  return *item_id;
}

// Stores each value once in itemDataValues and links it by id, so two items with the same title
// share one value row.
Result<> Library::SetFields(int64_t item_id, std::string_view type,
                            const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields) {
    // The join accepts a field only if the schema lists it for this type, so a misspelt or
    // unsuitable field name fails here instead of leaving data Zotero would not have written.
    auto field_id = db_->Int("SELECT f.fieldID FROM fields f JOIN itemTypeFields itf ON itf.fieldID = f.fieldID "
                             "JOIN itemTypes it ON it.itemTypeID = itf.itemTypeID "
                             "WHERE f.fieldName = ? AND it.typeName = ?",
                             {name, Text(type)});
    if (!field_id) return Fail(field_id.error());
    if (!*field_id) return Fail(Error(Sprintf("zotero fixture: %q is not a field of %s", name, type)));
    // The value may be there already from another item. The insert then does nothing, and the
    // query below finds the id in either case.
    if (auto r = db_->Run("INSERT INTO itemDataValues (value) VALUES (?) ON CONFLICT (value) DO NOTHING", {value}); !r)
      return Fail(r.error());
    auto value_id = db_->Int("SELECT valueID FROM itemDataValues WHERE value = ?", {value});
    if (!value_id || !*value_id) return Fail(Error("zotero fixture: value not stored"));
    if (auto r = db_->Run("INSERT INTO itemData (itemID, fieldID, valueID) VALUES (?, ?, ?)", {item_id, **field_id, **value_id});
        !r)
      return Fail(r.error());
  }
  return {};
}

// Tags are shared by name in the same way as field values: the first use creates the row and later
// items only link to it.
Result<> Library::AddTags(int64_t item_id, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    if (auto r = db_->Run("INSERT INTO tags (name) VALUES (?) ON CONFLICT (name) DO NOTHING", {tag}); !r)
      return Fail(r.error());
    auto tag_id = db_->Int("SELECT tagID FROM tags WHERE name = ?", {tag});
    if (!tag_id || !*tag_id) return Fail(Error("zotero fixture: tag not stored"));
    if (auto r = db_->Run("INSERT INTO itemTags (itemID, tagID, type) VALUES (?, ?, 0)", {item_id, **tag_id}); !r)
      return Fail(r.error());
  }
  return {};
}

// Each collection must already exist in the item's own library. All links get orderIndex 0, so the
// order of `keys` is not recorded.
Result<> Library::AddToCollections(int64_t item_id, int64_t library, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    auto collection_id = CollectionId(key, library);
    if (!collection_id) return Fail(collection_id.error());
    if (auto r = db_->Run("INSERT INTO collectionItems (collectionID, itemID, orderIndex) VALUES (?, ?, 0)",
                          {*collection_id, item_id});
        !r)
      return Fail(r.error());
  }
  return {};
}

// Writes the item row first, because fields, creators, tags and collections all refer to its id.
// It opens no transaction: if a later step fails, the rows before it stay, unless the caller used
// Begin and then calls Rollback.
Result<std::string> Library::AddItem(const ItemSpec& desc) {
  // These types also need a row in a table of their own, which only their own methods write.
  if (desc.type == "attachment" || desc.type == "note" || desc.type == "annotation")
    return Fail(Error("zotero fixture: use AddAttachment, AddNote or AddAnnotation for " + desc.type));
  std::string key = desc.key;
  auto item_id = InsertItemRow(desc.type, desc.library, key, desc.version, desc.date_added);
  if (!item_id) return Fail(item_id.error());
  if (auto r = SetFields(*item_id, desc.type, desc.fields); !r) return Fail(r.error());

  int64_t order = 0;
  for (const auto& creator : desc.creators) {
    // Like fields, a creator type must be one the schema allows for this item type.
    auto type_id = db_->Int("SELECT ct.creatorTypeID FROM creatorTypes ct "
                            "JOIN itemTypeCreatorTypes itc ON itc.creatorTypeID = ct.creatorTypeID "
                            "JOIN itemTypes it ON it.itemTypeID = itc.itemTypeID "
                            "WHERE ct.creatorType = ? AND it.typeName = ?",
                            {creator.type, desc.type});
    if (!type_id) return Fail(type_id.error());
    if (!*type_id) return Fail(Error(Sprintf("zotero fixture: %q is not a creator type of %s", creator.type, desc.type)));
    int64_t mode = creator.single_field ? 1 : 0;
    // A one-field name ignores any first name in the spec. It is stored as empty text, not NULL,
    // because the lookup below compares with "=", which never matches NULL.
    const std::string first = creator.single_field ? std::string() : creator.first_name;
    auto creator_id = db_->Int("SELECT creatorID FROM creators WHERE firstName = ? AND lastName = ? AND fieldMode = ?",
                               {first, creator.last_name, mode});
    if (!creator_id) return Fail(creator_id.error());
    int64_t cid = 0;
    // The same name in the same mode is reused, so an author of several items has one row in
    // creators.
    if (*creator_id) {
      cid = **creator_id;
    } else {
      auto inserted = db_->Insert("INSERT INTO creators (firstName, lastName, fieldMode) VALUES (?, ?, ?)",
                                  {first, creator.last_name, mode});
      if (!inserted) return Fail(inserted.error());
      cid = *inserted;
    }
    // Counts up from 0 in the order of the spec, which keeps the order of the authors.
    if (auto r = db_->Run("INSERT INTO itemCreators (itemID, creatorID, creatorTypeID, orderIndex) VALUES (?, ?, ?, ?)",
                          {*item_id, cid, **type_id, order++});
        !r)
      return Fail(r.error());
  }
  if (auto r = AddTags(*item_id, desc.tags); !r) return Fail(r.error());
  if (auto r = AddToCollections(*item_id, desc.library, desc.collections); !r) return Fail(r.error());
  return key;
}

// Adds the row and, where the link mode calls for it, the file on disk. An empty parent makes a
// top-level attachment. The parent is resolved before anything is inserted, so an unknown one
// leaves no row behind.
Result<std::string> Library::AddAttachment(const AttachmentSpec& desc) {
  Value parent = nullptr;
  if (!desc.parent.empty()) {
    auto id = ItemId(desc.parent, desc.library);
    if (!id) return Fail(id.error());
    parent = *id;
  }
  std::string key = desc.key;
  // Has to come before the paths are worked out: a generated key is known only after this call,
  // and it names the storage folder.
  auto item_id = InsertItemRow("attachment", desc.library, key, desc.version, desc.date_added);
  if (!item_id) return Fail(item_id.error());

  Value stored_path = nullptr;
  std::string file;  // where the file is written, if anywhere
  switch (desc.link_mode) {
    case LinkMode::kImportedFile:
    case LinkMode::kImportedUrl:
      // The database holds only the file name; the folder follows from the key. For paper.pdf the
      // row says storage:paper.pdf, and the file goes to storage/<key>/paper.pdf in the data
      // directory.
      stored_path = "storage:" + desc.file_name;
      file = StoragePath(key, desc.file_name);
      break;
    case LinkMode::kEmbeddedImage:
      // The file is written to storage as usual, but the path column stays NULL unless the spec
      // sets a path.
      file = StoragePath(key, desc.file_name);
      break;
    case LinkMode::kLinkedFile:
      stored_path = desc.path;
      // A relative path is stored but no file is written, as there is no base folder here to
      // resolve it against.
      if (IsAbsPath(desc.path)) file = desc.path;
      break;
    case LinkMode::kLinkedUrl:
      break;
  }
  // An explicit path replaces the stored text in every link mode but does not move the file chosen
  // above. A test can thus make the row and the disk disagree.
  if (!desc.path.empty()) stored_path = desc.path;
  // With write_file off, the row is still added and describes a file that this call does not
  // create.
  if (desc.write_file && !file.empty())
    if (auto r = WriteFileWithDirs(file, desc.content); !r) return Fail(r.error());

  if (auto r = db_->Run("INSERT INTO itemAttachments (itemID, parentItemID, linkMode, contentType, path) VALUES (?, ?, ?, ?, ?)",
                        {*item_id, parent, static_cast<int64_t>(desc.link_mode), TextOrNull(desc.content_type), stored_path});
      !r)
    return Fail(r.error());
  std::vector<std::pair<std::string, std::string>> fields;
  // Title and URL are ordinary fields of the type "attachment", so they go through SetFields;
  // empty ones get no row at all.
  if (!desc.title.empty()) fields.emplace_back("title", desc.title);
  if (!desc.url.empty()) fields.emplace_back("url", desc.url);
  if (auto r = SetFields(*item_id, "attachment", fields); !r) return Fail(r.error());
  if (auto r = AddTags(*item_id, desc.tags); !r) return Fail(r.error());
  if (auto r = AddToCollections(*item_id, desc.library, desc.collections); !r) return Fail(r.error());
  return key;
}

// An empty parent_key makes a standalone note. The key is always generated, and version 0 leaves
// the note unsynced.
Result<std::string> Library::AddNote(const std::string& parent_key, std::string_view html, int64_t library) {
  Value parent = nullptr;
  if (!parent_key.empty()) {
    auto id = ItemId(parent_key, library);
    if (!id) return Fail(id.error());
    parent = *id;
  }
  std::string key;
  auto item_id = InsertItemRow("note", library, key, 0, "");
  if (!item_id) return Fail(item_id.error());
  // The title is simply the first 40 bytes of the HTML, markup included, or all of it if shorter.
  if (auto r = db_->Run("INSERT INTO itemNotes (itemID, parentItemID, note, title) VALUES (?, ?, ?, ?)",
                        {*item_id, parent, Text(html), Text(html.substr(0, 40))});
      !r)
    return Fail(r.error());
  return key;
}

// Unlike a note, an annotation must have a parent. Only its text varies: type, sort index and
// position are the same for each one, so they cannot be used to tell annotations apart.
Result<std::string> Library::AddAnnotation(const std::string& attachment_key, std::string_view text, int64_t library) {
  auto parent = ItemId(attachment_key, library);
  if (!parent) return Fail(parent.error());
  std::string key;
  auto item_id = InsertItemRow("annotation", library, key, 0, "");
  if (!item_id) return Fail(item_id.error());
  if (auto r = db_->Run("INSERT INTO itemAnnotations (itemID, parentItemID, type, text, sortIndex, position, isExternal) "
                        "VALUES (?, ?, 1, ?, '00000|000000|00000', '{\"pageIndex\":0,\"rects\":[]}', 0)",
                        {*item_id, *parent, Text(text)});
      !r)
    return Fail(r.error());
  return key;
}

// Trashing adds a row to deletedItems and leaves the one in items, so the key still resolves and
// the item can still be changed by key.
Result<> Library::TrashItem(const std::string& key, int64_t library) {
  auto id = ItemId(key, library);
  if (!id) return Fail(id.error());
  if (auto r = db_->Run("INSERT INTO deletedItems (itemID) VALUES (?)", {*id}); !r) return Fail(r.error());
  return {};
}

// Works like TrashItem, with a table of its own; no statement is issued for the items inside the
// collection.
Result<> Library::TrashCollection(const std::string& key, int64_t library) {
  auto id = CollectionId(key, library);
  if (!id) return Fail(id.error());
  if (auto r = db_->Run("INSERT INTO deletedCollections (collectionID) VALUES (?)", {*id}); !r) return Fail(r.error());
  return {};
}

// Keeps the rule of InsertItemRow that a version above 0 means synced: 7 sets synced to 1, and 0
// turns the item back into one that was never synced.
Result<> Library::SetItemVersion(const std::string& key, int64_t version, int64_t library) {
  auto id = ItemId(key, library);
  if (!id) return Fail(id.error());
  if (auto r = db_->Run("UPDATE items SET version = ?, synced = ? WHERE itemID = ?", {version, int64_t{version > 0}, *id});
      !r)
    return Fail(r.error());
  return {};
}

// Leaves the version alone, which gives the state of an item that was synced once and then edited
// locally.
Result<> Library::MarkUnsynced(const std::string& key, int64_t library) {
  auto id = ItemId(key, library);
  if (!id) return Fail(id.error());
  if (auto r = db_->Run("UPDATE items SET synced = 0 WHERE itemID = ?", {*id}); !r) return Fail(r.error());
  return {};
}

// The upsert keeps a single row for this setting, so a second call replaces the id instead of
// failing.
Result<> Library::SetServerID(std::string_view server_id) {
  if (!db_) return Fail(Error("zotero fixture: closed"));
  if (auto r = db_->Run("INSERT INTO settings (setting, key, value) VALUES ('localAPI', 'serverID', ?) "
                        "ON CONFLICT (setting, key) DO UPDATE SET value = excluded.value",
                        {Text(server_id)});
      !r)
    return Fail(r.error());
  return {};
}

// Returns the library id to use in specs and lookups. The group id is a separate number derived
// from it, so library 2 becomes group 100002 and the two are not easily confused in a test.
Result<int64_t> Library::AddGroupLibrary(std::string_view name) {
  auto id = db_->Insert("INSERT INTO libraries (type, editable, filesEditable) VALUES ('group', 1, 1)", {});
  if (!id) return Fail(id.error());
  if (auto r = db_->Run("INSERT INTO groups (groupID, libraryID, name, description, version) VALUES (?, ?, ?, '', 0)",
                        {100000 + *id, *id, Text(name)});
      !r)
    return Fail(r.error());
  return *id;
}

// The type 'feed' is what makes InsertItemRow add a feedItems row to every item put into this
// library.
Result<int64_t> Library::AddFeedLibrary(std::string_view name, std::string_view url) {
  auto id = db_->Insert("INSERT INTO libraries (type, editable, filesEditable) VALUES ('feed', 1, 0)", {});
  if (!id) return Fail(id.error());
  if (auto r = db_->Run("INSERT INTO feeds (libraryID, name, url) VALUES (?, ?, ?)", {*id, Text(name), Text(url)}); !r)
    return Fail(r.error());
  return *id;
}

// Putting many adds between Begin and Commit avoids one commit per statement. SQLite does not nest
// transactions, so a second Begin before Commit or Rollback fails.
Result<> Library::Begin() { return db_ ? db_->Exec("BEGIN") : Fail(Error("zotero fixture: closed")); }
Result<> Library::Commit() { return db_ ? db_->Exec("COMMIT") : Fail(Error("zotero fixture: closed")); }
// Undoes rows only: attachment files already written stay on disk, and the key counter does not go
// back, so later keys merely skip some values.
Result<> Library::Rollback() { return db_ ? db_->Exec("ROLLBACK") : Fail(Error("zotero fixture: closed")); }
Result<> Library::Exec(std::string_view sql) { return db_ ? db_->Exec(sql) : Fail(Error("zotero fixture: closed")); }

Result<> Library::Checkpoint() {
  if (!db_) return Fail(Error("zotero fixture: closed"));
  // There is no write-ahead log for the older release, so there is nothing to move and the call
  // succeeds.
  if (schema_ != Schema::kZotero10) return {};
  // TRUNCATE copies all logged changes into the main file and then cuts the -wal file to zero
  // bytes.
  return db_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Safe to repeat: once closed, db_ is empty and further calls succeed at once. If closing fails,
// db_ is kept and its destructor releases the connection later.
Result<> Library::Close(CloseMode mode) {
  if (!db_) return {};
  if (mode == CloseMode::kLeaveWal) {
    if (schema_ != Schema::kZotero10) return Fail(Error("zotero fixture: only a Zotero 10 library writes a -wal file"));
    int off = 0;
    // SQLite normally checkpoints and deletes the -wal file when the last connection closes.
    // Turning that off leaves the file beside the database with its changes still in it.
    if (sqlite3_db_config(db_->handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &off) != SQLITE_OK)
      return Fail(Error("zotero fixture: cannot keep the -wal file"));
  }
  // sqlite3_close refuses with SQLITE_BUSY while prepared statements remain, and the cache in
  // FixtureDb holds them until now.
  db_->FinalizeAll();
  int rc = sqlite3_close(db_->handle);
  if (rc != SQLITE_OK) return Fail(Error(Sprintf("zotero fixture: close: %s", sqlite3_errstr(rc))));
  // Cleared before the reset, or the destructor of FixtureDb would close the same handle a second
  // time.
  db_->handle = nullptr;
  db_.reset();
  return {};
}

}  // namespace qb::zotero_fixture
