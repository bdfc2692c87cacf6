// The wrapping key in the desktop's Secret Service (gnome-keyring, KWallet and the like),
// reached over the session bus through libsecret.
//
// Each wrapping key is one item of the schema "FolioScribe.LiteratureSync.WrappingKey" with the
// attribute "key-id"; its secret is the key in Base64. New keys go into the default keyring.
// The store never unlocks a keyring (no prompt can appear on a machine without a desktop): a
// locked keyring is an error, and a key is never created while a locked keyring might hold one.
#pragma once

#include <memory>
#include <string>

#include "securestore/key_store.h"

namespace qb::securestore {

class SecretServiceKeyStore : public KeyStore {
 public:
  SecretServiceKeyStore();
  ~SecretServiceKeyStore() override;
  SecretServiceKeyStore(const SecretServiceKeyStore&) = delete;
  SecretServiceKeyStore& operator=(const SecretServiceKeyStore&) = delete;

  // Connects to the service on the session bus and opens a session with it, once; later calls
  // reuse the connection. Fails with "securestore: secret service unreachable: ..." when no
  // bus or no service answers.
  Result<> Connect();

  // True when the service answers yet no keyring of it could hold a wrapping key: it has no
  // default keyring (a desktop session whose keyring was never set up), none of its keyrings is
  // locked and no item of ours exists in any of them. False whenever a keyring might keep one.
  Result<bool> HasNoKeyring();

  Result<WrappingKey> CurrentKey() override;
  Result<std::string> FindKey(std::string_view backend, std::string_view id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::securestore
