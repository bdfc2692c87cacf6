/*
 * Builds a two-level certificate chain in memory with OpenSSL: a self-signed CA first, then a
 * server certificate signed with the CA's key. Both go through the same steps in an order that
 * matters: subject and public key, issuer name, extensions, and last the signature, which covers
 * all the others. The CA's private key is not part of the result and is freed on return, so
 * nothing more can be signed under this CA.
 */
#include "fakecloud/test_cert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/strings.h"

namespace qb::fakecloud {
namespace {

// The free function is a template argument, so the deleter holds no state. It has to return void:
// BIO_free_all fits, while BIO_free returns an int and would not compile here.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Reports the oldest queued OpenSSL error, then empties the queue so that a later failure is not
// blamed on a leftover entry.
Error SslError(std::string_view step) {
  unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code != 0) ERR_error_string_n(code, buf, sizeof(buf));
  ERR_clear_error();
  return Errorf("fakecloud: test certificate: %s failed: %s", step, code != 0 ? buf : "unknown error");
}

Result<KeyPtr> NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail(SslError("key generation"));
  return key;
}

// The subject key identifier is computed from `cert` and the authority key identifier is taken
// from `issuer`, so `cert` needs its public key before this runs. A value that starts with
// "critical," marks the extension as critical.
Result<> AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return Fail(SslError("extension " + value));
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked; -1
  // appends it.
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) return Fail(SslError("adding extension"));
  return {};
}

// A certificate for `key` named `common_name`, valid for 30 days; the issuer is set by the caller.
Result<CertPtr> NewCert(EVP_PKEY* key, const std::string& common_name) {
  CertPtr cert(X509_new());
  if (!cert) return Fail(SslError("certificate allocation"));
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // Counted from the system clock, not from `Options::clock`; the hour in the past tolerates a
  // client whose clock runs behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fake cloud test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

// Encodes `cert` when it is set and `key` otherwise; the key is written unencrypted, since no
// cipher is passed.
Result<std::string> Pem(X509* cert, EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  int ok = cert != nullptr ? PEM_write_bio_X509(bio.get(), cert)
                           : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok != 1) return Fail(SslError("PEM encoding"));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the text is copied before `bio` is freed.
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

Result<TestCertificate> MakeTestCertificate(const std::vector<std::string>& dns_names,
                                            const std::vector<std::string>& ip_addresses) {
  auto ca_key = NewKey();
  if (!ca_key) return Fail(ca_key.error());
  auto ca = NewCert(ca_key->get(), "fake cloud test CA");
  if (!ca) return Fail(ca.error());
  X509_set_issuer_name(ca->get(), X509_get_subject_name(ca->get()));
  // The CA needs its subject key identifier before the server certificate is built, because
  // "keyid:always" below copies it from there.
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                            std::pair{NID_subject_key_identifier, "hash"}}) {
    if (auto ok = AddExtension(ca->get(), ca->get(), nid, value); !ok) return Fail(ok.error());
  }
  if (X509_sign(ca->get(), ca_key->get(), EVP_sha256()) == 0) return Fail(SslError("signing the CA"));

  auto key = NewKey();
  if (!key) return Fail(key.error());
  auto cert = NewCert(key->get(), dns_names.empty() ? "localhost" : dns_names.front());
  if (!cert) return Fail(cert.error());
  X509_set_issuer_name(cert->get(), X509_get_subject_name(ca->get()));
  std::vector<std::string> alt;
  for (const std::string& d : dns_names) alt.push_back("DNS:" + d);
  for (const std::string& ip : ip_addresses) alt.push_back("IP:" + ip);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, std::string("critical,CA:FALSE")},
                            std::pair{NID_key_usage, std::string("critical,digitalSignature")},
                            std::pair{NID_ext_key_usage, std::string("serverAuth")},
                            std::pair{NID_authority_key_identifier, std::string("keyid:always")},
                            std::pair{NID_subject_alt_name, JoinStrings(alt, ",")}}) {
    if (auto ok = AddExtension(cert->get(), ca->get(), nid, value); !ok) return Fail(ok.error());
  }
  if (X509_sign(cert->get(), ca_key->get(), EVP_sha256()) == 0) return Fail(SslError("signing the server certificate"));

  TestCertificate out;
  auto ca_pem = Pem(ca->get(), nullptr);
  auto cert_pem = Pem(cert->get(), nullptr);
  auto key_pem = Pem(nullptr, key->get());
  if (!ca_pem || !cert_pem || !key_pem) return Fail(SslError("PEM encoding"));
  out.ca_pem = *ca_pem;
  out.server_cert_pem = *cert_pem;
  out.server_key_pem = *key_pem;
  return out;
}

}  // namespace qb::fakecloud
