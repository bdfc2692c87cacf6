// The command-line parser: the accepted forms, where parsing stops, the errors, the help
// request, and the wiping of the password from the argument memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/strings.h"
#include "i18n/i18n.h"
#include "quillbridge/options.h"

namespace qb::quillbridge {
namespace {

// The views borrow the strings of `args`, so the vector has to stay alive and unchanged for the
// whole call.
ParsedCommandLine Parse(const std::vector<std::string>& args) {
  std::vector<std::string_view> views(args.begin(), args.end());
  return ParseCommandLine(views);
}

// Flattens the result into one line, so that each case compares the whole set: an option that
// changed by accident fails as surely as one that was not read. `given` stands beside `password`
// because an empty password that was given must differ from none at all. `version` comes from the
// result itself, the rest from its options.
std::string Describe(const ParsedCommandLine& p) {
  const CliOptions& o = p.options;
  return Sprintf("headless=%t full=%t dataDir=%q zoteroDir=%q username=%q password=%q given=%t reset=%t version=%t",
                 o.headless, o.full, o.dataDir, o.zoteroDir, o.username, o.password, o.passwordGiven, o.resetVault,
                 p.version);
}

TEST(OptionsTest, AcceptedFormsAndWhereParsingStops) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The state with nothing set. It is also what is expected when the very first argument already
  // ends the options.
  const std::string none =
      "headless=false full=false dataDir=\"\" zoteroDir=\"\" username=\"\" password=\"\" given=false reset=false version=false";
  // One and two dashes mean the same. A value starts after the first "=", so "-username=a=b" gives
  // "a=b". A repeated option keeps its last value: "u", then "v", leaves "v". "-password=" leaves
  // the text empty but sets given=true. After "--" even the unknown "-bogus" is no error.
  const Case cases[] = {
      {{}, none},
      {{"-headless", "--full", "-reset-vault", "--version"},
       "headless=true full=true dataDir=\"\" zoteroDir=\"\" username=\"\" password=\"\" given=false reset=true version=true"},
      {{"-headless=true", "-full=false", "--version=false"}, 
       "headless=true full=false dataDir=\"\" zoteroDir=\"\" username=\"\" password=\"\" given=false reset=false version=false"},
      {{"-data-dir", "/d", "--zotero-dir=/z", "-username=a=b", "--password", "p w"},
       "headless=false full=false dataDir=\"/d\" zoteroDir=\"/z\" username=\"a=b\" password=\"p w\" given=true reset=false version=false"},
      // A text option takes the next argument whatever it looks like.
      {{"-data-dir", "-headless"},
       "headless=false full=false dataDir=\"-headless\" zoteroDir=\"\" username=\"\" password=\"\" given=false reset=false version=false"},
      {{"-password=", "-username", "u", "-username", "v"},
       "headless=false full=false dataDir=\"\" zoteroDir=\"\" username=\"v\" password=\"\" given=true reset=false version=false"},
      // The first non-option, a lone "-" or a "--" ends the options.
      {{"-full", "sync", "-headless"},
       "headless=false full=true dataDir=\"\" zoteroDir=\"\" username=\"\" password=\"\" given=false reset=false version=false"},
      {{"-", "-headless"}, none},
      {{"--", "-headless"}, none},
      {{"-full", "--", "-bogus"},
       "headless=false full=true dataDir=\"\" zoteroDir=\"\" username=\"\" password=\"\" given=false reset=false version=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(JoinStrings(c.args, " "));
    ParsedCommandLine p = Parse(c.args);
    EXPECT_EQ(p.status, ParsedCommandLine::Status::kRun) << p.error;
    EXPECT_EQ(Describe(p), c.want);
  }
}

// The errors name an option with a single dash and without its value: "--data_dir=x" is reported
// as -data_dir. Malformed syntax is quoted as typed instead, as with "---full". An on/off option
// refuses "1" and an empty value, and -version does not stop the parsing, so a bad option after it
// is still reported.
TEST(OptionsTest, MalformedCommandLinesNameTheirFault) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--data_dir=x"}, "flag provided but not defined: -data_dir"},
      {{"-headless", "-zotero-dir"}, "flag needs an argument: -zotero-dir"},
      {{"-full=1"}, "invalid boolean value \"1\" for -full: parse error"},
      {{"-version="}, "invalid boolean value \"\" for -version: parse error"},
      {{"---full"}, "bad flag syntax: ---full"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-version", "-bogus"}, "flag provided but not defined: -bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(JoinStrings(c.args, " "));
    ParsedCommandLine p = Parse(c.args);
    EXPECT_EQ(p.status, ParsedCommandLine::Status::kError);
    EXPECT_EQ(p.error, c.error);
  }
}

// In "-headless -h -bogus" the parser must return at -h; reading on would turn the request into an
// error about -bogus. The value in "-help=x" does not matter either.
TEST(OptionsTest, HelpRequestWinsOverWhatFollows) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"-help"}, {"--help"}, {"-headless", "-h", "-bogus"}, {"-help=x"}}) {
    EXPECT_EQ(Parse(args).status, ParsedCommandLine::Status::kHelp) << JoinStrings(args, " ");
  }
}

TEST(OptionsTest, UsageListsEveryOptionWithItsChineseHelp) {
  // What each option does, without milestone names or notes meant for developers.
  ASSERT_TRUE(i18n::Load("", i18n::kZhCN).has_value());
  std::string usage = Usage();
  EXPECT_TRUE(HasPrefix(usage, "Usage of quillbridge:\n")) << usage;
  // Each entry runs from its indent to the line end, so words added to a help text fail the test.
  // The order of the entries is not checked.
  for (const char* entry : {
           "  -headless\n        无头模式：不打开窗口，在命令行中把整个文献库同步一次\n",
           "  -full\n        全量同步：重新读取整个文献库（默认只读取上次同步后的变化）\n",
           "  -data-dir string\n        数据目录（默认取环境变量 FOLIOSCRIBE_SYNC_DATA_DIR，其次为程序旁的数据文件夹，再次为用户配置目录下的文件夹）\n",
           "  -zotero-dir string\n        Zotero 数据目录（默认按 Zotero 首选项识别，识别不到时用 ~/Zotero）\n",
           "  -username string\n        无头模式下没有已保存的会话时，用这个账号登录\n",
           "  -password string\n        与 -username 一起使用的登录密码；省略时在终端提示输入\n",
           "  -version\n        显示版本号后退出\n",
           "  -reset-vault\n        重置保险库主密钥（vault.key 无法解锁时使用，需重新登录）\n",
       }) {
    EXPECT_NE(usage.find(entry), std::string::npos) << entry;
  }
}

TEST(OptionsTest, PasswordBytesAreWipedAndNothingElse) {
  std::vector<std::string> text = {"-username", "alice", "-password=s3cret", "--password", "other", "-full"};
  std::vector<std::string> original = text;
  // These pointers lead into the strings of `text`, as a real argv leads into the argument memory.
  // `text` must not grow or be reassigned while they are in use.
  std::vector<char*> argv;
  for (auto& t : text) argv.push_back(t.data());

  // Parsing reads the separate copy, while the wiping below works on `text`. The secrets must
  // therefore say where a password lies by its place in the arguments, not by address.
  ParsedCommandLine p = Parse(original);
  ASSERT_EQ(p.status, ParsedCommandLine::Status::kRun);
  // The later password wins, yet the earlier one has to be wiped as well.
  EXPECT_EQ(p.options.password, "other");
  WipeSecrets(argv, p.secrets);

  EXPECT_EQ(std::strcmp(argv[0], "-username"), 0);
  EXPECT_EQ(std::strcmp(argv[1], "alice"), 0);
  // "-password=" is 10 bytes long and stays readable; the 6 bytes of "s3cret" after it become
  // zero. Lengths are given explicitly because a C string comparison would stop at the first zero
  // byte.
  EXPECT_EQ(std::string(argv[2], 10), "-password=");
  EXPECT_EQ(std::string(argv[2] + 10, 6), std::string(6, '\0'));
  EXPECT_EQ(std::strcmp(argv[3], "--password"), 0);
  EXPECT_EQ(std::string(argv[4], 5), std::string(5, '\0'));
  EXPECT_EQ(std::strcmp(argv[5], "-full"), 0);
}

}  // namespace
}  // namespace qb::quillbridge
