// Every place that shows the gateway's address shows it the same way, and none shows its user
// information: the terminal line of an ignored variable, the sign-in sentence, the log and the
// diagnostics archive, for usable addresses and for addresses that take no request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appsvc/service.h"
#include "base/context.h"
#include "base/files.h"
#include "config/config.h"
#include "i18n/i18n.h"
#include "logging/log_file.h"
#include "quillbridge/user_facing_error.h"
#include "servicerig/service_rig.h"
#include "test_files.h"
#include "zip_entries/zip_entries.h"

namespace qb::quillbridge {
namespace {

namespace rig = appsvc::testing;
using testing::TempFolder;

// What is written in the password (or the query) of each form: shown nowhere.
constexpr std::string_view kSecret = "S3cr";

using qb::testing::ReadZipEntries;
using qb::testing::ZipEntry;

TEST(AddressShown, EveryPlaceShowsTheAddressWithoutItsUserInformation) {
  ASSERT_TRUE(i18n::Load("", i18n::kZhCN).has_value());
  auto started = rig::ServiceRig::Start({});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  std::unique_ptr<rig::ServiceRig> services = std::move(*started);

  // Port 1 on loopback refuses at once: the usable forms' sign-in fails without waiting.
  struct Form {
    const char* name;
    std::string gateway;
    std::string shown;
    bool usable;
  };
  const Form forms[] = {
      {"one slash after the scheme", "http:/alice:S3cr@127.0.0.1:1/restapi", "http:/127.0.0.1:1/restapi", false},
      {"a \"/\" in the password", "http://alice:Lft/S3cr@127.0.0.1:1/restapi", "http://127.0.0.1:1/restapi", false},
      {"a \"?\" in the password", "http://alice:Lft?S3cr@127.0.0.1:1/restapi", "http://127.0.0.1:1/restapi", false},
      {"a \"#\" in the password", "http://alice:Lft#S3cr@127.0.0.1:1/restapi", "http://127.0.0.1:1/restapi", false},
      {"an unencoded \"@\" in the password", "https://alice:p@S3cr@127.0.0.1:1/restapi", "https://127.0.0.1:1/restapi",
       false},
      {"a host that is not ASCII", "https://alice:S3cr@exämple.org/restapi", "https://exämple.org/restapi", false},
      {"no scheme", "alice:S3cr@127.0.0.1:1/restapi", "127.0.0.1:1/restapi", false},
      // An input method's "@" look-alikes, and the escaped "@", end user information too.
      {"a full-width \"＠\" before the host", "http://alice:S3cr＠127.0.0.1:1/restapi", "http://127.0.0.1:1/restapi",
       false},
      {"a small \"﹫\" before the host", "http://alice:S3cr﹫127.0.0.1:1/restapi", "http://127.0.0.1:1/restapi", false},
      {"\"%40\" before the host", "http://alice:S3cr%40127.0.0.1:1/restapi", "http://127.0.0.1:1/restapi", false},
      {"a password without its \"@\"", "http://alice:S3cr/restapi", "http://alice", false},
      {"usable, with user information", "http://alice:S3cr@127.0.0.1:1/restapi", "http://127.0.0.1:1/restapi", true},
      {"usable, with a query and a fragment", "http://127.0.0.1:1/restapi?token=S3cr#S3cr", "http://127.0.0.1:1/restapi",
       true},
      {"usable IPv6", "http://alice:S3cr@[::1]:1/restapi", "http://[::1]:1/restapi", true},
      {"usable, an \"@\" in its path", "http://alice:S3cr@127.0.0.1:1/team@lab/restapi",
       "http://127.0.0.1:1/team@lab/restapi", true},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(config::CheckGateway(f.gateway).has_value(), f.usable);

    // The terminal: the variable passed over for its length.
    const auto ignored = IgnoredGatewayLine(f.gateway, config::TextFault::kTooLong);
    ASSERT_TRUE(ignored.has_value());
    EXPECT_TRUE(ignored->contains("\"" + f.shown + "\"")) << *ignored;
    EXPECT_FALSE(ignored->contains(kSecret)) << *ignored;

    // Sign-in through the window's service, logged to the data directory's log file.
    TempFolder data;
    auto opened = logging::Open(data.Path(), "info", 10);
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    auto cfg = services->LoadConfig();
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    cfg->Server.GatewayBaseURL = f.gateway;
    auto service = appsvc::New(data.Path(), *cfg, &services->store(), services->vault(), opened->logger, {});
    auto signed_in = service->Login(Context::Background(), rig::kUser, rig::kPassword, "");
    ASSERT_FALSE(signed_in.has_value());
    const std::string notice = service->Snapshot().Notice;
    EXPECT_FALSE(notice.contains(kSecret)) << notice;
    if (!f.usable) {
      EXPECT_TRUE(notice.contains("\"" + f.shown + "\"")) << notice;
    }
    // The headless run's sentence for the same failure.
    const std::string line = SignInFailureLine(signed_in.error());
    EXPECT_TRUE(line.contains(f.shown)) << line;
    EXPECT_FALSE(line.contains(kSecret)) << line;

    // The log and the summary, as the diagnostics archive holds them.
    auto archive = service->ExportDiagnostics();
    service.reset();
    opened->close();
    ASSERT_TRUE(archive.has_value()) << archive.error().Text();
    const std::vector<ZipEntry> entries = ReadZipEntries(*archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].name.starts_with("logs/")) << entries[0].name;
    EXPECT_TRUE(entries[0].content.contains(f.shown)) << entries[0].content;
    EXPECT_EQ(entries[1].name, "config-summary.txt");
    EXPECT_TRUE(entries[1].content.contains("\n网关地址: " + f.shown + "\n")) << entries[1].content;
    for (const ZipEntry& e : entries) EXPECT_FALSE(e.content.contains(kSecret)) << e.name << ":\n" << e.content;
  }
}

}  // namespace
}  // namespace qb::quillbridge
