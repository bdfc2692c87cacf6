// The diagnostics archive: the log files and the configuration summary, owner-only, without
// secrets, the vault or the database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "logging/log_file.h"
#include "rig_test.h"
#include "zip_entries/zip_entries.h"

namespace qb::appsvc::testing {
namespace {

using qb::testing::ReadZipEntries;
using qb::testing::ZipEntry;

class DiagnosticsTest : public RigTest {
 protected:
  // A service over the rig's store and vault whose gateway address carries user information.
  std::unique_ptr<Service> ServiceWithGateway(const std::string& gateway,
                                              std::shared_ptr<logging::Logger> log = nullptr) {
    auto cfg = rig_->LoadConfig();
    EXPECT_TRUE(cfg.has_value());
    cfg->Server.GatewayBaseURL = gateway;
    Environment env;
    env.wall_clock = &clock_;
    return New(rig_->data_dir(), *cfg, &rig_->store(), rig_->vault(), std::move(log), {}, env);
  }
  ManualClock clock_{std::chrono::system_clock::from_time_t(1'800'000'000)};
};

TEST_F(DiagnosticsTest, ArchiveHoldsTheLogsAndASummaryOwnerOnly) {
  const std::string logs = JoinPath(rig_->data_dir(), "logs");
  ASSERT_TRUE(MakeDirs(JoinPath(logs, "old")).has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(logs, "app-20261217-121006.log"), "time=1 level=INFO msg=hello\n").has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(logs, "crash-20261217-121007.log"), "panic\n").has_value());
  auto service = ServiceWithGateway("https://ops:s3cret@gw.example.org:8443/restapi");

  auto path = service->ExportDiagnostics();
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(DirName(*path), JoinPath(rig_->data_dir(), "diagnostics"));
  EXPECT_EQ(BaseName(*path), "diagnostics-" + LocalFileStamp(clock_.Now()) + ".zip");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(DirName(*path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::vector<ZipEntry> entries = ReadZipEntries(*path);
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) {
    names.push_back(e.name);
    EXPECT_TRUE(e.deflated) << e.name;
  }
  // Never the vault, the session or the database: only what lies in the logs folder.
  EXPECT_EQ(names, (std::vector<std::string>{"logs/app-20261217-121006.log", "logs/crash-20261217-121007.log",
                                             "config-summary.txt"}));
  EXPECT_EQ(entries[0].content, "time=1 level=INFO msg=hello\n");
  const std::string summary = entries.back().content;
  std::vector<std::string> lines = Split(summary, "\n");
  ASSERT_EQ(lines.size(), 12u) << summary;
  EXPECT_EQ(lines[0], "FolioScribe 文献同步客户端 诊断信息");
  EXPECT_EQ(lines[2], "数据目录: " + rig_->data_dir());
  EXPECT_EQ(lines[3], "网关地址: https://gw.example.org:8443/restapi");
  EXPECT_EQ(lines[4], "上传并发: 2");
  EXPECT_EQ(lines[5], "批大小: 100");
  EXPECT_EQ(lines[7], "附件白名单: [.pdf .docx .epub]");
  EXPECT_EQ(lines[10], "说明: 本文件不含令牌、密码与文献内容。");
  EXPECT_EQ(summary.find("s3cret"), std::string::npos);
  EXPECT_EQ(summary.find(kClientSecret), std::string::npos);
}

// What the service logged of a gateway whose address carries user information, signing in
// through it and failing to, reaches the archive without that information.
TEST_F(DiagnosticsTest, ArchiveHoldsNoUserInformationOfTheGateway) {
  auto opened = logging::Open(rig_->data_dir(), "info", 10);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  auto with_user_info = [](const std::string& url) { return ReplaceAll(url, "://", "://ops:s3cret@"); };
  auto service = ServiceWithGateway(with_user_info(rig_->cloud().GatewayURL()), opened->logger);
  Ok(service->Login(Context::Background(), kUser, kPassword, ""));
  ASSERT_TRUE(rig_->cloud().AddFault("Token", fakecloud::Fault::Status(404, "")).has_value());
  EXPECT_FALSE(service->Login(Context::Background(), kUser, kPassword, "").has_value());
  auto path = service->ExportDiagnostics();
  service.reset();
  opened->close();
  ASSERT_TRUE(path.has_value()) << path.error().Text();

  std::vector<ZipEntry> entries = ReadZipEntries(*path);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].content.contains("msg=\"token request\" endpoint=" + rig_->cloud().GatewayURL()))
      << entries[0].content;
  EXPECT_TRUE(entries[0].content.contains("msg=\"token endpoint rejected\"")) << entries[0].content;
  for (const ZipEntry& e : entries) EXPECT_FALSE(e.content.contains("s3cret")) << e.name << ":\n" << e.content;
}

TEST_F(DiagnosticsTest, EmptyLogsAndASecondExportInTheSameSecond) {
  auto service = ServiceWithGateway("https://gw.example.org/restapi");
  auto first = service->ExportDiagnostics();
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  const std::string logs = JoinPath(rig_->data_dir(), "logs");
  ASSERT_TRUE(MakeDirs(logs).has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(logs, "app-1.log"), "x\n").has_value());
  auto second = service->ExportDiagnostics();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first) << "the same name replaces the first archive";
  std::vector<ZipEntry> entries = ReadZipEntries(*second);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "logs/app-1.log");
  ASSERT_TRUE(RemoveAll(logs).has_value());
  EXPECT_EQ(ReadZipEntries(*service->ExportDiagnostics()).size(), 1u) << "without logs only the summary";
}

}  // namespace
}  // namespace qb::appsvc::testing
