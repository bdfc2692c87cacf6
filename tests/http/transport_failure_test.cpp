// Which transport failures are failures of the network (worth another attempt) and which are
// not, met over real connections to the fake gateway on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "fakecloud/fake_cloud.h"
#include "http/client.h"

namespace qb::http {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<fakecloud::FakeCloud> StartFake(bool tls) {
  fakecloud::Options options;
  options.gateway_tls = tls;
  auto fake = fakecloud::FakeCloud::Start(options);
  EXPECT_TRUE(fake.has_value()) << fake.error().Text();
  return fake ? std::move(*fake) : nullptr;
}

TEST(TransportFailure, NetworkFailuresAreToldApartFromFailuresOfTheSecureConnection) {
  auto plain = StartFake(false);
  auto tls = StartFake(true);
  auto gone = StartFake(false);
  ASSERT_TRUE(plain && tls && gone);
  const std::string gone_url = gone->GatewayURL() + "/x";
  ASSERT_TRUE(gone->Stop().has_value());
  // The route answers nothing at all: the connection is closed under the request.
  ASSERT_TRUE(plain->AddFault("GetSelectedWorkspace", fakecloud::Fault::Close()).has_value());
  ASSERT_TRUE(plain->AddFault("FolderList", fakecloud::Fault::Delay(5s)).has_value());
  const std::string workspace = "/kelvaron-server-folioscribe/workspace/getSelectedWorkspace";
  const std::string folders = "/kelvaron-server-folioscribe/literature/folder/list";

  struct Case {
    const char* name;
    std::string url;
    bool network;
    bool certificate;
    bool handshake;
    bool times_out = false;
  };
  // The TLS gateway's certificate comes from a throw-away authority that this client, which
  // trusts only the system's store, has never heard of.
  const Case cases[] = {
      {"connection refused", gone_url, true, false, false},
      {"host name that does not resolve", "http://no-such-host.invalid/x", true, false, false},
      {"connection closed without an answer", plain->GatewayURL() + workspace, true, false, false},
      {"time-out", plain->GatewayURL() + folders, true, false, false, true},
      {"untrusted certificate", tls->GatewayURL() + workspace, false, true, false},
      {"https at a plain-http port", "https://" + plain->GatewayURL().substr(7) + workspace, false, false, true},
  };
  // Only the time-out case waits for its time-out; the others get time enough for a TLS
  // handshake on a loaded machine.
  Client client({.timeout = 30s});
  Client impatient({.timeout = 500ms});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.url = c.url;
    auto r = (c.times_out ? impatient : client).Do(Context::Background(), req);
    ASSERT_FALSE(r.has_value());
    const auto* t = r.error().As<TransportError>();
    ASSERT_NE(t, nullptr) << r.error().Text();
    EXPECT_EQ(t->Network(), c.network) << r.error().Text();
    EXPECT_EQ(IsNetworkFailure(r.error()), c.network);
    EXPECT_EQ(IsCertificateFailure(r.error()), c.certificate);
    EXPECT_EQ(t->tls_handshake, c.handshake) << r.error().Text();
  }
  EXPECT_EQ(tls->Count("GetSelectedWorkspace"), 0u) << "nothing is sent over a connection that is not trusted";
}

}  // namespace
}  // namespace qb::http
