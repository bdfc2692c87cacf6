// How the local store knows a Zotero library: one identity whichever channel reads it and
// however its data directory is spelled (a trailing slash, a relative path, a symbolic link).
//
// Zotero keeps a server id in the library's database and reports the same id through its local
// API ("Zotero-Server-ID"). A library that has one is known by it on both channels. A library
// without one cannot be reached through the local API (Zotero reports an id whenever its API
// answers), so it is only ever read from its files, and is known by its data directory's real
// path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb::datasource::zotero {

struct LibraryIdentity {
  std::string instance;             // keys the library's mappings, cursors and tasks
  std::vector<std::string> former;  // what earlier versions keyed the same library by
};

// "snapshot-" and 16 lower-case hex digits: the first 8 bytes of the SHA-256 of `dir_text`. The
// identity of a library without a server id, taken from its directory's real path; earlier
// versions took it from the directory's text as it was given.
std::string FolderInstance(std::string_view dir_text);

// The identity of the library with `server_id` (empty when the library keeps none) whose data
// directory is `data_dir` (empty when unknown). `former` holds the folder identities of the
// spellings earlier versions may have used for that directory: the text given, its cleaned and
// absolute forms and its real path, each with and without a trailing slash; never `instance`.
LibraryIdentity IdentifyLibrary(std::string_view server_id, std::string_view data_dir);

}  // namespace qb::datasource::zotero
