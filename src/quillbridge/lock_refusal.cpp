/*
 * Turns a failure to take the data directory's lock into text for the user. The language is set
 * first because each translated line below depends on it; the typed path error is tried next, then
 * the another-instance error, and an error matching neither keeps its own text.
 */
#include "quillbridge/lock_refusal.h"

#include "base/files.h"
#include "config/config.h"
#include "i18n/i18n.h"
#include "quillbridge/lock.h"

namespace qb::quillbridge {

std::string LockRefusal(const Error& err, const std::string& data_dir) {
  i18n::SetLanguage(Getenv(config::kEnvLanguage));
  if (const auto* what = err.As<LockPathNotAFile>()) {
    using LockKind = LockPathNotAFile::Kind;
    switch (what->kind) {
      case LockKind::kFolder:
        return i18n::T("error.lockFolder", {{"path", what->path}});
      case LockKind::kDanglingLink:
        return i18n::T("error.lockDanglingLink", {{"path", what->path}, {"target", what->target}});
      case LockKind::kLink:
        return i18n::T("error.lockLink", {{"path", what->path}, {"target", what->target}});
      case LockKind::kOther:
        return i18n::T("error.lockNotFile", {{"path", what->path}});
    }
  }
  if (err.Is(ErrAnotherInstance())) return i18n::T("error.lock", {{"path", JoinPath(data_dir, kLockFileName)}});
  return err.Text();
}

}  // namespace qb::quillbridge
