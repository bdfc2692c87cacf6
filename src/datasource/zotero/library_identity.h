// How the local store knows a Zotero library: one identity whichever channel reads it and
// however its data directory is spelled (a trailing slash, a relative path, a symbolic link).
//
// Zotero keeps the server id of its local API in the library's database and reports it through
// that API ("Zotero-Server-ID"). A library that keeps one is known by it on both channels; one
// that keeps none is known by the folder identity of its data directory's real path. That
// folder identity is among the `former` keys of every session that knows the directory, so
// records made before Zotero named the library follow it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb::datasource::zotero {

struct LibraryIdentity {
  std::string instance;             // keys the library's mappings, cursors and tasks
  std::vector<std::string> former;  // other keys the same library's records may be stored under
};

// "snapshot-" and 16 lower-case hex digits: the first 8 bytes of the SHA-256 of `dir_text`: the
// folder identity of a directory written as `dir_text`. A library without a server id is known
// by the folder identity of its directory's real path.
std::string FolderInstance(std::string_view dir_text);

// The identity of the library with `server_id` (empty when the library keeps none) whose data
// directory is `data_dir` (empty when unknown). `former` holds the folder identities of the
// ways that directory is commonly written: the text given, its cleaned and absolute forms and
// its real path, each with and without a trailing slash; never `instance`.
LibraryIdentity IdentifyLibrary(std::string_view server_id, std::string_view data_dir);

}  // namespace qb::datasource::zotero
