#include "securestore/system_key_store.h"

#include "logging/logger.h"
#include "securestore/key_file_store.h"
#include "securestore/secret_service_store.h"

namespace qb::securestore {

namespace {

class SystemKeyStore : public KeyStore {
 public:
  Result<WrappingKey> CurrentKey() override {
    auto reachable = secret_service_.Connect();
    if (reachable) return secret_service_.CurrentKey();
    auto file = KeyFile(reachable.error().Text());
    if (!file) return Fail(file.error());
    return (*file)->CurrentKey();
  }

  Result<std::string> FindKey(std::string_view backend, std::string_view id) override {
    if (backend == kBackendKeyFile) {
      auto file = KeyFile("vault.key is protected by the key file");
      if (!file) return Fail(file.error());
      return (*file)->FindKey(backend, id);
    }
    return secret_service_.FindKey(backend, id);
  }

  // New keys go to the Secret Service whenever it answers; only without it does a damaged key
  // file stand in the way of a new key.
  Result<std::optional<KeyReplacement>> ReplaceDamagedKey(std::string_view stamp) override {
    if (secret_service_.Connect()) return std::optional<KeyReplacement>();
    auto file = KeyFile("vault reset without a secret service");
    if (!file) return Fail(file.error());
    return (*file)->ReplaceDamagedKey(stamp);
  }

 private:
  // The key-file store, announced by one WARN line per process store.
  Result<KeyFileKeyStore*> KeyFile(const std::string& reason) {
    if (!key_file_) {
      auto path = KeyFileKeyStore::DefaultPath();
      if (!path) return Fail(path.error());
      key_file_ = std::make_unique<KeyFileKeyStore>(*path);
      logging::Warn("vault wrapping key kept in a file instead of the secret service",
                    {{"path", *path}, {"reason", reason}});
    }
    return key_file_.get();
  }

  SecretServiceKeyStore secret_service_;
  std::unique_ptr<KeyFileKeyStore> key_file_;
};

}  // namespace

std::unique_ptr<KeyStore> NewSystemKeyStore() { return std::make_unique<SystemKeyStore>(); }

}  // namespace qb::securestore
