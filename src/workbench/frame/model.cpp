/*
 * Carries the Model's refreshes, scans and language switch between the UI thread and background
 * tasks. A method sets its busy flags on the UI thread and starts a task that holds the service
 * and a PostHandle; the task posts closures that apply the result and clear the flags. Flags and
 * counters therefore need no lock. Page drains those closures and calls ApplyLanguage when
 * `langIdx` and `appliedLang` differ.
 */
#include "workbench/frame/model.h"

#include "appsvc/default_folder.h"
#include "appsvc/friendly_error.h"
#include "i18n/i18n.h"
#include "workbench/frame/busy_hold.h"
#include "workbench/kit/controls.h"

namespace qb::workbench {

using i18n::T;

namespace {

// Where the window has no desktop to ask: every request is refused.
class RefusingDesktop final : public platform::Desktop {
 public:
  Result<> OpenURL(const std::string&) override { return Fail(Error("desktop: not available")); }
  Result<> RevealFile(const std::string&) override { return Fail(Error("desktop: not available")); }
  Result<> StartProgram(const std::string&, const std::vector<std::string>&) override {
    return Fail(Error("desktop: not available"));
  }
  bool PrefersDark() override { return false; }
};

platform::Desktop& NoDesktop() {
  static RefusingDesktop desktop;
  return desktop;
}

}  // namespace

std::string WindowTitle() { return T("FolioScribe 文献同步"); }
std::string LangCode(int index) { return std::string(index == 1 ? i18n::kEnUS : i18n::kZhCN); }
int LangIndex(std::string_view code) { return code == i18n::kEnUS ? 1 : 0; }
int CurrentLangIndex() { return LangIndex(i18n::Current()); }

// `svc` and `tasks` are dereferenced unchecked, so they must not be null, and both must outlive
// the Model. A null clock, sleeper or desktop gets a default.
Model::Model(ModelDeps deps)
    : svc(*deps.svc),
      disp_(std::move(deps.disp)),
      tasks_(*deps.tasks),
      invalidate_(std::move(deps.invalidate)),
      clock_(deps.clock ? *deps.clock : Clock::System()),
      sleeper_(deps.sleeper ? *deps.sleeper : Sleeper::Real()),
      desktop_(deps.desktop ? *deps.desktop : NoDesktop()) {
  langIdx = appliedLang = CurrentLangIndex();
  LoadSettings();
  target.id = svc.SavedTargetFolder();
}

void Model::PostHandle::operator()(ModelFn fn) const {
  // An empty function is dropped here, since calling it later on the UI thread would throw.
  if (!fn) return;
  disp_->Post([m = model_, fn = std::move(fn)] { fn(*m); });
}

void Model::Invalidate() const {
  if (invalidate_) invalidate_();
}

void Model::RunRefresh(bool scan) {
  if (refreshing) return;
  refreshing = true;
  checkingLocal = true;
  // One part is the library task, the other the account read. Each runs `part_ended` once: 2 to 1
  // leaves `refreshing` set, 1 to 0 clears it, whichever finishes first.
  refreshParts_ = 2;
  const auto start = clock_.Now();
  auto part_ended = [](Model& m) {
    if (--m.refreshParts_ == 0) m.refreshing = false;
    m.Invalidate();
  };
  tasks_.Start([svc = &svc, post = Poster(), scan, clock = &clock_, sleeper = &sleeper_, start,
                part_ended](std::stop_token stop) {
    StopContext ctx(stop);
    svc->RefreshEnvironment(ctx.get());
    if (scan) {
      auto view = svc->Scan(ctx.get());
      post([view = std::move(view)](Model& m) {
        m.ApplyScan(view ? *view : nullptr, view ? std::nullopt : std::optional<Error>(view.error()));
      });
    }
    // Comes after the scan result is posted, so a scan done in 150 ms needn't wait for the busy
    // look to reach 400 ms.
    BusyHold(*clock, *sleeper, ctx.get(), start);
    post([part_ended](Model& m) {
      m.checkingLocal = false;
      part_ended(m);
    });
  });
  StartAccountRead(part_ended, start);
}

void Model::ReadAccount(ModelFn then) { StartAccountRead(std::move(then), std::nullopt); }

void Model::StartAccountRead(ModelFn then, std::optional<std::chrono::system_clock::time_point> hold_from) {
  // A count rather than a flag because reads can overlap: with two in flight, the first to end
  // leaves 1 and the figures still show as loading.
  ++accountReads;
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster(), clock = &clock_, sleeper = &sleeper_, hold_from,
                then = std::move(then)](std::stop_token stop) {
    StopContext ctx(stop);
    svc->RefreshAccount(ctx.get());
    if (hold_from) BusyHold(*clock, *sleeper, ctx.get(), *hold_from);
    post([then](Model& m) {
      --m.accountReads;
      m.Invalidate();
      if (then) then(m);
    });
  });
}

void Model::Scan() {
  if (scanning) return;
  scanning = true;
  scanErr.clear();
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster()](std::stop_token stop) {
    StopContext ctx(stop);
    auto view = svc->Scan(ctx.get());
    post([view = std::move(view)](Model& m) {
      m.ApplyScan(view ? *view : nullptr, view ? std::nullopt : std::optional<Error>(view.error()));
    });
    post([](Model& m) {
      m.scanning = false;
      m.Invalidate();
    });
  });
}

void Model::ApplyScan(std::shared_ptr<const appsvc::LibraryView> view, const std::optional<Error>& err) {
  // On failure `lib` and the selection stay as they were; just the error text changes.
  if (err) {
    scanErr = appsvc::FriendlyError(err);
    return;
  }
  scanErr.clear();
  lib = std::move(view);
  scope.EnsureSelection(lib);
}

void Model::ApplyLanguage() {
  // Marks the choice as applied; otherwise Page would find the two different and run this again on
  // every frame.
  appliedLang = langIdx;
  std::string code = LangCode(langIdx);
  i18n::SetLanguage(code);
  SyncWindowTitle();
  // These messages are stored as finished text in the old language, so they are emptied rather
  // than translated.
  scanErr.clear();
  startErr.clear();
  targetErr.clear();
  targetNewErr.clear();
  // A folder name the user made up is left alone. T must run after SetLanguage to give the new
  // language's name.
  if (appsvc::IsDefaultFolderName(setDefaultDir)) setDefaultDir = T("来自 Zotero");
  setSaveMsg.clear();
  diagMsg.clear();
  taskErr.clear();
  // Must precede the task, which writes nothing unless a save is due. The task shares ownership of
  // `langSave_` and so does not depend on the Model's lifetime.
  langSave_->Choose(code);
  tasks_.Start([svc = &svc, save = langSave_](std::stop_token) {
    save->Store(*svc);
    (void)svc->LocalizeDefaultFolder();
  });
  Invalidate();
}

void Model::LanguageSelect(kit::Ui& ui, float width) {
  // Requests a repaint and no more: applying the choice here could leave one frame drawn in two
  // languages.
  kit::LanguageSelect(ui, &langIdx, width, [this] { Invalidate(); });
}

void Model::LanguageSwitch(kit::Ui& ui) {
  kit::LanguageSwitch(ui, &langIdx, [this] { Invalidate(); });
}

void Model::SyncWindowTitle() {
  if (win) (void)win->SetTitle(WindowTitle());
}

}  // namespace qb::workbench
