// Helpers shared by the vault tests: a throw-away folder and AES-256-GCM done directly with
// OpenSSL, apart from the code under test.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "base/crypto.h"
#include "base/files.h"

namespace qb::securestore::testsupport {

// Gives each test a folder of its own that vanishes afterwards, and a second route to AES-256-GCM
// so that vault results can be checked from outside. SetUp makes root_ and only names dir_ inside
// it; a derived SetUp has to call this one first, since both paths are empty until then. SealItem
// builds an item file in the vault's form, and OpenSealed tells whether a key opens sealed bytes.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = JoinPath(TempDir(), "qb-securestore-" + HexEncode(RandomBytes(6)));
    ASSERT_TRUE(MakeDirs(root_).has_value());
    dir_ = JoinPath(root_, "data");
  }
  void TearDown() override { (void)RemoveAll(root_); }

  std::string Read(const std::string& path) const {
    auto r = ReadFile(path);
    return r ? *r : std::string("<unreadable>");
  }
  // Follows links and gives 0 when stat fails, so a missing file cannot pass for one of mode 0600.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }

  std::string root_;
  std::string dir_;  // not created: Open creates it
};

// Seals like an item file of the vault: {"n":"...","d":"..."} under `key`.
inline std::string SealItem(const std::string& key, const std::string& plaintext) {
  std::string nonce = RandomBytes(12);
  // GCM keeps the length, so 14 bytes of text need 30: the ciphertext and a 16-byte tag.
  std::string out(plaintext.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  EVP_EncryptUpdate(ctx, o, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                    static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(ctx, o + len, &tail);
  // The tag exists only after the final step; it goes right behind the ciphertext, where
  // OpenSealed looks for it.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + plaintext.size());
  EVP_CIPHER_CTX_free(ctx);
  return R"({"n":")" + Base64Encode(nonce) + R"(","d":")" + Base64Encode(out) + R"("})";
}

// The plaintext when `sealed` (ciphertext and tag) opens under `key` and `nonce`.
inline std::optional<std::string> OpenSealed(const std::string& key, const std::string& nonce,
                                             const std::string& sealed) {
  // Checked before substr: with fewer than 16 bytes the subtraction below would wrap around.
  if (key.size() != 32 || nonce.size() != 12 || sealed.size() < 16) return std::nullopt;
  std::string body = sealed.substr(0, sealed.size() - 16), tag = sealed.substr(sealed.size() - 16);
  std::string out(body.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, tail = 0;
  // The tag must be set before the final step, which is where a wrong key or an altered byte
  // shows.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_DecryptUpdate(ctx, o, &len, reinterpret_cast<const unsigned char*>(body.data()),
                              static_cast<int>(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, o + len, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(body.size());
  return out;
}

}  // namespace qb::securestore::testsupport
