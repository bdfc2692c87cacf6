// The pages' rules without drawing: which accounts the sign-in form accepts, which errors
// concern the captcha, where the sidebar leads, the account area's names and the overview's
// texts, by tables.
#include <gtest/gtest.h>

#include <functional>

#include "auth/errors.h"
#include "base/timefmt.h"
#include "captcha/captcha.h"
#include "i18n/i18n.h"
#include "sample_state.h"
#include "workbench/pages/login_rules.h"
#include "workbench/pages/navigation.h"
#include "workbench/kit/display_texts.h"
#include "workbench/pages/overview_texts.h"
#include "workbench/pages/run_view.h"

namespace qb::workbench {

// Checks the functions that turn account, run, quota and environment state into texts, tones and
// routes. The tests run on hand-built values, mostly as tables whose rows carry the input, the
// wanted result and often a name to print on failure. The language is process-wide state that the
// texts depend on, so the fixture sets Chinese before each test builds its table; the one test
// that switches to English goes back to Chinese itself. PrintTo lets gtest print a card's fields
// on a mismatch, and stands outside the unnamed namespace because argument-dependent lookup would
// not find it inside.
void PrintTo(const ValueCaption& card, std::ostream* os) {
  *os << card.value << " · " << card.caption << " (tone " << static_cast<int>(card.tone) << ")";
}

namespace {

using namespace std::chrono_literals;
using i18n::T;
using i18n::Tf;

class PageRules : public ::testing::Test {
 protected:
  // Runs before the test body, so the T() calls inside a table are already resolved in Chinese
  // when its rows are built.
  void SetUp() override { i18n::SetLanguage(i18n::kZhCN); }
};

// Repeats the whole byte sequence, so a multi-byte character stays intact: 64 times "文" is 192
// bytes of UTF-8 but 64 code points, which is what lets the length rows tell the two apart. An n
// of zero or less gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Blanks are trimmed before any other rule: a text of blanks alone counts as empty, and 64
// characters between two full-width blanks pass although the raw text has 66. What an account
// looks like then picks the pattern it must meet. "12812345678" is held to the phone rule instead
// of passing as a free name, and an "@" brings in the mail rule.
TEST_F(PageRules, AccountTexts) {
  struct Case {
    std::string account;
    // Empty when the form accepts the account.
    std::string hint;
  } cases[] = {
      {"", T("请输入账号")},
      {" \u3000\t", T("请输入账号")},
      {"13812345678", ""},
      {"\u300013812345678 ", ""},  // a full-width blank from a Chinese input method is trimmed
      {"12812345678", T("手机号格式不正确")},   // the second digit must be 3 to 9
      {"1381234567", T("手机号格式不正确")},    // ten digits
      {"+8613812345678", T("手机号格式不正确")},  // the plus passes the look-alike test, not the pattern
      {"alice", ""},                            // other names are allowed
      {"alice@example.org", ""},
      {"a.b+c%d@mail-x.example.co", ""},
      {"alice@localhost", T("邮箱格式不正确")},  // no dot-separated ending
      {"alice@example.c", T("邮箱格式不正确")},  // an ending of one letter
      {"alice@例子.中国", T("邮箱格式不正确")},   // letters outside ASCII
      {Repeat("文", 64), ""},
      {Repeat("文", 65), T("账号不能超过 64 个字符")},  // code points, not bytes
      {"\u3000" + Repeat("文", 64) + "\u3000", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LoginAccountError(c.account), c.hint) << c.account;
}

// A token error anywhere in the chain decides by its own content, so the text around it is not
// consulted. Without one, the captcha page's timeout counts even when wrapped, and so do captcha
// words in the message, in Chinese or in Latin letters of either case.
TEST_F(PageRules, ErrorsThatConcernTheCaptcha) {
  auth::TokenError wrong_password{.http_status = 400, .oauth_code = "invalid_grant", .message = "用户名或密码错误"};
  // A refusal can arrive with HTTP status 200 and carry its failure only in the body's code and
  // message, so the status alone does not tell the two token errors apart.
  auth::TokenError failed_captcha{.http_status = 200, .code = 400, .message = "图形验证码校验失败"};
  struct Case {
    const char* name;
    std::optional<Error> err;
    bool related;
  } cases[] = {
      {"no error", std::nullopt, false},
      {"a token request refused for the captcha", auth::MakeTokenError(failed_captcha), true},
      // The refused request says itself what it was about, whatever the wrapping says.
      {"a wrong password inside a captcha-worded wrapper",
       Errorf("captcha step: %w", auth::MakeTokenError(wrong_password)), false},
      {"the captcha page timed out", Errorf("login: %w", captcha::ErrTimeout()), true},
      {"upper case", Error("CAPTCHA expired"), true},
      {"Chinese words", Error("请先完成滑块"), true},
      {"人机", Error("人机校验失败"), true},
      {"anything else", Error("auth: network token failed"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(CaptchaRelated(c.err), c.related) << c.name;
}

// The sync entry leads to the run page while a run is scanning, running, pausing or cancelling,
// and otherwise to the prepare page, also after a pause. A scan is asked for only on the way to
// the prepare page, and only when no library is loaded and neither a scan nor a refresh is under
// way.
TEST_F(PageRules, SidebarEntries) {
  struct Case {
    const char* name;
    NavEntry entry;
    NavFacts facts;
    // Compared as a whole: a flag a row leaves out must be false, so each row also checks that no
    // other action is asked for.
    NavStep step;
  } cases[] = {
      {"overview refreshes without a scan", NavEntry::kOverview, {.run_status = "idle"}, {.route = "overview", .refresh_env = true}},
      {"sync with nothing scanned", NavEntry::kSync, {.run_status = "idle"}, {.route = "prepare", .scan = true}},
      {"sync with a library", NavEntry::kSync, {.run_status = "completed", .library_loaded = true}, {.route = "prepare"}},
      {"sync while scanning", NavEntry::kSync, {.run_status = "idle", .scanning = true}, {.route = "prepare"}},
      {"sync while refreshing", NavEntry::kSync, {.run_status = "", .refreshing = true}, {.route = "prepare"}},
      {"sync during a run's scan", NavEntry::kSync, {.run_status = "scanning"}, {.route = "run"}},
      {"sync while running", NavEntry::kSync, {.run_status = "running"}, {.route = "run"}},
      {"sync while pausing", NavEntry::kSync, {.run_status = "pausing", .library_loaded = true}, {.route = "run"}},
      {"sync while cancelling", NavEntry::kSync, {.run_status = "cancelling"}, {.route = "run"}},
      {"sync after a pause", NavEntry::kSync, {.run_status = "paused"}, {.route = "prepare", .scan = true}},
      {"history", NavEntry::kHistory, {.run_status = "running"}, {.route = "history", .load_history = true}},
      {"settings", NavEntry::kSettings, {}, {.route = "settings", .load_settings = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(Navigate(c.entry, c.facts), c.step) << c.name;

  // Both pages the sync entry can lead to keep it highlighted.
  EXPECT_TRUE(NavActive(NavEntry::kSync, "prepare"));
  EXPECT_TRUE(NavActive(NavEntry::kSync, "run"));
  for (NavEntry e : {NavEntry::kOverview, NavEntry::kSync, NavEntry::kHistory, NavEntry::kSettings}) {
    EXPECT_FALSE(NavActive(e, "")) << "an unknown route highlights nothing";
    EXPECT_FALSE(NavActive(e, "diagnostics"));
  }
}

// The display name falls back from nickname to account to username to a dash. The account text
// takes the same path without the nickname: with only a nickname set, the name shows but the
// account text is a dash.
TEST_F(PageRules, AccountNames) {
  struct Case {
    const char* nickname;
    const char* account;
    const char* username;
    const char* display;
    const char* account_text;
  } cases[] = {
      {"林知远", "lin@example.org", "lin", "林知远", "lin@example.org"},
      {"", "lin@example.org", "lin", "lin@example.org", "lin@example.org"},
      {"", "", "lin", "lin", "lin"},
      {"林知远", "", "", "林知远", "—"},
      {"", "", "", "—", "—"},
  };
  for (const Case& c : cases) {
    // A fresh state for each row, so no name carries over from the row before.
    appsvc::State st;
    st.Cloud.Nickname = c.nickname;
    st.Cloud.Account = c.account;
    st.Username = c.username;
    EXPECT_EQ(DisplayName(st), c.display);
    EXPECT_EQ(AccountText(st), c.account_text);
  }
}

// While the account is read (`loading`), a quota not known yet is being read, not missing; a
// known quota stays shown (a switch drops the figures of the workspace before).
TEST_F(PageRules, QuotaCard) {
  // The rows fix an order of precedence: unlimited, then known figures, then reading, then the
  // error of a failed read, then nothing returned. The same QuotaErr therefore shows as the
  // caption when nothing is loading and gives way to the reading text while a new read is out.
  struct Case {
    const char* name;
    appsvc::CloudState cloud;
    bool loading;
    std::string value, caption;
  } cases[] = {
      {"unlimited wins over known", {.LiteratureUsed = 3, .LiteratureTotal = 9, .QuotaKnown = true, .QuotaUnlimited = true},
       false, T("无限制"), T("服务端未设置上限")},
      {"known", {.LiteratureUsed = 1102, .LiteratureTotal = 5000, .QuotaKnown = true}, false, "1102 / 5000", T("云端文献数")},
      {"known while read again", {.LiteratureUsed = 1102, .LiteratureTotal = 5000, .QuotaKnown = true}, true, "1102 / 5000",
       T("云端文献数")},
      {"a failed read", {.QuotaErr = "服务暂时不可用，请稍后重试。"}, false, T("未知"), "服务暂时不可用，请稍后重试。"},
      {"nothing returned", {}, false, T("未知"), T("服务端未返回配额")},
      {"not answered yet", {}, true, T("读取中…"), T("正在向服务端读取配额")},
      {"read again after a failed read", {.QuotaErr = "服务暂时不可用，请稍后重试。"}, true, T("读取中…"), T("正在向服务端读取配额")},
  };
  for (const Case& c : cases) {
    ValueCaption q = QuotaSummary(c.cloud, c.loading);
    EXPECT_EQ(q.value, c.value) << c.name;
    EXPECT_EQ(q.caption, c.caption) << c.name;
  }
}

// Loading changes only figures that are still missing: 35 items and 7 folders stay shown during
// another read. When nothing is loading, the missing values differ: the item count and the
// workspace name become a dash, but the folder count reads as zero. The dash also keeps the
// success tone; only the reading text is muted.
TEST_F(PageRules, CloudFiguresNotReadYetAreBeingRead) {
  // A workspace ID alone does not count as having been read.
  const appsvc::CloudState unread{.WorkspaceID = 1002};
  const appsvc::CloudState read{.WorkspaceID = 1002, .Workspace = "课题组", .Folders = 7, .SyncedItems = 35};
  EXPECT_EQ(SyncedItemsValue(unread, true), (ToneText{T("读取中…"), Tone::kTextMuted}));
  EXPECT_EQ(SyncedItemsValue(unread, false), (ToneText{"—", Tone::kSuccess}));
  EXPECT_EQ(SyncedItemsValue(read, true), (ToneText{"35", Tone::kSuccess}));
  EXPECT_EQ(WorkspaceNameText(unread, true), T("读取中…"));
  EXPECT_EQ(WorkspaceNameText(unread, false), "—");
  EXPECT_EQ(WorkspaceNameText(read, true), "课题组");
  EXPECT_EQ(FolderCountText(unread, true), T("读取中…"));
  EXPECT_EQ(FolderCountText(unread, false), Tf("%d 个", 0));
  EXPECT_EQ(FolderCountText(read, true), Tf("%d 个", 7));
}

// The dot and the longer text treat an error differently. With nothing installed, an error leaves
// the dot at "not detected" while the text says the detection failed. Once installed is set, the
// error changes neither of them.
TEST_F(PageRules, EnvironmentDotAndRunningState) {
  struct Case {
    appsvc::EnvState env;
    ToneText dot;
    std::string running;
  } cases[] = {
      {{.Installed = true, .Running = true, .APIDetected = true}, {T("运行正常"), Tone::kSuccess}, T("运行中，本地 API 可用")},
      {{.Installed = true, .Running = true}, {T("本地 API 未开启"), Tone::kDanger}, T("运行中，本地 API 未开启")},
      {{.Installed = true, .Err = "x"}, {T("已安装，未运行"), Tone::kWarning}, T("已安装，未运行")},
      {{.Err = "zotero: detect failed"}, {T("未检测到"), Tone::kTextFaint}, T("检测失败")},
      {{}, {T("未检测到"), Tone::kTextFaint}, T("未检测到")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnvStatusDot(c.env), c.dot);
    EXPECT_EQ(EnvRunningText(c.env), c.running);
  }
  EXPECT_EQ(DirSourceText("user"), T("手动设置"));
  EXPECT_EQ(DirSourceText("prefs"), T("识别自 Zotero 首选项"));
  EXPECT_EQ(DirSourceText("default"), T("平台默认位置"));
  // A source without a wording of its own gives an empty text, not the raw word.
  EXPECT_EQ(DirSourceText("registry"), "");
}

// The rate is uploaded out of uploaded plus failed, with halves rounded up: 1 of 8 is 12.5 and
// gives 13. Nothing processed gives 0 instead of a division by zero. Negative counts are raised to
// zero first; otherwise 5 and -3 would give 5 of 2, or 250 percent.
TEST_F(PageRules, RateCellRounding) {
  struct Case {
    int64_t uploaded, failed;
    int rate;
  } cases[] = {
      {199, 1, 100},  // 99.5 rounds up
      {198, 2, 99},
      {1, 1, 50},
      {1, 7, 13},     // 12.5
      {0, 0, 0},      // only skipped items: nothing processed
      {0, 5, 0},
      {5, -3, 100},   // a negative count counts as none
  };
  for (const Case& c : cases) EXPECT_EQ(RatePercent(c.uploaded, c.failed), c.rate) << c.uploaded << "/" << c.failed;
}

TEST_F(PageRules, LastSyncCardAndLocalItemsCaption) {
  // Taken once and passed to each call, so the relative day texts are worked out against one fixed
  // moment.
  const auto now = std::chrono::system_clock::now();
  appsvc::State st;
  const ValueCaption none{T("尚无记录"), T("完成一次同步后在这里显示"), Tone::kTextMuted};
  // Without a newest task: the run, when it belongs to the workspace shown.
  struct RunCase {
    const char* name;
    const char* status;
    int64_t run_space, shown_space;
    ValueCaption card;
  } runs[] = {
      {"no run yet", "idle", 0, 1001, none},
      {"the first run of a workspace", "running", 1001, 1001, {T("同步中"), T("本次运行"), Tone::kTextMuted}},
      {"the first run, no workspace known yet", "scanning", 0, 0, {T("正在扫描"), T("本次运行"), Tone::kTextMuted}},
      {"the run of the workspace before a switch", "completed", 1001, 1002, none},
      {"a paused run of another workspace", "paused", 1002, 1001, none},
      {"a run of no known workspace under a known one", "paused", 0, 1001, none},
  };
  // st.Last is still unset here, so the card can only come from the run. The run shows when its
  // workspace ID equals the one shown, and two zeros also match, which covers a first run before
  // any workspace is known.
  for (const RunCase& c : runs) {
    st.Run.Status = c.status;
    st.Run.WorkspaceID = c.run_space;
    st.Cloud.WorkspaceID = c.shown_space;
    EXPECT_EQ(LastSyncCard(st, now), c.card) << c.name;
  }
  struct Case {
    const char* status;
    Tone tone;
  } cases[] = {{"completed", Tone::kSuccess},   {"failed", Tone::kDanger},    {"partial-failed", Tone::kDanger},
               {"interrupted", Tone::kDanger},  {"login-expired", Tone::kDanger}, {"cancelled", Tone::kTextMuted},
               {"running", Tone::kTextMuted}};
  // From here a newest task is set and takes over the card. The run left by the loop above is
  // still in st, paused and of no known workspace, and no longer matters.
  for (const Case& c : cases) {
    auto task = std::make_shared<appsvc::TaskView>();
    task->Status = c.status;
    task->StartedAt = LocalDateTime(now - 1h);
    st.Last = task;
    ValueCaption card = LastSyncCard(st, now);
    EXPECT_EQ(card.tone, c.tone) << c.status;
    // One hour ago is yesterday when the test runs in the first hour after midnight, so both
    // openings are accepted.
    EXPECT_TRUE(card.caption.starts_with(T("今天 ")) || card.caption.starts_with(T("昨天 "))) << card.caption;
  }
  // Relies on the last row above: st.Last is still the running task. A running task reads
  // differently here from a running run, whose card says "同步中".
  EXPECT_EQ(LastSyncCard(st, now).value, T("进行中"));

  appsvc::EnvState env{.Channel = "api", .Collections = 36};
  // A scan under way hides an old error, and an error hides the collection count.
  EXPECT_EQ(LocalItemsHint(env, true, "扫描出错"), T("正在扫描本地库…"));
  EXPECT_EQ(LocalItemsHint(env, false, "数据库被占用"), "扫描失败：数据库被占用");
  EXPECT_EQ(LocalItemsHint(env, false, ""), "本地 API · 36 个集合");
  EXPECT_EQ(CountOrDash(0), "—");
  EXPECT_EQ(CountOrDash(1284), "1284");
  // A default time point stands for never checked and gives a dash.
  EXPECT_EQ(CheckedText({}, now), "—");
  EXPECT_TRUE(CheckedText(now, now).starts_with(T("今天 "))) << CheckedText(now, now);
}

// The sentence about running rounds is appended only when there are some; the first text, without
// it, is the same up to that point.
TEST_F(PageRules, StatisticsSummary) {
  appsvc::StatsView s = testing::SampleSignedInState().Stats;
  EXPECT_EQ(StatsSummary(s), "来自本地任务记录：累计 12 轮，上传 1099 条，失败 7 条。");
  s.Running = 2;
  EXPECT_EQ(StatsSummary(s), "来自本地任务记录：累计 12 轮，上传 1099 条，失败 7 条。 另有 2 轮进行中。");
}


// In English a count of one takes the singular; every other count, zero included, the plural.
// Chinese writes both alike.
TEST_F(PageRules, CountsOfOneReadSingularInEnglish) {
  using Text = std::function<std::string(int64_t)>;
  // Each of these wrappers fixes the other figures and varies one count, so a change between
  // singular and plural can come only from n.
  const Text local_items = [](int64_t n) { return LocalItemsHint({.Channel = "api", .Collections = n}, false, ""); };
  const Text running = [](int64_t n) {
    appsvc::StatsView s{.Tasks = 12, .Running = n, .Uploaded = 1099, .FailedItems = 7};
    return StatsSummary(s);
  };
  const Text empty_run = [](int64_t n) { return pages::EmptyRunSummary({.Status = "completed", .SelectedCount = n}); };
  const Text unchanged = [](int64_t n) { return pages::EmptyRunHint({.Status = "completed", .SelectedCount = n}); };
  // EmptyRunHint picks its sentence from the field that is filled: selected items that did not
  // change above, items skipped beforehand here, with the selected count left at zero.
  const Text outside = [](int64_t n) { return pages::EmptyRunHint({.Status = "completed", .PreSkipped = n}); };
  struct Case {
    const char* name;
    // A function, not a finished string, because the loop needs the same text in two languages and
    // the language is read at the time of the call.
    Text text;
    int64_t n;
    const char* english;
  };
  const Case cases[] = {
      {"items", kit::ItemCountText, 1, "1 item"},
      {"items", kit::ItemCountText, 0, "0 items"},
      {"items", kit::ItemCountText, 15, "15 items"},
      {"collections", kit::CollectionCountText, 1, "1 collection"},
      {"collections", kit::CollectionCountText, 8, "8 collections"},
      {"selected", kit::SelectedItemsText, 1, "1 item selected"},
      {"selected", kit::SelectedItemsText, 11, "11 items selected"},
      {"local items", local_items, 1, "Local API · 1 collection"},
      {"local items", local_items, 36, "Local API · 36 collections"},
      {"running", running, 1, "From local task records: total runs 12, items uploaded 1099, items failed 7. 1 more run in progress."},
      {"running", running, 2, "From local task records: total runs 12, items uploaded 1099, items failed 7. 2 more runs in progress."},
      {"pending", PendingPostText, 1, "1 more item is imported but awaits post-processing: counted in \"Synced\", not in \"Uploaded\"."},
      {"pending", PendingPostText, 3, "3 more items are imported but await post-processing: counted in \"Synced\", not in \"Uploaded\"."},
      {"empty run", empty_run, 1, "Nothing to sync this run (the 1 selected item did not change)"},
      {"empty run", empty_run, 5, "Nothing to sync this run (none of the 5 selected items changed)"},
      {"unchanged", unchanged, 1, "Nothing to sync this run: the 1 selected item did not change."},
      {"unchanged", unchanged, 4, "Nothing to sync this run: none of the 4 selected items changed."},
      {"outside", outside, 1, "Nothing to sync this run: 1 item is outside the selected scope or of a type that is not synced."},
      {"outside", outside, 2, "Nothing to sync this run: 2 items are outside the selected scope or of a type that is not synced."},
  };
  for (const Case& c : cases) {
    i18n::SetLanguage(i18n::kEnUS);
    EXPECT_EQ(c.text(c.n), c.english) << c.name << " " << c.n;
    i18n::SetLanguage(i18n::kZhCN);
    const std::string chinese = c.text(c.n);
    EXPECT_EQ(chinese.find("one."), std::string::npos) << chinese;
    EXPECT_NE(chinese.find(std::to_string(c.n)), std::string::npos) << chinese;
  }
  // The expectations below are in Chinese, and the fixture restores nothing after a test, so
  // Chinese is also what this test leaves behind.
  i18n::SetLanguage(i18n::kZhCN);
  EXPECT_EQ(kit::ItemCountText(1), "1 篇文献") << "Chinese writes one as any other count";
  EXPECT_EQ(PendingPostText(1), "另有 1 条已入库、待补后处理：计入「已同步」，未计入「上传成功」。");
}

}  // namespace
}  // namespace qb::workbench
