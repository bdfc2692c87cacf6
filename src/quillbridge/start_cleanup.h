// What both starts, the headless run and the window, do about what earlier processes or a
// broken key left behind: the library snapshots of killed runs, and the vault reset the user
// asks for with -reset-vault.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/timefmt.h"
#include "securestore/key_store.h"

namespace qb::quillbridge {

// Removes the Zotero snapshot folders that runs which never closed their library (killed or
// crashed) left in the temporary folder; folders a running process holds are never touched.
// Each removal is logged.
void RemoveStaleSnapshots();

// The vault reset: deletes the master key, then, when the user's own record of the wrapping
// key is damaged (it would refuse the new master key its protection), keeps it under a name
// stamped with `now` and makes a new one. Gives what was set aside, or nullopt; the setting
// aside is logged. Errors: the master key's removal or the key store's.
Result<std::optional<securestore::KeyReplacement>> ResetVault(const std::string& data_dir, securestore::KeyStore& keys,
                                                             SystemTime now);

}  // namespace qb::quillbridge
