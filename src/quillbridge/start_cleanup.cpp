#include "quillbridge/start_cleanup.h"

#include "base/clock.h"
#include "base/files.h"
#include "datasource/zotero/snapshot_hold.h"
#include "logging/logger.h"
#include "securestore/vault.h"

namespace qb::quillbridge {

void RemoveStaleSnapshots() {
  for (const std::string& dir : datasource::zotero::RemoveStaleSnapshotDirs(TempDir(), Clock::System().Now())) {
    logging::Info("removed snapshot folder left behind", {{"path", dir}});
  }
}

Result<std::optional<securestore::KeyReplacement>> ResetVault(const std::string& data_dir, securestore::KeyStore& keys,
                                                             SystemTime now) {
  logging::Warn("vault reset requested via --reset-vault");
  if (auto reset = securestore::ResetMasterKey(data_dir); !reset) return Fail(reset.error());
  auto replaced = keys.ReplaceDamagedKey(LocalFileStamp(now));
  if (!replaced) return Fail(replaced.error());
  if (*replaced) {
    logging::Warn("damaged vault key file set aside", {{"keptAs", (*replaced)->kept_as}, {"path", (*replaced)->replacement}});
  }
  return *replaced;
}

}  // namespace qb::quillbridge
