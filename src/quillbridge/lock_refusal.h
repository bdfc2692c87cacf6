// What a start refused at the single-instance lock shows, in the headless run and in the
// start-failure window alike.
#pragma once

#include <string>

#include "base/error.h"

namespace qb::quillbridge {

// The text for `err`, an error of AcquireLock for `data_dir`. The data directory's settings
// are not read yet at that step, so the language is first made the one
// FOLIOSCRIBE_SYNC_LANGUAGE names, else the system's (as i18n::SetLanguage chooses), and stays
// current. Then:
// - another instance (ErrAnotherInstance): that one data directory takes one running copy,
//   naming the lock file, and that it can be deleted when no other copy runs, or another data
//   directory chosen with -data-dir;
// - a folder, a symbolic link (to nothing, or to something) or any other non-regular file in
//   the lock file's place (LockPathNotAFile): what stands there, naming it and a link's
//   target, and what to do;
// - any other error: its own text.
std::string LockRefusal(const Error& err, const std::string& data_dir);

}  // namespace qb::quillbridge
