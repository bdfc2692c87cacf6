#include "quillbridge/start_cleanup.h"

#include <openssl/crypto.h>

#include "appsvc/friendly_error.h"
#include "i18n/i18n.h"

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

const Error& ErrVaultResetNotStarted() {
  static const Error e("vault reset not started");
  return e;
}

Result<std::optional<securestore::KeyReplacement>> ResetVault(const std::string& data_dir, securestore::KeyStore& keys,
                                                             SystemTime now) {
  logging::Warn("vault reset requested via --reset-vault");
  auto not_started = [](const Error& cause) { return Errorf("%w: %w", ErrVaultResetNotStarted(), cause); };
  // A damaged key file unlocks nothing, so setting it aside loses nothing even if the reset
  // stops after it.
  auto replaced = keys.ReplaceDamagedKey(LocalFileStamp(now));
  if (!replaced) return Fail(not_started(replaced.error()));
  if (*replaced) {
    logging::Warn("damaged vault key file set aside", {{"keptAs", (*replaced)->kept_as}, {"path", (*replaced)->replacement}});
  }
  // The key the new master key will be protected with: without it the old master key must stay,
  // as the session sealed under it comes back once the key store can be read again.
  auto wrapping = keys.CurrentKey();
  if (!wrapping) return Fail(not_started(wrapping.error()));
  OPENSSL_cleanse(wrapping->key.data(), wrapping->key.size());
  if (auto reset = securestore::ResetMasterKey(data_dir); !reset) return Fail(reset.error());
  return *replaced;
}

std::string VaultResetFailureLine(const Error& err) {
  if (!err.Is(ErrVaultResetNotStarted())) return err.Text();
  const std::string why = appsvc::VaultFileSentence(err).value_or(err.Causes().back().Text());
  return i18n::T("保险库没有重置，vault.key 保持原样：{0}", why);
}

}  // namespace qb::quillbridge
