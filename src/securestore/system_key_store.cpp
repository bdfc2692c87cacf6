#include "securestore/system_key_store.h"

#include "logging/logger.h"
#include "securestore/key_file_store.h"
#include "securestore/secret_service_store.h"

namespace qb::securestore {

namespace {

class SystemKeyStore : public KeyStore {
 public:
  Result<WrappingKey> CurrentKey() override {
    auto home = NewKeysHome();
    if (!home) return Fail(home.error());
    return (*home)->CurrentKey();
  }

  Result<std::string> FindKey(std::string_view backend, std::string_view id) override {
    if (backend == kBackendKeyFile) {
      auto file = KeyFile("vault.key is protected by the key file");
      if (!file) return Fail(file.error());
      return (*file)->FindKey(backend, id);
    }
    return secret_service_.FindKey(backend, id);
  }

  // Only where new keys go to the key file does a damaged key file stand in the way of a new key.
  Result<std::optional<KeyReplacement>> ReplaceDamagedKey(std::string_view stamp) override {
    auto home = NewKeysHome();
    if (!home) return Fail(home.error());
    if (*home != key_file_.get()) return std::optional<KeyReplacement>();
    return (*home)->ReplaceDamagedKey(stamp);
  }

 private:
  // The key-file store, announced by one WARN line per process store.
  Result<KeyStore*> KeyFile(const std::string& reason) {
    if (!key_file_) {
      auto path = KeyFileKeyStore::DefaultPath();
      if (!path) return Fail(path.error());
      key_file_ = std::make_unique<KeyFileKeyStore>(*path);
      logging::Warn("vault wrapping key kept in a file instead of the secret service",
                    {{"path", *path}, {"reason", reason}});
    }
    return key_file_.get();
  }

  // Where new keys go: the Secret Service whenever it answers and has a keyring that could keep
  // them (even a locked one: the vault is then unavailable until it is unlocked); the key file
  // when no Secret Service answers or it has no keyring at all.
  Result<KeyStore*> NewKeysHome() {
    auto reachable = secret_service_.Connect();
    if (!reachable) return KeyFile(reachable.error().Text());
    auto no_keyring = secret_service_.HasNoKeyring();
    if (!no_keyring) return Fail(no_keyring.error());
    if (*no_keyring) return KeyFile("secret service has no default keyring");
    return &secret_service_;
  }

  SecretServiceKeyStore secret_service_;
  std::unique_ptr<KeyFileKeyStore> key_file_;
};

}  // namespace

std::unique_ptr<KeyStore> NewSystemKeyStore() { return std::make_unique<SystemKeyStore>(); }

}  // namespace qb::securestore
