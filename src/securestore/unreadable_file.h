// A file of the vault that is there but cannot be read: an item file (the session), the user's
// key file or the master key file "vault.key". The read failure carries it as its payload, found
// with As<UnreadableFile>(), so that the user can be told which file and why; its text stays the
// vault's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace qb::securestore {

// The most a file of the vault may hold. "vault.key" and the user's key file hold about 200
// bytes; a session holds its two tokens, sealed and in Base64, a few KiB even with long tokens
// (the access token travels in an HTTP header, which servers cap at 8 to 16 KiB). A larger file
// is none the vault wrote, and is refused without being read.
inline constexpr int64_t kMaxFileBytes = 64 * 1024;

struct UnreadableFile {
  enum class Kind { kItem, kKeyFile, kMasterKey };
  Kind kind = Kind::kItem;
  std::string path;
  bool not_regular = false;     // a named pipe, a folder or a device stands at the path
  std::optional<int64_t> size;  // a file far larger than any the vault writes: its size
  std::string link_target;      // a symbolic link whose target does not exist: that target
  int err = 0;                  // otherwise the system's error number of the failed open or read
};

// The error `text` for `cause`, a failure to read the file of `kind` at `path` that exists,
// carrying UnreadableFile and keeping `cause`.
Error UnreadableFileError(UnreadableFile::Kind kind, const std::string& path, std::string text, const Error& cause);

}  // namespace qb::securestore
