// Sign-in and sign-out, the captcha flow, and the refresh of the environment and the cloud
// account.
#include <algorithm>

#include "appsvc/friendly_error.h"
#include "appsvc/service_impl.h"
#include "appsvc/workspace_figures.h"
#include "base/strings.h"
#include "i18n/i18n.h"

namespace qb::appsvc {

using i18n::T;

// Input and gateway are checked before Busy is raised, so those early returns have no state to
// undo. From there both outcomes of the request lower Busy. A failure leaves Phase as it was and
// returns the original error, while the notice carries its sentence.
Result<> Service::Login(const Context& ctx, std::string_view username, std::string_view password,
                        std::string_view captcha_result) {
  Impl& s = *impl_;
  // Only the account name is trimmed: "  ann " signs in as "ann", and a name of blanks counts as
  // empty. The password goes on exactly as typed, since spaces may belong to it.
  const std::string name = TrimSpaceCopy(username);
  if (name.empty()) return Fail(Refusal(T("请输入账号")));
  if (password.empty()) return Fail(Refusal(T("请输入密码")));
  auto pass = s.lifetime.Enter(ctx);
  if (!pass) return Fail(ErrShutDown());
  CloudRefs refs = s.Refs();
  if (auto gateway = config::CheckGateway(refs.cfg->Server.GatewayBaseURL); !gateway) {
    const bool unusable = gateway.error().As<config::UnusableGateway>() != nullptr;
    s.Log().Error(unusable ? "login refused: gateway not usable" : "login refused: gateway not configured",
                  {{"username", name}, {"error", gateway.error()}});
    {
      std::unique_lock lock(s.mu);
      s.SetNoticeLocked(ErrorSentence(gateway.error()), true);
    }
    s.NotifyNow();
    return Fail(gateway.error());
  }
  {
    // Published before the request, so the window can show the sign-in under way. The lock ends
    // with this block, because the request below may take long and readers of the state must not
    // wait for it.
    std::unique_lock lock(s.mu);
    s.st.Busy = true;
    s.st.Username = name;
  }
  s.NotifyNow();

  auto signed_in = refs.auth->Login(pass->ctx(), name, password, captcha_result);
  if (!signed_in) {
    const std::string sentence = FriendlyError(signed_in.error());
    // The log gets the length of the captcha result, not the result itself, and nothing about the
    // password.
    s.Log().Error("login failed", {{"username", name},
                                   {"captcha_len", captcha_result.size()},
                                   {"message", sentence},
                                   {"error", signed_in.error()}});
    {
      std::unique_lock lock(s.mu);
      s.st.Busy = false;
      s.SetNoticeLocked(ErrorSentence(signed_in.error()), true);
    }
    s.NotifyNow();
    return Fail(signed_in.error());
  }
  {
    std::unique_lock lock(s.mu);
    s.st.Busy = false;
    s.st.Phase = std::string(app_phase::kReady);
    s.SetNoticeLocked("", false);
  }
  (void)s.store->SetConfig("ui.last_username", name);
  s.NotifyNow();
  // Login returns without waiting for these reads. The helper enters the lifetime itself because
  // this call's pass ends on return; once shutdown has begun, Enter fails and nothing is
  // refreshed. The environment is refreshed without notifying, since RefreshAccount notifies at
  // its end.
  s.helpers.Start([&s] {
    if (auto refresh = s.lifetime.Enter()) {
      s.RefreshEnvironment(refresh->ctx(), false);
      s.RefreshAccount(refresh->ctx());
    }
  });
  return {};
}

// The order matters: block new starts, stop the active run, wait for it, then remove the session.
// If removal fails, Phase and Cloud stay as they were, so the window still shows the signed-in
// state together with the error.
Result<> Service::Logout() {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  // No run may go on, or start, with this session while it is being removed: an active one is
  // cancelled and waited for.
  std::lock_guard start(s.run_start_mu);
  s.Stop(false);
  // A shutdown (the window closing) ends the wait; the run is cancelled either way.
  (void)s.runs.WaitUnless(pass->ctx().StopToken());
  CloudRefs refs = s.Refs();
  if (auto cleared = refs.auth->Logout(); !cleared) {
    s.Log().Error("sign out failed", {{"error", cleared.error()}});
    {
      std::unique_lock lock(s.mu);
      s.SetNoticeLocked(ErrorSentence(cleared.error()), true);
    }
    s.NotifyNow();
    return Fail(cleared.error());
  }
  {
    std::unique_lock lock(s.mu);
    s.st.Phase = std::string(app_phase::kLogin);
    // Emptied as a whole, because ApplyProfile falls back on these values when a profile cannot be
    // loaded: the next account would otherwise appear under this one's name and avatar.
    s.st.Cloud = CloudState{};
    s.SetNoticeLocked(Sentence([] { return T("已退出登录，本地同步记录已保留。"); }), false);
  }
  s.NotifyNow();
  return {};
}

void Service::Refresh(const Context& ctx) {
  auto pass = impl_->lifetime.Enter(ctx);
  if (!pass) return;
  // One notification, once both are published.
  impl_->RefreshEnvironment(pass->ctx(), false);
  impl_->RefreshAccount(pass->ctx());
}

void Service::RefreshEnvironment(const Context& ctx) {
  auto pass = impl_->lifetime.Enter(ctx);
  if (!pass) return;
  impl_->RefreshEnvironment(pass->ctx(), true);
}

void Service::RefreshAccount(const Context& ctx) {
  auto pass = impl_->lifetime.Enter(ctx);
  if (!pass) return;
  impl_->RefreshAccount(pass->ctx());
}

// Detection runs without the lock, and the finished state replaces the old one in a single step.
// Pass false for notify when a RefreshAccount follows, as that one notifies.
void Service::Impl::RefreshEnvironment(const Context& ctx, bool notify) {
  std::string dir;
  {
    std::shared_lock lock(mu);
    dir = st.Env.Dir;
  }
  auto source = Descriptor();
  datasource::SourceConfig options;
  if (source) options = SourceOptions(**source);
  // The directory is chosen in this order: the one already in the state, the source's first
  // option, then ZoteroDir(). The emptiness check must come before front(), which is undefined on
  // an empty list.
  if (dir.empty() && source && !(*source)->options.empty()) dir = options.Get((*source)->options.front().name);
  if (dir.empty()) dir = ZoteroDir();

  EnvState next_env;
  next_env.Dir = dir;
  next_env.CheckedAt = Now();
  if (!source) {
    // When the source is missing or detection fails, the chosen directory is still published, with
    // the reason in Err and the detected fields at their defaults.
    next_env.Err = source.error().Text();
  } else if (auto found = (*source)->detect(ctx, options); !found) {
    next_env.Err = FriendlyError(found.error());
  } else {
    if (!found->dir.empty()) next_env.Dir = found->dir;
    next_env.DirSource = found->dir_source;
    next_env.Installed = found->installed;
    next_env.Running = found->running;
    next_env.APIDetected = found->api_detected;
    next_env.Version = found->version;
    next_env.Detail = found->detail_key;
    next_env.Channel = found->api_detected ? "api" : "snapshot";
  }
  {
    std::unique_lock lock(mu);
    // Compared under the same lock that publishes, after detection has had its chance to replace
    // the directory. For a different directory the counts stay at their defaults.
    if (next_env.Dir == st.Env.Dir) {
      // The counts of the last scan still describe this library.
      next_env.Items = st.Env.Items;
      next_env.Collections = st.Env.Collections;
    }
    st.Env = std::move(next_env);
  }
  if (notify) NotifyNow();
}

// Fills a fresh CloudState without holding the lock, then publishes it whole. The requests fail
// independently, so one error does not discard what the others read. Without a session the empty
// state is published, which clears old account data.
void Service::Impl::RefreshAccount(const Context& ctx) {
  // Remembers the switch counter to detect a switch during the requests: 3 here and 4 at
  // publishing means the workspace changed in between.
  uint64_t switches = 0;
  {
    std::shared_lock lock(mu);
    switches = workspace_switches;
  }
  CloudRefs refs = Refs();
  CloudState cloud;
  // The session is read from the vault once for the refresh.
  const bool session = refs.auth->HasSession();
  auto gateway = config::CheckGateway(refs.cfg->Server.GatewayBaseURL);
  if (session && !gateway) {
    // Nothing is sent to an address that is no usable gateway: its sentence is the account's.
    cloud.Err = FriendlyError(gateway.error());
    CountMappings(cloud);
  } else if (session) {
    ApplyProfile(ctx, refs, cloud);
    if (auto workspace = refs.client->GetSelectedWorkspace(ctx); !workspace) {
      cloud.Err = FriendlyError(workspace.error());
    } else {
      cloud.WorkspaceID = workspace->id;
      cloud.Workspace = workspace->name;
      EnsureWorkspaceScope(workspace->id);
    }
    // The quota has an error field of its own, so its failure does not overwrite a workspace error
    // in Err.
    if (auto quota = refs.client->UploadQuota(ctx); !quota) {
      cloud.QuotaErr = FriendlyError(quota.error());
    } else {
      cloud.QuotaKnown = quota->Known();
      cloud.QuotaUnlimited = quota->unlimited;
      cloud.LiteratureUsed = quota->literature.used;
      cloud.LiteratureTotal = quota->literature.total;
      cloud.StorageUsed = quota->storage.used;
      cloud.StorageTotal = quota->storage.total;
    }
    // A failed listing is not reported; Folders just keeps its default. Nodes with id 0 are left
    // out of the count.
    if (auto nodes = refs.client->FolderList(ctx, cloud.WorkspaceID)) {
      // The list holds every literature record too, each under its folder.
      cloud.Folders = std::count_if(nodes->begin(), nodes->end(),
                                    [](const folioscribe::Folder& node) { return node.IsFolder() && node.id != 0; });
    }
    CountMappings(cloud);
  }

  const std::optional<SyncOptions> resume = OfferedResumeOptions();
  // Stays 0 if a switch overtook this read, so RememberWorkspace below is not handed the workspace
  // that was left.
  int64_t followed = 0;
  {
    std::unique_lock lock(mu);
    // A workspace switched to while this read went on: what it read may belong to the workspace
    // before, so the switch's workspace and its figures stay.
    if (workspace_switches != switches) {
      KeepWorkspaceFigures(cloud, st.Cloud);
    } else {
      followed = cloud.WorkspaceID;
    }
    // Followed to another workspace: a run of the one before is not offered for resuming.
    if (!ResumableIn(resume, cloud.WorkspaceID)) st.Resumable = false;
    st.Cloud = std::move(cloud);
  }
  RememberWorkspace(followed);
  RefreshStats();
  RefreshLast();
  NotifyNow();
}

// A count that fails leaves its field as the caller passed it in.
void Service::Impl::CountMappings(CloudState& cloud) const {
  storage::Scope scope{SourceID(), "", cloud.WorkspaceID, 0, ""};
  if (auto count = store->MappingCount(scope)) cloud.SyncedItems = *count;
  if (auto pending = store->MappingPendingPostCount(scope)) cloud.PendingPostItems = *pending;
}

// Counts without the lock on a copy, then writes back the two figures alone. It does not notify;
// that is left to the caller.
void Service::Impl::RefreshMappingCounts() {
  CloudState counted;
  {
    std::shared_lock lock(mu);
    KeepWorkspaceFigures(counted, st.Cloud);
  }
  if (counted.WorkspaceID <= 0) return;
  CountMappings(counted);
  std::unique_lock lock(mu);
  // The workspace may have changed during the count: figures counted for workspace 5 are dropped
  // if the state now shows 8.
  if (st.Cloud.WorkspaceID != counted.WorkspaceID) return;
  st.Cloud.SyncedItems = counted.SyncedItems;
  st.Cloud.PendingPostItems = counted.PendingPostItems;
}

// A profile that fails to load is only logged, and the name and avatar already shown are carried
// over, so a brief outage does not blank them.
void Service::Impl::ApplyProfile(const Context& ctx, const CloudRefs& refs, CloudState& next) {
  CloudState current;
  {
    std::shared_lock lock(mu);
    current = st.Cloud;
  }
  auto profile = refs.client->GetUserProfile(ctx);
  if (!profile) {
    Log().Warn("load user profile failed", {{"error", profile.error()}});
    next.Account = current.Account;
    next.Nickname = current.Nickname;
    next.AvatarKey = current.AvatarKey;
    next.Avatar = current.Avatar;
    return;
  }
  next.Account = profile->account;
  next.Nickname = profile->nickname;
  next.AvatarKey = current.AvatarKey;
  next.Avatar = current.Avatar;
  // An unchanged reference costs no download; the image carried over above stays.
  if (profile->avatar != current.AvatarKey) {
    // The client caps the image's size; decoding it is the window's concern.
    auto image = refs.client->DownloadAvatar(ctx, profile->avatar);
    if (image) {
      // Held by shared pointer to a constant string, so copies of the state, like the one taken
      // above, share the image bytes.
      next.Avatar = std::make_shared<const std::string>(std::move(*image));
    } else {
      next.Avatar = nullptr;
      Log().Info("avatar download skipped", {{"ref", profile->avatar}, {"error", image.error()}});
    }
    // A failed fetch is not repeated until the reference changes again.
    next.AvatarKey = profile->avatar;
  }
  // Reached only with a freshly loaded profile. A failed save is logged, and the other value is
  // still tried.
  for (auto [key, value] : {std::pair{"ui.last_account", next.Account}, std::pair{"ui.last_nickname", next.Nickname}}) {
    if (auto r = store->SetConfig(key, value); !r) {
      Log().Warn("save profile failed", {{"key", key}, {"error", r.error()}});
    }
  }
}

bool Service::CaptchaEnabled() const { return impl_->Refs().cfg->Captcha.Enabled(); }

// Checks the gateway first, because Login would refuse the same address and the captcha would be
// solved for nothing.
Result<captcha::Session> Service::BeginCaptcha() {
  auto pass = impl_->lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  if (auto gateway = config::CheckGateway(impl_->Refs().cfg->Server.GatewayBaseURL); !gateway) return Fail(gateway.error());
  auto session = captcha::Begin(captcha::FromSettings(impl_->Refs().cfg->Captcha));
  if (!session) impl_->Log().Warn("captcha session failed", {{"error", session.error()}});
  return session;
}

Result<std::string> Service::SolveCaptcha(const Context& ctx, const captcha::Opener& opener) {
  auto pass = impl_->lifetime.Enter(ctx);
  if (!pass) return Fail(ErrShutDown());
  if (auto gateway = config::CheckGateway(impl_->Refs().cfg->Server.GatewayBaseURL); !gateway) return Fail(gateway.error());
  // Runs on the pass's context, so a shutdown can end the wait for the user as well as the caller
  // can.
  auto result = captcha::Solve(pass->ctx(), captcha::FromSettings(impl_->Refs().cfg->Captcha), opener);
  if (!result) {
    impl_->Log().Warn("captcha flow failed", {{"error", result.error()}});
  } else {
    impl_->Log().Info("captcha solved in browser");
  }
  return result;
}

}  // namespace qb::appsvc
