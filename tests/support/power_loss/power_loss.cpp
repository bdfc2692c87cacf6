/*
 * Keeps a copy in memory of each named file's content as of its last successful xSync, by standing
 * between SQLite and the system's VFS. Install finds the default VFS and registers this one over
 * it; from then on Open pairs each handle with a real one, and the I/O methods forward to that.
 * Open and Sync store snapshots in the States() map under mu, keyed by the name SQLite passed, and
 * SaveImage and Flushes look them up by the same string. Paths given to those two must therefore
 * be spelled exactly as SQLite spelled them.
 */
#include "power_loss/power_loss.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "base/files.h"

namespace qb::power_loss {
namespace {

// Belongs to a path, not to a handle: connections to the same file share one entry, and it
// outlives their closing.
struct FileState {
  std::optional<std::string> durable;  // content at the last flush (or at the first open)
  int64_t flushes = 0;
};

// Guards the map and its entries. Open and Sync read the file before taking it, so a large read
// does not hold up other files.
std::mutex mu;
// Allocated once and not freed, so a connection that flushes or closes during static destruction
// still finds a live map.
std::map<std::string, FileState>& States() {
  static auto* states = new std::map<std::string, FileState>();
  return *states;
}

// Set once in Install before the shim is registered, so the callbacks read it without a lock.
sqlite3_vfs* real_vfs = nullptr;

// An open file: ours first, the system file system's own right behind it.
struct ShimFile {
  // Must stay the first member: SQLite hands back a pointer to it, and Shim casts that pointer to
  // the whole struct.
  sqlite3_file base;
  std::string* path;  // null for temporary files without a name
  // The real handle starts right after this struct, in room that szOsFile reserves. With 8-byte
  // pointers the struct takes 16 bytes, so the real handle lies at offset 16.
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

ShimFile* Shim(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f); }

// Reads through the real handle and so sees what SQLite has written so far. An empty file gives an
// empty string, while nullopt means the size or the read failed; a short read counts as a failure
// too.
std::optional<std::string> ReadWhole(sqlite3_file* real) {
  sqlite3_int64 size = 0;
  if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) return std::nullopt;
  std::string content(static_cast<size_t>(size), '\0');
  if (size > 0 && real->pMethods->xRead(real, content.data(), static_cast<int>(size), 0) != SQLITE_OK) {
    return std::nullopt;
  }
  return content;
}

// Frees the name but leaves the States() entry, so an image can still be saved after the
// connection is gone.
int Close(sqlite3_file* f) {
  ShimFile* s = Shim(f);
  int rc = s->Real()->pMethods->xClose(s->Real());
  delete s->path;
  s->path = nullptr;
  return rc;
}
int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return Shim(f)->Real()->pMethods->xRead(Shim(f)->Real(), buf, n, off);
}
int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  return Shim(f)->Real()->pMethods->xWrite(Shim(f)->Real(), buf, n, off);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  return Shim(f)->Real()->pMethods->xTruncate(Shim(f)->Real(), size);
}
// The snapshot is taken after the real sync succeeds; a failed sync changes nothing here. Write A,
// sync, write B: the stored content has A without B. If reading back fails, the flush still counts
// and the earlier snapshot stays.
int Sync(sqlite3_file* f, int flags) {
  ShimFile* s = Shim(f);
  int rc = s->Real()->pMethods->xSync(s->Real(), flags);
  if (rc == SQLITE_OK && s->path != nullptr) {
    auto content = ReadWhole(s->Real());
    std::lock_guard lock(mu);
    FileState& state = States()[*s->path];
    ++state.flushes;
    if (content) state.durable = std::move(*content);
  }
  return rc;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Shim(f)->Real()->pMethods->xFileSize(Shim(f)->Real(), size);
}
int Lock(sqlite3_file* f, int level) { return Shim(f)->Real()->pMethods->xLock(Shim(f)->Real(), level); }
int Unlock(sqlite3_file* f, int level) { return Shim(f)->Real()->pMethods->xUnlock(Shim(f)->Real(), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Shim(f)->Real()->pMethods->xCheckReservedLock(Shim(f)->Real(), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Shim(f)->Real()->pMethods->xFileControl(Shim(f)->Real(), op, arg);
}
int SectorSize(sqlite3_file* f) { return Shim(f)->Real()->pMethods->xSectorSize(Shim(f)->Real()); }
int DeviceCharacteristics(sqlite3_file* f) {
  return Shim(f)->Real()->pMethods->xDeviceCharacteristics(Shim(f)->Real());
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Shim(f)->Real()->pMethods->xShmMap(Shim(f)->Real(), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Shim(f)->Real()->pMethods->xShmLock(Shim(f)->Real(), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Shim(f)->Real()->pMethods->xShmBarrier(Shim(f)->Real()); }
int ShmUnmap(sqlite3_file* f, int del) { return Shim(f)->Real()->pMethods->xShmUnmap(Shim(f)->Real(), del); }
// Memory-mapped reads are declined, so every read passes through Read.
int Fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  // Success with a null pointer tells SQLite to fall back to xRead; an error code would fail the
  // query instead.
  return SQLITE_OK;
}
int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// Filled by position, so the order must match sqlite3_io_methods. Version 3 promises the
// shared-memory methods, which WAL mode needs, and the Fetch pair.
const sqlite3_io_methods kMethods = {
    3,          Close,   Read,   Write,    Truncate, Sync,    FileSize, Lock,  Unlock,
    CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier,
    ShmUnmap,   Fetch,   Unfetch,
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  ShimFile* s = Shim(f);
  // SQLite calls xClose on a handle whose pMethods is set, even when the open failed. It stays
  // null until the end, so a failed open never reaches Close.
  s->base.pMethods = nullptr;
  s->path = nullptr;
  int rc = real_vfs->xOpen(real_vfs, name, s->Real(), flags, out_flags);
  if (rc != SQLITE_OK || s->Real()->pMethods == nullptr) return rc;
  if (name != nullptr) {
    s->path = new std::string(name);
    auto content = ReadWhole(s->Real());
    std::lock_guard lock(mu);
    FileState& state = States()[*s->path];
    // The main database's starting content counts as durable, since it was there before this
    // process wrote. An existing snapshot is kept: reopening after unflushed writes must not turn
    // them into durable ones. Other files, such as the log, get no snapshot until their first
    // sync.
    if (!state.durable && content && (flags & SQLITE_OPEN_MAIN_DB) != 0) state.durable = std::move(*content);
  }
  s->base.pMethods = &kMethods;
  return SQLITE_OK;
}

// This and the following methods pass real_vfs instead of their own first argument, because the
// system's methods expect their own object.
int Delete(sqlite3_vfs*, const char* name, int sync_dir) { return real_vfs->xDelete(real_vfs, name, sync_dir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return real_vfs->xAccess(real_vfs, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return real_vfs->xFullPathname(real_vfs, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void DlError(sqlite3_vfs*, int n, char* out) { real_vfs->xDlError(real_vfs, n, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return real_vfs->xDlSym(real_vfs, handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { real_vfs->xDlClose(real_vfs, handle); }
int Randomness(sqlite3_vfs*, int n, char* out) { return real_vfs->xRandomness(real_vfs, n, out); }
int Sleep(sqlite3_vfs*, int micros) { return real_vfs->xSleep(real_vfs, micros); }
int CurrentTime(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return real_vfs->xGetLastError(real_vfs, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return real_vfs->xCurrentTimeInt64(real_vfs, out); }

}  // namespace

// The once_flag matters: a second run would find this shim as the default and make it forward to
// itself without end.
void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    real_vfs = sqlite3_vfs_find(nullptr);
    // SQLite keeps the pointer after registration, so the object must be static.
    static sqlite3_vfs vfs;
    std::memset(&vfs, 0, sizeof vfs);
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per handle: the ShimFile first, then the real handle that
    // Real() points to.
    vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + real_vfs->szOsFile;
    vfs.mxPathname = real_vfs->mxPathname;
    vfs.zName = "qb-power-loss";
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    // The 1 makes it the default. It comes last because SQLite may use the table as soon as it is
    // registered.
    sqlite3_vfs_register(&vfs, 1);
  });
}

// Holds mu across both files, so no sync can slip in between and pair an old main file with a
// newer log. For "/a/x.db" it writes "x.db" and "x.db-wal" into dir. The first failed write ends
// the call, and a main file already written stays.
Result<> SaveImage(const std::string& db_path, const std::string& dir) {
  const std::string name = BaseName(db_path);
  std::lock_guard lock(mu);
  for (const std::string suffix : {"", "-wal"}) {
    auto it = States().find(db_path + suffix);
    if (it == States().end() || !it->second.durable) continue;
    if (auto r = WriteFileAtomic(JoinPath(dir, name + suffix), *it->second.durable, 0600); !r) return r;
  }
  return {};
}

// Uses find instead of operator[], so asking about an unknown path gives 0 without creating an
// entry.
int64_t Flushes(const std::string& path) {
  std::lock_guard lock(mu);
  auto it = States().find(path);
  return it == States().end() ? 0 : it->second.flushes;
}

}  // namespace qb::power_loss
