/*
 * Checks the text of log records, the level filter, and the files that the log code makes and
 * deletes under a data directory. The record tests compare FormatRecord results once Body has cut
 * off the time stamp. The file tests each get a fresh temporary directory and look at what is left
 * on disk. A successful Open also replaces the logger that Default returns, so those tests save
 * the previous one and put it back after the close.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <regex>

#include "base/crypto.h"
#include "base/files.h"
#include "logging/log_file.h"
#include "logging/logger.h"

namespace qb::logging {
namespace {

class TempDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = JoinPath(TempDir(), "qb-logging-" + HexEncode(RandomBytes(4)));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // directory.
    ASSERT_TRUE(MakeDirs(dir_).has_value());
  }
  void TearDown() override { (void)RemoveAll(dir_); }
  std::string dir_;
};

// The result starts with the blank before level=, so the expected texts do too. A record without
// that text makes substr throw std::out_of_range.
std::string Body(const std::string& record) {
  // Everything after the time stamp, which varies.
  return record.substr(record.find(" level="));
}

TEST(FormatRecord, QuotingEscapesAndErrors) {
  auto t = std::chrono::system_clock::now();
  // A value is quoted when it is empty or holds a blank, an equals sign, a double quote or a line
  // break; the last two are also escaped inside the quotes. Chinese text alone stays bare, as does
  // the number 3.
  struct Case {
    std::string got, want;
  } cases[] = {
      {FormatRecord(t, Level::kInfo, "sync started", {{"mode", "full"}, {"count", 3}}),
       " level=INFO msg=\"sync started\" mode=full count=3\n"},
      {FormatRecord(t, Level::kWarn, "x", {{"empty", ""}, {"eq", "a=b"}, {"quote", "say \"hi\""}}),
       " level=WARN msg=x empty=\"\" eq=\"a=b\" quote=\"say \\\"hi\\\"\"\n"},
      {FormatRecord(t, Level::kError, "failed", {{"err", qb::Error("storage: boom")}}),
       " level=ERROR msg=failed err=\"storage: boom\"\n"},
      {FormatRecord(t, Level::kDebug, "cjk", {{"title", "中文标题"}, {"nl", "a\nb"}, {"flag", true}}),
       " level=DEBUG msg=cjk title=中文标题 nl=\"a\\nb\" flag=true\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Body(c.got), c.want);
  std::string record = FormatRecord(t, Level::kInfo, "m", {});
  // The time has exactly three decimals and ends in Z or a numeric offset such as +08:00.
  EXPECT_TRUE(std::regex_search(record, std::regex(R"(^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) )")))
      << record;
}

// Log records also go to standard output: a character that hides or reorders text is written
// as its escape, however rare its script.
TEST(FormatRecord, InvisibleFormatCharactersAreEscaped) {
  auto t = std::chrono::system_clock::now();
  // Values are given as raw UTF-8 and expected as code points: the bytes d8 9c decode to U+061C.
  // Code points above FFFF take the long escape with eight hex digits. An escaped value is also
  // put in quotes.
  struct Case {
    const char* name;
    std::string value, shown;
  } cases[] = {
      {"Arabic letter mark", "-bogus\xd8\x9c", "\"-bogus\\u061c\""},
      {"byte order mark and line separator", "\xef\xbb\xbfrefused\xe2\x80\xa8retry", "\"\\ufeffrefused\\u2028retry\""},
      {"Arabic pound mark above", "1\xe0\xa2\x90", "\"1\\u0890\""},
      {"Arabic disputed end of ayah", "\xe0\xa3\xa2", "\"\\u08e2\""},
      {"Kaithi number sign", "\xf0\x91\x82\xbd", "\"\\U000110bd\""},
      {"Egyptian hieroglyph format control", "\xf0\x93\x90\xbf", "\"\\U0001343f\""},
      {"shorthand format control", "\xf0\x9b\xb2\xa0", "\"\\U0001bca0\""},
      {"musical symbol format control", "\xf0\x9d\x85\xba", "\"\\U0001d17a\""},
      {"CJK and an emoji stay", "文献📚", "文献📚"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Body(FormatRecord(t, Level::kInfo, "m", {{"v", c.value}})), " level=INFO msg=m v=" + c.shown + "\n") << c.name;
  }
}

TEST(ParseLevel, Table) {
  // Blanks around the text and its case are ignored. Empty or unknown text gives kInfo rather than
  // an error.
  const std::pair<const char*, Level> cases[] = {
      {"debug", Level::kDebug}, {" WARNING ", Level::kWarn}, {"Warn", Level::kWarn}, {"error", Level::kError},
      {"", Level::kInfo},       {"verbose", Level::kInfo},   {"INFO", Level::kInfo},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseLevel(text), want) << text;
}

TEST(Logger, LevelFilter) {
  CaptureLog capture(Level::kWarn);
  Info("hidden");
  Warn("shown", {{"k", 1}});
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("msg=shown k=1"), std::string::npos);
}

using LogFileTest = TempDirFixture;

// readdir gives no fixed order, hence the sort. The names hold date and time as fixed-width
// digits, so text order is time order and back() is the newest.
std::vector<std::string> AppLogs(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (auto* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("app-", 0) == 0) out.push_back(name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LogFileTest, OpenWritesOwnerOnlyFileAndCloseIsIdempotent) {
  auto previous = Default();
  auto opened = Open(dir_, "info", 10);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(Default(), opened->logger);
  opened->logger->Info("hello", {{"n", 1}});
  opened->logger->Debug("below level");
  opened->close();
  opened->close();
  opened->logger->Info("after close");  // standard output only
  // Restored before the remaining ASSERT checks, because a failed one leaves the test at once and
  // would keep the closed logger as the default for later tests.
  SetDefault(previous);

  std::string logs = JoinPath(dir_, "logs");
  struct stat st;
  ASSERT_EQ(stat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto names = AppLogs(logs);
  ASSERT_EQ(names.size(), 1u);
  std::string path = JoinPath(logs, names[0]);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string content = *ReadFile(path);
  EXPECT_NE(content.find("msg=hello n=1"), std::string::npos);
  EXPECT_EQ(content.find("below level"), std::string::npos);
  EXPECT_EQ(content.find("after close"), std::string::npos);
}

TEST_F(LogFileTest, TwoOpensInOneSecondShareTheFile) {
  auto previous = Default();
  auto first = Open(dir_, "info", 10);
  ASSERT_TRUE(first.has_value());
  first->logger->Info("one");
  first->close();
  // When both opens fall in the same second they use the same file, so the second must append:
  // truncating it would lose msg=one.
  auto second = Open(dir_, "debug", 10);
  ASSERT_TRUE(second.has_value());
  second->logger->Debug("two");
  second->close();
  SetDefault(previous);
  auto names = AppLogs(JoinPath(dir_, "logs"));
  std::string all;
  for (const auto& n : names) all += *ReadFile(JoinPath(dir_, "logs", n));
  EXPECT_NE(all.find("msg=one"), std::string::npos);
  EXPECT_NE(all.find("msg=two"), std::string::npos);
  EXPECT_LE(names.size(), 2u);  // one file unless the second ticked over between the opens
}

TEST_F(LogFileTest, OpenFailsWhenLogsIsAFile) {
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir_, "logs"), "x").has_value());
  auto opened = Open(dir_, "info", 10);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().Text().rfind("logging: create log directory failed: ", 0), 0u);
}

TEST_F(LogFileTest, PruneKeepsNewestAndNeverCrashLogs) {
  struct Case {
    int present;
    int keep;
    int remaining;
  } cases[] = {{12, 10, 10}, {5, 10, 5}, {10, 10, 10}, {3, 1, 1}};
  for (const auto& c : cases) {
    std::string logs = JoinPath(dir_, "case-" + std::to_string(c.present) + "-" + std::to_string(c.keep));
    ASSERT_TRUE(MakeDirs(logs).has_value());
    for (int i = 0; i < c.present; ++i) {
      char name[64];
      // The index becomes the seconds, so a higher index is a newer file. With 12 present and 10
      // to keep, 00 to 11 are written, two must go, and 11 must be the last name left.
      snprintf(name, sizeof name, "app-20260101-0000%02d.log", i);
      ASSERT_TRUE(WriteFileAtomic(JoinPath(logs, name), "x").has_value());
    }
    // Dated years before the app logs, so a prune by age that ignored the prefix would delete it
    // first.
    ASSERT_TRUE(WriteFileAtomic(JoinPath(logs, "crash-20200101-000000.log"), "c").has_value());
    PruneOldLogs(logs, c.keep);
    auto left = AppLogs(logs);
    EXPECT_EQ(static_cast<int>(left.size()), c.remaining) << c.present << "/" << c.keep;
    if (!left.empty()) {
      char newest[64];
      snprintf(newest, sizeof newest, "app-20260101-0000%02d.log", c.present - 1);
      EXPECT_EQ(left.back(), newest);
    }
    EXPECT_TRUE(PathExists(JoinPath(logs, "crash-20200101-000000.log")));
  }
}

TEST_F(LogFileTest, PruneKeepsTheFileJustOpenedWhenTheClockWentBack) {
  std::string logs = JoinPath(dir_, "logs");
  ASSERT_TRUE(MakeDirs(logs).has_value());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(WriteFileAtomic(JoinPath(logs, "app-2030010" + std::to_string(i) + "-000000.log"), "x").has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(logs, "app-20200101-000000.log"), "new").has_value());
  // The file named by the third argument is kept although its date is the oldest, and it counts
  // towards the limit. Of four files with a limit of 2, it and 20300102 stay; 20300100 and
  // 20300101 go.
  PruneOldLogs(logs, 2, "app-20200101-000000.log");
  auto left = AppLogs(logs);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], "app-20200101-000000.log");
  EXPECT_EQ(left[1], "app-20300102-000000.log");
}

TEST_F(LogFileTest, CrashLogNameAndContent) {
  std::string path = WriteCrashLog(dir_, "boom", "frame-1\nframe-2");
  EXPECT_TRUE(std::regex_search(path, std::regex(R"(/logs/crash-\d{8}-\d{6}\.log$)"))) << path;
  std::string content = *ReadFile(path);
  // regex_match must cover the whole file, so the line break after frame-2, absent from the text
  // passed in, is required.
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\npanic: boom\n\nframe-1\nframe-2\n)")))
      << content;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, CrashLogThatCannotBeWrittenStillGivesItsPath) {
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir_, "logs"), "not a folder").has_value());
  testing::internal::CaptureStderr();
  std::string path = WriteCrashLog(dir_, "boom");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(path.rfind(JoinPath(dir_, "logs", "crash-"), 0), 0u);
  EXPECT_NE(err.find("logging: 写入崩溃日志失败: "), std::string::npos);
}

// The file lands outside any fixture directory, so the test deletes it itself. The checks are
// EXPECT, not ASSERT, so that a failure does not skip the deletion.
TEST(CrashLog, WithoutDataDirectoryGoesUnderTheTemporaryFolder) {
  std::string path = WriteCrashLog("", "early fault");
  EXPECT_EQ(path.rfind(CrashFallbackDir(), 0), 0u) << path;
  EXPECT_TRUE(PathExists(path));
  (void)RemoveFile(path);
}

}  // namespace
}  // namespace qb::logging
