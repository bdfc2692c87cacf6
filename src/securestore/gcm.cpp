/*
 * Encrypts and authenticates short messages held in memory with AES-256-GCM through OpenSSL. New
 * checks the key and fetches the cipher once; Seal and Open then work from that state, each call
 * with a cipher context of its own. Seal returns the ciphertext with the tag appended, and Open
 * takes that same layout. The nonce is not part of the output, so the caller must keep it, and
 * must not use one twice under the same key.
 */
#include "securestore/gcm.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

namespace qb::securestore {

// Wipes the key bytes when the last owner goes; a null cipher, left by a failed fetch, is fine to
// free.
struct Gcm::Impl {
  EVP_CIPHER* cipher = nullptr;
  std::string key;
  ~Impl() {
    EVP_CIPHER_free(cipher);
    OPENSSL_cleanse(key.data(), key.size());
  }
};

namespace {

// The text of OpenSSL's most recent error on this thread, or `fallback` when it has none.
std::string OpenSslError(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

Result<Gcm> Gcm::New(std::string_view key) {
  // OpenSSL gets the key as a bare pointer without a length, so a short key would be read past its
  // end.
  if (key.size() != kKeySize)
    return Fail(Errorf("securestore: initialize AES failed: %w",
                       Errorf("crypto/aes: invalid key size %d", static_cast<int64_t>(key.size()))));
  auto impl = std::make_shared<Impl>();
  impl->cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (!impl->cipher)
    return Fail(Errorf("securestore: initialize GCM failed: %w", Error(OpenSslError("AES-256-GCM not available"))));
  impl->key.assign(key);
  return Gcm(std::move(impl));
}

Result<std::string> Gcm::Seal(std::string_view nonce, std::string_view plaintext, std::string_view aad) const {
  if (nonce.size() != kNonceSize) return Fail(Error("cipher: incorrect nonce length given to GCM"));
  // OpenSSL takes lengths as int; the subtraction leaves room for the tag.
  if (plaintext.size() > INT_MAX - kTagSize || aad.size() > INT_MAX)
    return Fail(Error("cipher: message too large for GCM"));
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  // A 5-byte plaintext puts ciphertext at offsets 0 to 4 and the tag from 5 on.
  std::string out(plaintext.size() + kTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // The additional data goes in with a null output, so it is authenticated but not encrypted, and
  // must come before the plaintext.
  bool ok =
      ctx && EVP_EncryptInit_ex2(ctx.get(), impl_->cipher, Bytes(impl_->key), Bytes(nonce), nullptr) == 1 &&
      (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) == 1) &&
      EVP_EncryptUpdate(ctx.get(), dst, &len, Bytes(plaintext), static_cast<int>(plaintext.size())) == 1;
  int tail = 0;
  // The tag can be fetched only after the final call has completed it.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), dst + plaintext.size()) == 1;
  if (!ok) return Fail(Error("cipher: " + OpenSslError("encryption failed")));
  return out;
}

Result<std::string> Gcm::Open(std::string_view nonce, std::string_view data, std::string_view aad) const {
  if (nonce.size() != kNonceSize) return Fail(Error("cipher: incorrect nonce length given to GCM"));
  // Input of exactly the tag's size passes: it is a sealed empty message.
  if (data.size() < kTagSize) return Fail(Error("cipher: message authentication failed"));
  if (data.size() > INT_MAX || aad.size() > INT_MAX) return Fail(Error("cipher: message too large for GCM"));
  std::string_view body = data.substr(0, data.size() - kTagSize);
  std::string tag(data.substr(body.size()));
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  std::string out(body.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  bool ok =
      ctx && EVP_DecryptInit_ex2(ctx.get(), impl_->cipher, Bytes(impl_->key), Bytes(nonce), nullptr) == 1 &&
      (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) == 1) &&
      EVP_DecryptUpdate(ctx.get(), dst, &len, Bytes(body), static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1;
  int tail = 0;
  // The final call compares the tag; until it succeeds, the bytes in the output are unverified.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) == 1;
  if (!ok) {
    ERR_clear_error();
    // Unverified plaintext is wiped, not returned.
    OPENSSL_cleanse(out.data(), out.size());
    return Fail(Error("cipher: message authentication failed"));
  }
  return out;
}

}  // namespace qb::securestore
