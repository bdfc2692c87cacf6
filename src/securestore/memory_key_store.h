// A credential store held in memory, for tests: a fresh store is like another user account,
// which keeps none of this store's keys.
#pragma once

#include <map>
#include <string>

#include "securestore/key_store.h"

namespace qb::securestore {

class MemoryKeyStore : public KeyStore {
 public:
  // `backend` is the name recorded in "vault.key"; a test may pose as another backend.
  explicit MemoryKeyStore(std::string backend = std::string(kBackendMemory));

  Result<WrappingKey> CurrentKey() override;
  Result<std::string> FindKey(std::string_view backend, std::string_view id) override;

  // Number of wrapping keys kept, so tests can see that none was created.
  size_t KeyCount() const { return keys_.size(); }

 private:
  std::string backend_;
  std::string current_id_;
  std::map<std::string, std::string, std::less<>> keys_;
};

}  // namespace qb::securestore
