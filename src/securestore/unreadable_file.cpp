#include "securestore/unreadable_file.h"

#include "base/files.h"

namespace qb::securestore {

Error UnreadableFileError(UnreadableFile::Kind kind, const std::string& path, std::string text, const Error& cause) {
  UnreadableFile file{kind, path, cause.Is(ErrNotRegular()), 0};
  if (const auto* failed = cause.As<PathError>(); failed != nullptr && !file.not_regular) file.err = failed->err;
  return Error::Typed(std::move(file), std::move(text), {cause});
}

}  // namespace qb::securestore
