// A throw-away certificate authority and a server certificate signed by it, made in memory at
// start-up, so that clients can verify the fake's TLS servers without touching the machine's
// trust store.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace qb::fakecloud {

struct TestCertificate {
  std::string ca_pem;           // the CA certificate, for the clients' trust
  std::string server_cert_pem;  // the server certificate
  std::string server_key_pem;   // the server's private key (kept in memory only)
};

// The server certificate names `dns_names` and `ip_addresses` as subject alternative names and
// is valid from one hour ago for 30 days; keys are P-256.
Result<TestCertificate> MakeTestCertificate(const std::vector<std::string>& dns_names,
                                            const std::vector<std::string>& ip_addresses);

}  // namespace qb::fakecloud
