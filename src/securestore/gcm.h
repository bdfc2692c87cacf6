// AES-256-GCM sealing with 12-byte nonces and 16-byte tags (OpenSSL underneath).
//
// A Gcm holds its key for its whole life; copies share it, and the last one wipes it. Seal and
// Open build a fresh cipher context per call, so one Gcm may be used from several threads at
// once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::securestore {

class Gcm {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;

  // Fails with "securestore: initialize AES failed: ..." for a key that is not 32 bytes long,
  // and with "securestore: initialize GCM failed: ..." when the library offers no AES-256-GCM.
  static Result<Gcm> New(std::string_view key);

  // The ciphertext followed by the 16-byte tag. `nonce` must be 12 bytes long.
  Result<std::string> Seal(std::string_view nonce, std::string_view plaintext, std::string_view aad = {}) const;
  // The plaintext of `data` (ciphertext followed by tag); fails when the tag does not match
  // (another key, another nonce or associated data, or damaged data).
  Result<std::string> Open(std::string_view nonce, std::string_view data, std::string_view aad = {}) const;

 private:
  struct Impl;
  explicit Gcm(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace qb::securestore
