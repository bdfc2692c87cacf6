/*
 * Sorts the cause of a failed read into the payload's fields by asking it for each known error
 * type, and keeps that cause beneath the new error.
 */
#include "securestore/unreadable_file.h"

#include "base/files.h"
#include "securestore/file_io.h"

namespace qb::securestore {

Error UnreadableFileError(UnreadableFile::Kind kind, const std::string& path, std::string text, const Error& cause) {
  UnreadableFile file{kind, path, cause.Is(ErrNotRegular())};
  if (const auto* large = cause.As<FileTooLarge>()) file.size = large->size;
  if (const auto* link = cause.As<internal::DanglingLink>()) file.link_target = link->target;
  // A non-regular file leaves err at 0.
  if (const auto* failed = cause.As<PathError>(); failed != nullptr && !file.not_regular) file.err = failed->err;
  return Error::Typed(std::move(file), std::move(text), {cause});
}

}  // namespace qb::securestore
