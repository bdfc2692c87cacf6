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

// "vault reset not started": a cause of ResetVault's error when it stopped before deleting
// anything, so that vault.key is as it was.
const Error& ErrVaultResetNotStarted();

// The vault reset. First it makes sure that the new master key can be protected: when the user's
// own record of the wrapping key is damaged (it can unlock nothing and would refuse the new
// master key its protection), it keeps it under a name stamped with `now` and makes a new one;
// then the key store must give the wrapping key (making it when it keeps none). Only then is the
// master key deleted. Gives what was set aside, or nullopt; the setting aside is logged.
// Errors: the key store's, with ErrVaultResetNotStarted as a cause (vault.key untouched), or the
// master key's removal.
Result<std::optional<securestore::KeyReplacement>> ResetVault(const std::string& data_dir, securestore::KeyStore& keys,
                                                             SystemTime now);

// The line shown for a failed reset: for one that deleted nothing, that the vault was not reset
// and vault.key is left as it was, then why (the sentence naming a key file that cannot be read,
// or the error's text); for any other, the error's text.
std::string VaultResetFailureLine(const Error& err);

}  // namespace qb::quillbridge
