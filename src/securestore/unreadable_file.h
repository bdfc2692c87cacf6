// A file of the vault that is there but cannot be read: an item file (the session) or the
// user's key file. The read failure carries it as its payload, found with
// As<UnreadableFile>(), so that the user can be told which file and why; its text stays the
// vault's.
#pragma once

#include <string>

#include "base/error.h"

namespace qb::securestore {

struct UnreadableFile {
  enum class Kind { kItem, kKeyFile };
  Kind kind = Kind::kItem;
  std::string path;
  bool not_regular = false;  // a named pipe, a folder or a device stands at the path
  int err = 0;               // otherwise the system's error number of the failed open or read
};

// The error `text` for `cause`, a failure to read the file of `kind` at `path` that exists,
// carrying UnreadableFile and keeping `cause`.
Error UnreadableFileError(UnreadableFile::Kind kind, const std::string& path, std::string text, const Error& cause);

}  // namespace qb::securestore
