// Sign-in and sign-out, the refresh of the environment and the cloud account, and saved
// settings, through the real service against the fake cloud.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <thread>

#include "auth/errors.h"
#include "base/files.h"
#include "http/client.h"
#include "rig_test.h"

namespace qb::appsvc::testing {
namespace {

using fakecloud::HoldPoint;
using i18n::T;

// Runs SQL on the store's database over a connection of its own (to install a trigger that
// makes the store refuse a write).
void ExecOnDatabase(const std::string& data_dir, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(JoinPath(data_dir, "quillbridge.db").c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

class AccountTest : public RigTest {};

class CaptchaAccountTest : public RigTest {
 protected:
  RigOptions Options() const override { return RigOptions{.captcha_required = true}; }
};

TEST_F(AccountTest, RefusedAndFailedSignInsChangeNothingButTheNotice) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    std::string want_error;
    bool notifies;
  } cases[] = {
      {"blank account", "  \u3000", kPassword, T("请输入账号"), false},
      {"empty password", kUser, "", T("请输入密码"), false},
      {"wrong password", kUser, "nope", T("账号或密码不正确。"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int seen = rig_->Notifications();
    auto r = svc().Login(Context::Background(), c.user, c.password, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(FriendlyError(r.error()), c.want_error);
    State st = St();
    EXPECT_FALSE(st.Busy);
    EXPECT_EQ(st.Phase, app_phase::kLogin);
    if (c.notifies) {
      EXPECT_EQ(st.Notice, c.want_error);
      EXPECT_TRUE(st.NoticeErr);
      EXPECT_EQ(rig_->Notifications(), seen + 2) << "at the start and at the end";
    } else {
      EXPECT_EQ(rig_->Notifications(), seen);
    }
  }
  EXPECT_EQ(svc().Setting("ui.last_username"), "");
  EXPECT_FALSE(svc().HasSession());
}

TEST_F(CaptchaAccountTest, SignInWithoutTheCaptchaIsRefusedWithTheCaptchaSentence) {
  EXPECT_TRUE(svc().CaptchaEnabled());
  auto r = svc().Login(Context::Background(), kUser, kPassword, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(St().Notice, T("人机验证未通过或已失效，请重新完成滑块验证后再登录。"));
  EXPECT_NE(log_->Text().find("login failed"), std::string::npos);
  SignIn();  // with the captcha result
  EXPECT_EQ(St().Phase, app_phase::kReady);
}

// Hands `result` to the captcha page at `url` as the vendor's slider does.
Result<> PostCaptchaResult(const std::string& url, const std::string& result) {
  static http::Client client;
  const size_t token = url.find("/?t=");
  if (token == std::string::npos) return Fail(Error("not a captcha page address: " + url));
  http::Request req;
  req.method = "POST";
  req.url = url.substr(0, token) + "/cb?t=" + url.substr(token + 4);
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = "captchaVerifyParam=" + result;
  auto answered = client.Do(Context::Background(), req);
  if (!answered) return Fail(answered.error());
  if (answered->status != 200) return Fail(Error("captcha page answered " + std::to_string(answered->status)));
  return {};
}

// The slider solved on the service's own page, embedded (BeginCaptcha) or in a browser
// (SolveCaptcha), gives the result the sign-in needs.
TEST_F(CaptchaAccountTest, EitherCaptchaPageGivesTheResultThatSignsIn) {
  struct Case {
    const char* name;
    std::function<Result<std::string>()> solve;
    const char* logged;  // "" when nothing is logged
  } cases[] = {
      {"embedded",
       [&]() -> Result<std::string> {
         auto session = svc().BeginCaptcha();
         if (!session) return Fail(session.error());
         if (auto posted = PostCaptchaResult(session->URL(), kCaptcha); !posted) return Fail(posted.error());
         auto result = session->Wait(Context::Background(), std::chrono::seconds(30));
         session->Close();
         return result;
       },
       ""},
      {"browser",
       [&]() -> Result<std::string> {
         return svc().SolveCaptcha(Context::Background(),
                                   [](const std::string& url) { return PostCaptchaResult(url, kCaptcha); });
       },
       "captcha solved in browser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.solve();
    ASSERT_TRUE(result.has_value()) << result.error().Text();
    EXPECT_EQ(*result, kCaptcha);
    if (*c.logged != '\0') {
      EXPECT_NE(log_->Text().find(c.logged), std::string::npos);
    }
    auto signed_in = svc().Login(Context::Background(), kUser, kPassword, *result);
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error().Text();
    EXPECT_EQ(St().Phase, app_phase::kReady);
    Ok(svc().Logout());
  }
}

TEST_F(AccountTest, ThePlaceholderGatewayOfTheDefaultsIsNeverContacted) {
  // The built-in defaults alone, as on a machine where no gateway was configured.
  auto cfg = config::Load("", "", [](const char*) { return std::string(); }, nullptr, kClientId, kClientSecret);
  ASSERT_TRUE(cfg.has_value());
  auto unconfigured = New(rig_->data_dir(), *cfg, &rig_->store(), rig_->vault(), nullptr, {});
  auto r = unconfigured->Login(Context::Background(), kUser, kPassword, "captcha-ok-1");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(config::ErrNoGateway()));
  State st = unconfigured->Snapshot();
  EXPECT_EQ(st.Notice, T("error.noGateway"));
  EXPECT_TRUE(st.NoticeErr);
  EXPECT_FALSE(st.Busy);
  EXPECT_EQ(st.Phase, app_phase::kLogin);
  // Nor is a captcha page started for a sign-in that would be refused.
  EXPECT_TRUE(unconfigured->BeginCaptcha().error().Is(config::ErrNoGateway()));
  bool opened = false;
  auto solved = unconfigured->SolveCaptcha(Context::Background(), [&](const std::string&) -> Result<> {
    opened = true;
    return {};
  });
  EXPECT_TRUE(solved.error().Is(config::ErrNoGateway()));
  EXPECT_FALSE(opened);
  unconfigured.reset();
  EXPECT_EQ(rig_->cloud().Count("Token"), 0u);
}

// A gateway that is no http or https URL with a host is never contacted: sign-in, the captcha
// and the account's refresh all say why, showing the address without its user information.
TEST_F(AccountTest, AGatewayThatIsNoHttpURLIsNeverContactedAndSaysWhy) {
  SignIn();
  const std::string gateway = rig_->cloud().GatewayURL();
  const std::string host_and_path = gateway.substr(std::string_view("http://").size());
  auto sentence = [](const std::string& quoted) {
    return "网关地址 " + quoted +
           " 不可用：它不是带主机名的有效 http 或 https 网址。请检查环境变量 FOLIOSCRIBE_SYNC_GATEWAY（或 "
           "configs/app.yaml 中的 server.gateway_base_url），例如 https://gateway.example.org/restapi。";
  };
  struct Case {
    std::string gateway;
    std::string said;
  };
  const Case cases[] = {
      {"ftp://ops:s3cret@" + host_and_path, sentence("\"ftp://" + host_and_path + "\"")},
      {"ops:s3cret@" + host_and_path, sentence("\"" + host_and_path + "\"")},
      {gateway + "/x\ny", sentence("\"" + gateway + "/x\\ny\"")},
      {"http://ops:s3@cret@" + host_and_path, sentence("\"" + gateway + "\"")},
      {"http://ops:s3/cret@" + host_and_path, sentence("\"" + gateway + "\"")},
      {"http://exämple.org/restapi", sentence("\"http://exämple.org/restapi\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway);
    auto cfg = rig_->LoadConfig();
    ASSERT_TRUE(cfg.has_value());
    cfg->Server.GatewayBaseURL = c.gateway;
    auto service = New(rig_->data_dir(), *cfg, &rig_->store(), rig_->vault(), nullptr, {});
    rig_->cloud().ClearJournal();

    service->Refresh(Context::Background());
    EXPECT_EQ(service->Snapshot().Cloud.Err, c.said);
    auto r = service->Login(Context::Background(), kUser, kPassword, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().As<config::UnusableGateway>(), nullptr) << r.error().Text();
    State st = service->Snapshot();
    EXPECT_EQ(st.Notice, c.said);
    EXPECT_TRUE(st.NoticeErr);
    EXPECT_FALSE(st.Busy);
    auto captcha = service->BeginCaptcha();
    ASSERT_FALSE(captcha.has_value());
    EXPECT_EQ(FriendlyError(captcha.error()), c.said);
    service.reset();
    for (const char* route : {"Token", "GetUserProfile", "GetSelectedWorkspace", "UploadQuota", "FolderList"}) {
      EXPECT_EQ(rig_->cloud().Count(route), 0u) << route;
    }
  }
  EXPECT_FALSE(log_->Text().contains("s3cret")) << log_->Text();
}

// An https address at the port of a plain-http gateway: the notice says that no secure
// connection could be made there and what to check, not that the network is down.
TEST_F(AccountTest, AnHttpsGatewayAtAPlainHttpPortSaysNoSecureConnectionWasMade) {
  const std::string gateway = rig_->cloud().GatewayURL();
  ASSERT_TRUE(gateway.starts_with("http://"));
  const std::string secure = "https://ops:s3cret@" + gateway.substr(std::string_view("http://").size());
  auto cfg = rig_->LoadConfig();
  ASSERT_TRUE(cfg.has_value());
  cfg->Server.GatewayBaseURL = secure;
  auto service = New(rig_->data_dir(), *cfg, &rig_->store(), rig_->vault(), nullptr, {});

  auto r = service->Login(Context::Background(), kUser, kPassword, "");
  ASSERT_FALSE(r.has_value());
  const std::string notice = service->Snapshot().Notice;
  const std::string token_url = "https://" + gateway.substr(std::string_view("http://").size()) +
                                "/kelvaron-server-auth/oauth2/token";
  EXPECT_TRUE(notice.starts_with("无法与服务 " + token_url + " 建立安全连接（TLS），连接已停止（")) << notice;
  EXPECT_TRUE(notice.ends_with("是否应以 http:// 而不是 https:// 开头，以及端口是否正确。")) << notice;
  service.reset();
  EXPECT_EQ(rig_->cloud().Count("Token"), 0u);
  EXPECT_FALSE(log_->Text().contains("s3cret")) << log_->Text();
}

TEST_F(AccountTest, SignInStoresTheUserClearsTheNoticeAndRefreshesOnce) {
  svc().SetNotice("旧的错误", true);
  SignIn();
  State st = St();
  EXPECT_EQ(st.Phase, app_phase::kReady);
  EXPECT_EQ(st.Username, kUser);
  EXPECT_EQ(st.Notice, "");
  EXPECT_FALSE(st.Busy);
  EXPECT_EQ(svc().Setting("ui.last_username"), kUser);
  EXPECT_EQ(rig_->cloud().Count("Token"), 1u);
  EXPECT_EQ(rig_->cloud().Count("GetUserProfile"), 1u) << "one refresh after the sign-in";
  EXPECT_EQ(st.Cloud.Account, kUser);
  EXPECT_EQ(st.Cloud.Nickname, kNickname);
  EXPECT_EQ(st.Cloud.WorkspaceID, kPersonalSpace);
  EXPECT_EQ(st.Cloud.Workspace, "我的文献库");
  EXPECT_EQ(svc().Setting("ui.last_nickname"), kNickname);
}

TEST_F(AccountTest, SignOutEmptiesTheCloudStateAndKeepsLocalRecords) {
  SignIn();
  ASSERT_TRUE(svc().Logout().has_value());
  State st = St();
  EXPECT_EQ(st.Phase, app_phase::kLogin);
  EXPECT_EQ(st.Cloud.Account, "");
  EXPECT_EQ(st.Cloud.WorkspaceID, 0);
  EXPECT_EQ(st.Notice, T("已退出登录，本地同步记录已保留。"));
  EXPECT_FALSE(st.NoticeErr);
  EXPECT_FALSE(svc().HasSession());
}

TEST_F(AccountTest, SignOutThatCannotRemoveTheSessionSaysSo) {
  SignIn();
  // The session's vault item cannot be deleted: a folder with something in it stands there.
  const std::string item = JoinPath(rig_->data_dir(), "auth.tokens");
  ASSERT_TRUE(RemoveFile(item).has_value());
  ASSERT_TRUE(MakeDirs(JoinPath(item, "held")).has_value());

  auto r = svc().Logout();
  ASSERT_FALSE(r.has_value());
  State st = St();
  EXPECT_EQ(st.Phase, app_phase::kReady);
  EXPECT_TRUE(st.NoticeErr);
  EXPECT_EQ(st.Notice, FriendlyError(r.error()));
  EXPECT_NE(st.Notice, T("已退出登录，本地同步记录已保留。"));
  EXPECT_EQ(st.Cloud.Account, kUser);
}

TEST_F(AccountTest, RefreshReadsProfileQuotaAndAvatarOncePerReference) {
  SignIn();
  State st = St();
  ASSERT_TRUE(st.Cloud.Avatar);
  EXPECT_EQ(*st.Cloud.Avatar, "\x89PNG avatar of alice");
  EXPECT_EQ(st.Cloud.AvatarKey, kAvatarKey);
  EXPECT_TRUE(st.Cloud.QuotaKnown) << "unlimited counts as known with both totals 0";
  EXPECT_TRUE(st.Cloud.QuotaUnlimited);

  fakecloud::QuotaSeed quota;
  quota.unlimited = false;
  quota.literature_total = 500;
  quota.literature_used = 12;
  quota.storage_total = 1 << 30;
  quota.storage_used = 4096;
  ASSERT_TRUE(rig_->cloud().SetQuota(kPersonalSpace, quota).has_value());
  svc().Refresh(Context::Background());
  st = St();
  EXPECT_EQ(rig_->cloud().Count("OssGet"), 1u) << "the same avatar reference is not fetched again";
  EXPECT_EQ(st.Cloud.Avatar, St().Cloud.Avatar);
  EXPECT_TRUE(st.Cloud.QuotaKnown);
  EXPECT_FALSE(st.Cloud.QuotaUnlimited);
  EXPECT_EQ(st.Cloud.LiteratureTotal, 500);
  EXPECT_EQ(st.Cloud.LiteratureUsed, 12);
  EXPECT_EQ(st.Cloud.StorageTotal, 1 << 30);
  EXPECT_EQ(st.Cloud.QuotaErr, "");

  // Another account whose avatar cannot be fetched: no image, and no second try.
  fakecloud::AccountSeed bob;
  bob.username = "bob";
  bob.password = "Bob-pass-2";
  bob.nickname = "Bob";
  bob.avatar = "avatars/missing.png";
  bob.workspaces = {kTeamSpace};
  ASSERT_TRUE(rig_->cloud().AddAccount(bob).has_value());
  ASSERT_TRUE(svc().Logout().has_value());
  const int seen = rig_->Notifications();
  ASSERT_TRUE(svc().Login(Context::Background(), "bob", "Bob-pass-2", "").has_value());
  ASSERT_TRUE(rig_->AwaitNotifications(seen + 3));
  st = St();
  EXPECT_EQ(st.Cloud.Account, "bob");
  EXPECT_FALSE(st.Cloud.Avatar);
  EXPECT_EQ(st.Cloud.AvatarKey, "avatars/missing.png");
  const size_t fetches = rig_->cloud().Count("OssGet");
  svc().Refresh(Context::Background());
  EXPECT_EQ(rig_->cloud().Count("OssGet"), fetches);
  EXPECT_EQ(St().Cloud.WorkspaceID, kTeamSpace);
}

TEST_F(AccountTest, ProfileFailureKeepsTheAccountShown) {
  SignIn();
  ASSERT_TRUE(rig_->cloud().AddFault("GetUserProfile", fakecloud::Fault::Status(500, "{}")).has_value());
  ASSERT_TRUE(rig_->cloud().AddFault("UploadQuota", fakecloud::Fault::Status(403, "")).has_value());
  svc().Refresh(Context::Background());
  State st = St();
  EXPECT_EQ(st.Cloud.Account, kUser);
  EXPECT_TRUE(st.Cloud.Avatar);
  EXPECT_EQ(st.Cloud.QuotaErr, T("没有访问权限，请确认账号权益或联系管理员。"));
  EXPECT_FALSE(st.Cloud.QuotaKnown);
}

TEST_F(AccountTest, RefreshWithoutSessionEmptiesTheCloudState) {
  Ok(rig_->store().SetConfig("ui.last_account", "alice"));
  svc().Init();
  EXPECT_EQ(St().Cloud.Account, "alice");
  svc().Refresh(Context::Background());
  State st = St();
  EXPECT_EQ(st.Cloud.Account, "");
  EXPECT_EQ(st.Env.Detail, "ds.zotero.installedIdle");
  EXPECT_TRUE(st.Env.Installed);
  EXPECT_EQ(st.Env.Channel, "snapshot");
  EXPECT_EQ(st.Env.Dir, rig_->zotero_dir());
  EXPECT_EQ(rig_->cloud().Count("GetUserProfile"), 0u);
}

// Quotas of alice's two workspaces that tell them apart.
void SeedQuotas(fakecloud::FakeCloud& cloud) {
  fakecloud::QuotaSeed personal;
  personal.unlimited = false;
  personal.literature_total = 500;
  personal.literature_used = 120;
  personal.storage_total = int64_t{2} << 30;
  personal.storage_used = int64_t{512} << 20;
  ASSERT_TRUE(cloud.SetQuota(kPersonalSpace, personal).has_value());
  fakecloud::QuotaSeed team = personal;
  team.literature_total = 50;
  team.literature_used = 7;
  ASSERT_TRUE(cloud.SetQuota(kTeamSpace, team).has_value());
}

// Figures shown under a workspace's name are that workspace's: a switch drops the quota and the
// folder count read for the one before (they are read again by the next refresh) and counts the
// local records of the new one at once.
TEST_F(AccountTest, ASwitchShowsNoFiguresOfTheWorkspaceBefore) {
  SignIn();
  SeedQuotas(rig_->cloud());
  Ok(svc().CreateCloudFolder(Context::Background(), "Reading", 0));
  Ok(rig_->store().SetMapping(storage::Scope{"zotero", "snapshot-x", kTeamSpace, 0, ""}, "TEAMKEY1", 9, 1));
  svc().Refresh(Context::Background());
  State st = St();
  ASSERT_EQ(st.Cloud.LiteratureUsed, 120);
  ASSERT_EQ(st.Cloud.Folders, 1);
  ASSERT_EQ(st.Cloud.SyncedItems, 0);

  Ok(svc().SwitchWorkspace(Context::Background(), kTeamSpace, "课题组"));
  st = St();
  EXPECT_EQ(st.Cloud.WorkspaceID, kTeamSpace);
  EXPECT_EQ(st.Cloud.Workspace, "课题组");
  EXPECT_FALSE(st.Cloud.QuotaKnown);
  EXPECT_FALSE(st.Cloud.QuotaUnlimited);
  EXPECT_EQ(st.Cloud.LiteratureUsed, 0);
  EXPECT_EQ(st.Cloud.LiteratureTotal, 0);
  EXPECT_EQ(st.Cloud.StorageUsed, 0);
  EXPECT_EQ(st.Cloud.StorageTotal, 0);
  EXPECT_EQ(st.Cloud.Folders, 0);
  EXPECT_EQ(st.Cloud.SyncedItems, 1) << "the team space's local records";
  EXPECT_EQ(st.Cloud.Account, kUser) << "the account stays";

  svc().RefreshAccount(Context::Background());
  st = St();
  EXPECT_TRUE(st.Cloud.QuotaKnown);
  EXPECT_EQ(st.Cloud.LiteratureUsed, 7);
  EXPECT_EQ(st.Cloud.LiteratureTotal, 50);
}

// A refresh that read the workspace before a switch and its quota after it publishes neither
// under the switched workspace's name: the switch's workspace stays shown and remembered.
TEST_F(AccountTest, ARefreshAcrossASwitchDoesNotShowTheWorkspaceBefore) {
  SignIn();
  SeedQuotas(rig_->cloud());
  auto quota = rig_->cloud().Hold("UploadQuota", HoldPoint::kBeforeEffect);
  ASSERT_TRUE(quota.has_value());
  std::thread refresh([this] { svc().Refresh(Context::Background()); });
  ASSERT_TRUE((*quota)->AwaitArrivals(1)) << "the refresh has read the personal space as selected";
  Ok(svc().SwitchWorkspace(Context::Background(), kTeamSpace, "课题组"));
  (*quota)->Release();
  refresh.join();
  State st = St();
  EXPECT_EQ(st.Cloud.WorkspaceID, kTeamSpace);
  EXPECT_EQ(st.Cloud.Workspace, "课题组");
  EXPECT_FALSE(st.Cloud.QuotaKnown) << "what it read is not shown under the new name";
  EXPECT_EQ(st.Cloud.LiteratureUsed, 0);
  EXPECT_EQ(svc().Setting("cloud.last_workspace_id"), std::to_string(kTeamSpace));
  EXPECT_EQ(st.Cloud.Account, kUser) << "the account it read is shown";

  svc().Refresh(Context::Background());
  st = St();
  EXPECT_EQ(st.Cloud.WorkspaceID, kTeamSpace);
  EXPECT_EQ(st.Cloud.LiteratureUsed, 7);
}

// The environment's check calls no cloud service, so a slow gateway never holds it up.
TEST_F(AccountTest, TheEnvironmentCheckCallsNoCloudService) {
  SignIn();
  rig_->cloud().ClearJournal();
  auto profile = rig_->cloud().Hold("GetUserProfile", HoldPoint::kBeforeEffect);
  ASSERT_TRUE(profile.has_value());
  const int seen = rig_->Notifications();
  svc().RefreshEnvironment(Context::Background());
  (*profile)->Release();
  EXPECT_TRUE(rig_->cloud().Journal().empty());
  EXPECT_GT(rig_->Notifications(), seen);
  const State st = St();
  EXPECT_EQ(st.Env.Dir, rig_->zotero_dir());
  EXPECT_EQ(st.Env.Channel, "snapshot");
  EXPECT_TRUE(st.Env.Installed);
}

TEST_F(AccountTest, AnotherLibraryDirectoryResetsTheScanCounts) {
  svc().Init();
  ASSERT_TRUE(rig_->library().AddItem({.fields = {{"title", "A"}}}).has_value());
  ASSERT_TRUE(svc().Scan(Context::Background()).has_value());
  svc().Refresh(Context::Background());
  EXPECT_EQ(St().Env.Items, 1) << "the same directory keeps the counts of the last scan";

  const std::string other = JoinPath(rig_->data_dir(), "..", "OtherZotero");
  ASSERT_TRUE(MakeDirs(other).has_value());
  Ok(svc().SaveSettings({{"source.zotero.dir", other}}));
  svc().Refresh(Context::Background());
  State st = St();
  EXPECT_EQ(st.Env.Dir, other);
  EXPECT_EQ(st.Env.Items, 0);
  EXPECT_FALSE(st.Env.Installed);
  EXPECT_EQ(svc().ZoteroDir(), other);
}

TEST_F(AccountTest, SettingsRefusedByTheStoreOrTheLoaderKeepTheConfiguration) {
  auto before = svc().Config();
  ExecOnDatabase(rig_->data_dir(),
                 "CREATE TRIGGER refuse_batch BEFORE INSERT ON app_config WHEN NEW.config_key = 'sync.batch_size' "
                 "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  auto refused = svc().SaveSettings({{"sync.batch_size", "7"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Text().find("refused by test"), std::string::npos);
  EXPECT_EQ(svc().Config(), before);
  ExecOnDatabase(rig_->data_dir(), "DROP TRIGGER refuse_batch;");

  // An override file that no longer parses: the values are stored, the configuration stays.
  ASSERT_TRUE(MakeDirs(JoinPath(rig_->data_dir(), "configs")).has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(rig_->data_dir(), "configs", "app.yaml"), "sync: [broken").has_value());
  auto unloadable = svc().SaveSettings({{"sync.batch_size", "7"}});
  ASSERT_FALSE(unloadable.has_value());
  EXPECT_TRUE(HasPrefix(unloadable.error().Text(), "config: "));
  EXPECT_EQ(svc().Config(), before);

  ASSERT_TRUE(RemoveFile(JoinPath(rig_->data_dir(), "configs", "app.yaml")).has_value());
  Ok(svc().SaveSettings({{"sync.batch_size", "7"}, {"sync.attachment_extensions", "pdf, .EPUB"}}));
  auto after = svc().Config();
  EXPECT_EQ(after->Sync.BatchSize, 7);
  EXPECT_EQ(after->Sync.AttachmentExtensions, (std::vector<std::string>{".pdf", ".epub"}));
  EXPECT_EQ(after->ClientID, kClientId);
  EXPECT_EQ(before->Sync.BatchSize, 100) << "a copy taken before stays as it was";
}

// The service checks what it stores as the settings form does: a bad value is refused with a
// sentence naming it, and nothing of that save is stored.
TEST_F(AccountTest, SavedSettingsOutsideTheirBoundsAreRefusedAndNothingIsStored) {
  struct Case {
    std::map<std::string, std::string> values;
    std::string want;
  };
  const Case cases[] = {
      {{{"sync.max_retries", "1000000"}}, T("重试次数需为 0–10 的整数")},
      {{{"sync.max_retries", "-1"}}, T("重试次数需为 0–10 的整数")},
      {{{"sync.upload_concurrency", "99999999999999999999"}}, T("上传并发需为 1–4 的整数")},
      {{{"SYNC.BATCH_SIZE", "0"}}, T("批大小需为 1–100 的整数")},
      {{{"sync.max_attachment_mb", "9000000000000"}}, T("设置项 {0} 需为 {1}–{2} 的整数", "sync.max_attachment_mb", 0, 1048576)},
      {{{"sync.max_attachment_mb", "-5"}}, T("设置项 {0} 需为 {1}–{2} 的整数", "sync.max_attachment_mb", 0, 1048576)},
      {{{"sync.attachment_extensions", " , ,"}}, T("附件白名单不能为空，请至少填写一个扩展名（如 .pdf）")},
      {{{"sync.default_folder_name", std::string(10 << 20, 'n')}}, T("设置项 {0} 过长（最多 {1} 字节）", "sync.default_folder_name", 4096)},
      {{{"captcha.prefix", "p\xff"}}, T("设置项 {0} 含有无效字符", "captcha.prefix")},
      {{{"log.level", std::string("de\0bug", 6)}}, T("设置项 {0} 含有无效字符", "log.level")},
      {{{std::string("sync.max\0retries", 16), "4"}}, T("设置项名称无效")},
      {{{"a/b", "1"}}, T("设置项名称无效")},
      {{{"sync.batch_size", "50"}, {"sync.max_retries", "11"}}, T("重试次数需为 0–10 的整数")},
  };
  const auto before = svc().Config();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = svc().SaveSettings(c.values);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(FriendlyError(r.error()), c.want);
    EXPECT_EQ(svc().Config(), before);
    auto stored = rig_->store().AllConfig();
    ASSERT_TRUE(stored.has_value());
    for (const auto& [key, value] : c.values) EXPECT_FALSE(stored->contains(key)) << key;
  }
}

// Values within bounds are stored as the configuration reads them; the default folder name is
// cleaned as a folder name, so no name the window could not create reaches the cloud.
TEST_F(AccountTest, SavedSettingsAreStoredCleaned) {
  Ok(svc().SaveSettings({{"sync.upload_concurrency", " 4 "},
                         {"sync.max_retries", "+0"},
                         {"sync.max_attachment_mb", "1048576"},
                         {"sync.default_folder_name", "My\tpapers\n  of 2024 "}}));
  EXPECT_EQ(svc().Setting("sync.upload_concurrency"), "4");
  EXPECT_EQ(svc().Setting("sync.max_retries"), "0");
  EXPECT_EQ(svc().Setting("sync.default_folder_name"), "My papers of 2024");
  auto cfg = svc().Config();
  EXPECT_EQ(cfg->Sync.UploadConcurrency, 4);
  EXPECT_EQ(cfg->Sync.MaxRetries, 0);
  EXPECT_EQ(cfg->Sync.MaxAttachmentMB, 1048576);
  EXPECT_EQ(cfg->Sync.DefaultFolderName, "My papers of 2024");

  const std::string seventy = std::string(66, 'x') + "四个汉字";
  Ok(svc().SaveSettings({{"sync.default_folder_name", seventy}}));
  EXPECT_EQ(svc().Setting("sync.default_folder_name"), seventy.substr(0, 64));
  Ok(svc().SaveSettings({{"sync.default_folder_name", " \t "}}));
  EXPECT_EQ(svc().Setting("sync.default_folder_name"), "");
  EXPECT_EQ(svc().Config()->Sync.DefaultFolderName, "来自 Zotero") << "blank stands for the default";
}

// A call of the token manager in use before a settings save meets 401 while a call of the new
// one is refreshing: they share one refresh, so the rotated refresh token is never presented
// twice and the session survives.
TEST_F(AccountTest, ManagersBeforeAndAfterASettingsSaveRefreshOnce) {
  SignIn();
  fakecloud::FakeCloud& cloud = rig_->cloud();
  cloud.ExpireAccessTokens();
  cloud.ClearJournal();
  auto old_call_hold = cloud.Hold("GetUserProfile", HoldPoint::kBeforeEffect);
  ASSERT_TRUE(old_call_hold.has_value());
  std::jthread old_call([&] { svc().Refresh(Context::Background()); });  // takes the current manager
  ASSERT_TRUE((*old_call_hold)->AwaitArrivals(1));

  Ok(svc().SaveSettings({{"sync.max_retries", "4"}}));
  auto token_hold = cloud.Hold("Token", HoldPoint::kBeforeEffect);
  ASSERT_TRUE(token_hold.has_value());
  std::jthread new_call([&] { svc().Refresh(Context::Background()); });  // the new manager
  ASSERT_TRUE((*old_call_hold)->AwaitArrivals(2));
  (*old_call_hold)->Release();
  ASSERT_TRUE((*token_hold)->AwaitArrivals(1));
  // The old manager's call has met 401 too before the refresh is let go.
  for (int i = 0; i < 30000; ++i) {
    size_t unauthorized = 0;
    for (const auto& e : cloud.Journal()) unauthorized += e.route == "GetUserProfile" && e.status == 401;
    if (unauthorized >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  (*token_hold)->Release();
  old_call.join();
  new_call.join();

  EXPECT_EQ(cloud.Count("Token"), 1u);
  EXPECT_TRUE(svc().HasSession());
  EXPECT_EQ(St().Cloud.Account, kUser);
  EXPECT_EQ(St().Cloud.Err, "");
}

TEST_F(AccountTest, DefaultFolderNameFollowsTheLanguage) {
  Ok(rig_->store().SetConfig("sync.default_folder_name", "来自 Zotero"));
  ASSERT_TRUE(rig_->Restart().has_value());
  auto before = svc().Config();
  i18n::SetLanguage(i18n::kEnUS);
  Ok(svc().LocalizeDefaultFolder());
  EXPECT_EQ(svc().Setting("sync.default_folder_name"), "From Zotero");
  EXPECT_EQ(svc().Config()->Sync.DefaultFolderName, "From Zotero");
  EXPECT_EQ(before->Sync.DefaultFolderName, "来自 Zotero") << "readers keep the copy they took";

  Ok(svc().SaveSettings({{"sync.default_folder_name", "My papers"}}));
  i18n::SetLanguage(i18n::kZhCN);
  Ok(svc().LocalizeDefaultFolder());
  EXPECT_EQ(svc().Config()->Sync.DefaultFolderName, "My papers");
  EXPECT_EQ(svc().Setting("sync.default_folder_name"), "My papers");
}

TEST_F(AccountTest, SourceFallsBackToZoteroWhenTheSettingNamesNoSource) {
  Ok(rig_->store().SetConfig("source.id", "endnote"));
  EXPECT_EQ(svc().SourceID(), "zotero");
  EXPECT_EQ(svc().SourceName(), "Zotero");
  EXPECT_NE(log_->Text().find("configured data source not registered, fall back to default"), std::string::npos);
  Ok(rig_->store().SetConfig("source.zotero.dir", "   "));
  EXPECT_EQ(svc().ZoteroDir(), rig_->zotero_dir()) << "a blank setting falls back to the detected directory";
  Ok(svc().SaveLanguage("en-US"));
  EXPECT_EQ(svc().Setting("ui.language"), "en-US");
}

}  // namespace
}  // namespace qb::appsvc::testing
