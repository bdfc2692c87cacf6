// Opens the real window (SDL2, OpenGL 3 through Mesa's software renderer under Xvfb), draws one
// scripted scene at a time, writes each as a PNG and checks its structure: not blank, colours
// where the layout puts them, no missing glyphs, the expected labels present.
//
//   workbench_screenshots <folder for the PNG files> [part of the names of the scenes to shoot]
#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "fake_service.h"
#include "gallery.h"
#include "manual_tasks.h"
#include "appsvc/library_rules.h"
#include "workbench/frame/model.h"
#include "i18n/i18n.h"
#include "i18n/pack.h"
#include "pixel_checks.h"
#include "runs_shots.h"
#include "sample_state.h"
#include "library_views.h"
#include "prepare_world.h"
#include "workbench/frame/fatal.h"
#include "workbench/kit/display_texts.h"
#include "workbench/kit/screen.h"
#include "workbench/pages/overview_texts.h"
#include "workbench/platform/window.h"

namespace qb::workbench::screenshots {
namespace {

using kit::Color;

struct Frame {
  platform::Pixels pixels;
  kit::Registry registry;
  std::vector<std::string> overflows;  // boxes outside their parents, texts wider than their box
};

struct Scene {
  std::string name;
  int width, height;
  bool dark;
  std::string_view lang;
  std::function<void(kit::Ui&)> page;
  std::function<void(const Frame&, const kit::Theme&, std::vector<std::string>&)> check;
  size_t min_colours = 50;  // fewer distinct colours: a blank picture
  float wheel = 0;          // lines the wheel turns down over the main panel before the shot
  std::string hover;        // a control the pointer rests on once it shows (its tooltip is in the shot)
  std::string click;        // a control clicked once it shows (the drop-down it opens is in the shot)
};

class Runner {
 public:
  explicit Runner(std::string out) : out_(std::move(out)) {}

  bool Load() {
    auto fonts = platform::Fonts::Load({i18n::BuiltinPack(i18n::kZhCN), i18n::BuiltinPack(i18n::kEnUS)});
    if (!fonts) {
      std::fprintf(stderr, "screenshots: %s\n", fonts.error().Text().c_str());
      return false;
    }
    fonts_ = *fonts;
    return true;
  }

  // Draws the scene until a frame shows every character, then checks and writes it.
  bool Shoot(const Scene& scene) {
    i18n::SetLanguage(scene.lang);
    platform::WindowSettings settings{.title = scene.name, .width = scene.width, .height = scene.height};
    auto window = platform::Window::Open(settings, fonts_);
    if (!window) {
      std::fprintf(stderr, "screenshots: %s: %s\n", scene.name.c_str(), window.error().Text().c_str());
      return false;
    }
    kit::Screen screen(**window, Clock::System());
    screen.SetTheme(kit::BrandTheme(scene.dark));
    Frame shot;
    int frames = 0;
    int hovered_at = scene.hover.empty() ? 0 : -1;  // the frame the pointer came to rest
    bool clicked = scene.click.empty();
    platform::SyntheticInput input;
    platform::FrameHooks hooks;
    hooks.input = &input;
    hooks.draw = [&] {
      screen.Frame(scene.page);
      // The wheel turns over the main panel once the page's scroll area is there.
      if (++frames == 3 && scene.wheel != 0) {
        const float x = static_cast<float>(scene.width) * 0.6f, y = static_cast<float>(scene.height) / 2;
        input.Hover(x, y);
        input.Wheel(x, y, -scene.wheel);
      }
      return platform::Redraw::kSettle;  // keep frames coming until the shot is taken
    };
    int settled = 0;  // frames drawn since the last input was taken
    hooks.rendered = [&] {
      if (!input.Idle() || frames < 3) {
        settled = 0;
        return;
      }
      if (++settled < 4 || fonts_->RebuildPending()) return;
      if (!clicked) {
        if (auto c = screen.ui().registry().FindControl(scene.click)) {
          input.Click(c->box.Center().x, c->box.Center().y);
          clicked = true;
        }
        return;
      }
      if (hovered_at < 0) {
        if (auto c = screen.ui().registry().FindControl(scene.hover)) {
          input.Hover(c->box.Center().x, c->box.Center().y);
          hovered_at = frames;
        }
        return;
      }
      // The tooltip opens the frame after the hover and shows, sized, in the one after.
      if (hovered_at > 0 && frames < hovered_at + 4) return;
      shot.pixels = (*window)->ReadPixels();
      shot.registry = screen.ui().registry();
      shot.overflows = screen.ui().Overflows();
      (*window)->RequestClose();
    };
    if (auto ran = (*window)->Run(hooks); !ran) {
      std::fprintf(stderr, "screenshots: %s: %s\n", scene.name.c_str(), ran.error().Text().c_str());
      return false;
    }
    std::string path = JoinPath(out_, scene.name + ".png");
    std::vector<std::string> problems;
    if (!WritePng(path, shot.pixels)) problems.push_back("cannot write " + path);
    if (shot.pixels.width != scene.width || shot.pixels.height != scene.height) {
      problems.push_back("the window is " + std::to_string(shot.pixels.width) + " × " + std::to_string(shot.pixels.height));
    }
    if (DistinctColours(shot.pixels) < scene.min_colours) problems.push_back("the picture is (nearly) blank");
    if (fonts_->MissingGlyphs() != 0) problems.push_back(std::to_string(fonts_->MissingGlyphs()) + " characters have no glyph");
    // Nothing reaches outside its pane, no text is wider than its box or cut where its row has
    // room, and no column of a table is cut by the table's side.
    for (const std::string& o : shot.overflows) problems.push_back(o);
    for (const std::string& o : shot.registry.OutsidePanes()) problems.push_back(o);
    for (const std::string& o : shot.registry.CutColumns()) problems.push_back(o);
    scene.check(shot, kit::BrandTheme(scene.dark), problems);
    for (const auto& p : problems) std::fprintf(stderr, "screenshots: %s: %s\n", scene.name.c_str(), p.c_str());
    std::printf("%s %s\n", problems.empty() ? "ok  " : "FAIL", path.c_str());
    return problems.empty();
  }

 private:
  std::string out_;
  std::shared_ptr<platform::Fonts> fonts_;
};

void Expect(bool ok, const std::string& what, std::vector<std::string>& problems) {
  if (!ok) problems.push_back(what);
}

// The text drawn exactly as `text` whose middle lies within the band of `row`.
std::optional<kit::ShownText> TextIn(const kit::Registry& r, const std::string& text, const kit::Rect& row) {
  for (const auto& t : r.texts()) {
    const float mid = t.drawn.Center().y;
    if (t.text == text && mid >= row.y && mid <= row.Bottom()) return t;
  }
  return std::nullopt;
}

std::optional<kit::Rect> TextBox(const kit::Registry& r, const std::string& text) {
  for (const auto& t : r.texts()) {
    if (t.text == text) return t.box;
  }
  return std::nullopt;
}

Scene FatalScene(bool dark, std::string_view lang) {
  const std::string title = "应用已在运行";
  const std::string message = i18n::Tr(lang, "error.lock", {{"path", "/home/researcher/.config/FolioScribe-Literature-Sync-Tool/app.lock"}});
  const std::string logs = "/home/researcher/.config/FolioScribe-Literature-Sync-Tool/logs";
  std::string name = std::string("start-failure-") + (lang == i18n::kZhCN ? "zh" : "en") + (dark ? "-dark" : "-light");
  return {name, 560, 340, dark, lang,
          [=](kit::Ui& ui) { FatalPage(ui, title, message, logs, [] {}); },
          [=](const Frame& f, const kit::Theme& t, std::vector<std::string>& problems) {
            kit::Palette p = kit::Design(t);
            Expect(Near(ColourAt(f.pixels, 4, 4), p.Surface), "the window's corner is not the surface colour", problems);
            auto quit = f.registry.FindControl(i18n::T("退出"));
            Expect(quit.has_value(), "no quit button", problems);
            if (quit) {
              Expect(quit->box.x + quit->box.w <= 560 - 24 + 0.5f && quit->box.y + quit->box.h <= 340 - 24 + 0.5f,
                     "the quit button is not at the bottom right inside the padding", problems);
            }
            auto heading = TextBox(f.registry, title);
            Expect(heading.has_value(), "no heading", problems);
            if (heading) Expect(PixelsNear(f.pixels, *heading, t.danger, 40) > 20, "the heading is not in the danger colour", problems);
            Expect(f.registry.ShowsText(i18n::T("日志目录：") + logs), "no logs folder line", problems);
          }};
}

Scene GalleryScene(bool dark, std::string_view lang, bool dialog) {
  auto state = std::make_shared<GalleryState>();
  state->lang = lang == i18n::kZhCN ? 0 : 1;
  state->dialog = dialog;
  std::string name = std::string(dialog ? "kit-dialog-" : "kit-gallery-") + (lang == i18n::kZhCN ? "zh" : "en") + (dark ? "-dark" : "-light");
  return {name, 1180, 760, dark, lang, [state](kit::Ui& ui) { GalleryPage(ui, *state); },
          [dialog](const Frame& f, const kit::Theme& t, std::vector<std::string>& problems) {
            kit::Palette p = kit::Design(t);
            if (!dialog) Expect(Near(ColourAt(f.pixels, 4, 4), p.Page), "the page colour is not at the corner", problems);
            for (const char* label : {"概览", "同步", "历史", "设置", "开始同步", "账户菜单"}) {
              Expect(f.registry.FindControl(i18n::T(label)).has_value(), std::string("no control ") + label, problems);
            }
            if (auto start = f.registry.FindControl(i18n::T("开始同步")); start && !dialog) {
              Expect(PixelsNear(f.pixels, start->box, p.Brand, 6) > start->box.w * start->box.h / 2,
                     "the primary button is not in the brand colour", problems);
            }
            if (dialog) {
              Expect(f.registry.ShowsText(i18n::T("开始全量同步？")), "no dialog title", problems);
              Expect(f.registry.FindControl(i18n::T("继续全量同步")).has_value(), "no committing button", problems);
            }
          }};
}

// The main window over a fake service: the Model and what it is built from, kept alive by the
// scene's page.
struct WindowModel {
  testing::FakeService svc;
  testing::ManualTasks tasks;
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>();
  Model model{{.svc = &svc, .disp = disp, .tasks = &tasks}};
};

// A page of the main window: its name and the scene of one theme and language at the window's
// first size; each is shot at both sizes.
using PageScene = std::function<Scene(bool dark, std::string_view lang)>;

Scene WindowScene(std::string name, std::shared_ptr<WindowModel> f, bool dark, std::string_view lang,
                  std::function<void(const Frame&, const kit::Theme&, std::vector<std::string>&)> check) {
  f->model.langIdx = f->model.appliedLang = lang == i18n::kZhCN ? 0 : 1;
  return {std::move(name), 1180, 760, dark, lang, [f](kit::Ui& ui) { f->model.Page(ui); }, std::move(check)};
}

// The sign-in page after a submission with a malformed account: the field's hint shows.
Scene SignInScene(bool dark, std::string_view lang) {
  auto f = std::make_shared<WindowModel>();
  f->svc.captcha_enabled = true;
  f->model.login.loginUser = "1381234567";
  f->model.login.loginTried = true;
  return WindowScene("signin", f, dark, lang, [](const Frame& shot, const kit::Theme& t, std::vector<std::string>& problems) {
    kit::Palette p = kit::Design(t);
    Expect(shot.registry.ShowsText(i18n::T("手机号格式不正确")), "no account hint", problems);
    Expect(shot.registry.ShowsText(i18n::T("请输入密码")), "no password hint", problems);
    auto submit = shot.registry.FindControl(i18n::T("验证并登录"));
    Expect(submit.has_value(), "no submit button reading 验证并登录", problems);
    if (submit) {
      Expect(PixelsNear(shot.pixels, submit->box, p.Brand, 6) > submit->box.w * submit->box.h / 2,
             "the submit button is not in the brand colour", problems);
    }
    Expect(Near(ColourAt(shot.pixels, shot.pixels.width - 10, 10), p.Surface), "the form pane is not on the surface colour",
           problems);
    // The account field has the focus and an error: its border stays red.
    if (auto field = shot.registry.FindControl(i18n::T("账号"))) {
      kit::Rect top{field->box.x + 16, field->box.y, field->box.w - 32, 2};
      Expect(PixelsNear(shot.pixels, top, p.Danger, 40) > top.w / 2, "the focused account field lost its red border", problems);
    } else {
      problems.push_back("no account field");
    }
  });
}

// The text drawn exactly as `text` shows whole, and no dialog or menu above its layer covers it.
void ExpectWholeAndUncovered(const kit::Registry& r, const std::string& text, std::vector<std::string>& problems) {
  auto shown = r.FindText(text);
  if (!shown) {
    problems.push_back("no text " + text);
    return;
  }
  Expect(shown->Whole(), "the text " + text + " is cut", problems);
  auto overlaps = [&](const kit::Rect& a) {
    const kit::Rect& b = shown->drawn;
    return a.x < b.Right() && b.x < a.Right() && a.y < b.Bottom() && b.y < a.Bottom();
  };
  bool covered = false;
  for (const auto& t : r.texts()) covered |= t.layer > shown->layer && overlaps(t.pane.box);
  for (const auto& c : r.controls()) covered |= c.layer > shown->layer && overlaps(c.pane.box);
  Expect(!covered, "the text " + text + " lies under a dialog", problems);
}

// The sign-in page while the captcha is solved in the window's dialog, its page still loading.
Scene SignInDialogScene(bool dark, std::string_view lang) {
  auto f = std::make_shared<WindowModel>();
  f->svc.captcha_enabled = true;
  f->model.login.loginUser = "lin.zhiyuan@example.org";
  f->model.login.loginPass = "Lin-pass-2024";
  f->model.login.captchaBusy = f->model.login.pendingLogin = true;
  f->model.login.capOpen = f->model.login.capDialog = true;
  return WindowScene("signin-captcha-dialog", f, dark, lang, [](const Frame& shot, const kit::Theme&, std::vector<std::string>& problems) {
    Expect(shot.registry.ShowsText(i18n::T("人机验证")), "no dialog", problems);
    ExpectWholeAndUncovered(shot.registry, i18n::T("滑块验证面板已在本窗口打开，完成后自动继续登录…"), problems);
  });
}

// The sign-in page while the captcha is solved in a browser window (the window has no web view
// here), pressed while a notice showed: the notice's place stays empty.
Scene SignInBrowserScene(bool dark, std::string_view lang) {
  auto f = std::make_shared<WindowModel>();
  f->svc.captcha_enabled = true;
  f->svc.SetNotice(i18n::T("人机验证超时，请重新发起验证。"), true);
  f->model.login.loginUser = "lin.zhiyuan@example.org";
  f->model.login.loginPass = "Lin-pass-2024";
  Scene scene = WindowScene("signin-captcha-browser", f, dark, lang, [](const Frame& shot, const kit::Theme&, std::vector<std::string>& problems) {
    ExpectWholeAndUncovered(shot.registry, i18n::T("已在浏览器中打开滑块验证，完成后自动继续登录…"), problems);
    Expect(shot.registry.FindControl(i18n::T("取消验证")).has_value(), "no cancel beside the wait", problems);
  });
  scene.click = i18n::T("验证并登录");
  return scene;
}

// The sign-in page signed out, pressed with the password not typed: the notice's place stays
// empty and the password's hint shows under its field.
Scene SignInHintScene(bool dark, std::string_view lang) {
  auto f = std::make_shared<WindowModel>();
  f->svc.captcha_enabled = true;
  f->svc.SetNotice(i18n::T("已退出登录，本地同步记录已保留。"), false);
  f->model.login.loginUser = "lin.zhiyuan@example.org";
  Scene scene = WindowScene("signin-hint", f, dark, lang, [](const Frame& shot, const kit::Theme&, std::vector<std::string>& problems) {
    Expect(!shot.registry.ShowsText(i18n::T("已退出登录，本地同步记录已保留。")), "the notice still shows", problems);
    auto field = shot.registry.FindControl(i18n::T("密码"));
    auto submit = shot.registry.FindControl(i18n::T("验证并登录"));
    if (!field || !submit) {
      problems.push_back("no password field or submit button");
      return;
    }
    bool under = false;
    for (const auto& t : shot.registry.texts()) {
      under |= t.text == i18n::T("请输入密码") && t.drawn.y >= field->box.Bottom() && t.drawn.Bottom() <= submit->box.y;
    }
    Expect(under, "no password hint between the field and the button", problems);
  });
  scene.click = i18n::T("验证并登录");
  return scene;
}

// The sign-in page after the cloud asked for a captcha that this deployment has turned off.
Scene SignInRefusedScene(bool dark, std::string_view lang) {
  auto f = std::make_shared<WindowModel>();
  f->svc.captcha_enabled = false;
  f->model.login.loginUser = "lin.zhiyuan@example.org";
  f->model.ApplyLoginResult(Error("auth: token request refused: captcha required"));
  return WindowScene("signin-refused", f, dark, lang, [](const Frame& shot, const kit::Theme&, std::vector<std::string>& problems) {
    Expect(shot.registry.FindControl(i18n::T("登录")).has_value(), "no submit button reading 登录", problems);
    Expect(shot.registry.ShowsText(i18n::T("关闭")), "no notice", problems);
  });
}

// The overview of a signed-in account with a library, statistics and a quota, after a workspace
// switch (an informational notice).
Scene OverviewScene(bool dark, std::string_view lang) {
  auto f = std::make_shared<WindowModel>();
  f->svc.state = testing::SampleSignedInState();
  f->svc.state.Notice = i18n::Tf("已切换到工作空间：%s", "个人空间");
  Scene scene = WindowScene("overview", f, dark, lang, [f](const Frame& shot, const kit::Theme& t, std::vector<std::string>& problems) {
    kit::Palette p = kit::Design(t);
    // News, not trouble: the notice is in the brand's tone.
    if (auto notice = TextBox(shot.registry, f->svc.state.Notice)) {
      Expect(PixelsNear(shot.pixels, *notice, p.BrandText, 40) > 20, "the notice is not in the brand's tone", problems);
      Expect(PixelsNear(shot.pixels, *notice, p.Warning, 30) == 0, "the notice is in the warning tone", problems);
    } else {
      problems.push_back("no notice");
    }
    // The pointer rests on the account's name: the whole row shows its hover colour.
    if (auto row = shot.registry.FindControl(i18n::T("账户菜单"))) {
      Expect(Near(ColourAt(shot.pixels, static_cast<int>(row->box.x) + 4, static_cast<int>(row->box.Center().y)), p.SurfaceDim, 1),
             "the account row lost its hover colour under the pointer", problems);
    } else {
      problems.push_back("no account row");
    }
    Expect(Near(ColourAt(shot.pixels, 4, 4), p.Page), "the page colour is not at the corner", problems);
    for (const char* text : {"1284", "1102 / 5000", "林知远"}) {
      Expect(shot.registry.ShowsText(i18n::T(text)), std::string("no text ") + text, problems);
    }
    // The statistic cards show their labels, values and captions whole.
    const appsvc::State& st = f->svc.state;
    const ValueCaption quota = QuotaSummary(st.Cloud, false), last = LastSyncCard(st, std::chrono::system_clock::now());
    for (const std::string& text : {i18n::T("本地条目"), CountOrDash(st.Env.Items), LocalItemsHint(st.Env, false, ""),
                                    i18n::T("已同步"), CountOrDash(st.Cloud.SyncedItems), i18n::T("本地映射记录数"),
                                    i18n::T("文献配额"), quota.value, quota.caption, i18n::T("上次同步"), last.value, last.caption}) {
      auto shown = shot.registry.FindText(text);
      Expect(shown && shown->Whole(), "the card text " + text + " is cut or missing", problems);
    }
    // Below the fold at the least size.
    if (shot.pixels.height >= 760) {
      Expect(shot.registry.ShowsText(i18n::T("运行中，本地 API 未开启")), "no environment state", problems);
    }
    auto nav = shot.registry.FindControl(i18n::T("概览"));
    Expect(nav.has_value(), "no overview entry", problems);
    if (nav) {
      // The highlight is translucent in the dark theme: as it lies over the page.
      kit::Color soft = kit::Mix(p.Page, kit::WithAlpha(p.BrandSoft, 1), p.BrandSoft.a);
      Expect(PixelsNear(shot.pixels, nav->box, soft, 6) > nav->box.w * nav->box.h / 3, "the active entry is not highlighted",
             problems);
    }
  });
  scene.hover = "林知远";
  return scene;
}

// The lower half of the overview: the environment and the account.
Scene OverviewEndScene(bool dark, std::string_view lang) {
  auto f = std::make_shared<WindowModel>();
  f->svc.state = testing::SampleSignedInState();
  Scene scene = WindowScene("overview-end", f, dark, lang, [](const Frame& shot, const kit::Theme&, std::vector<std::string>& problems) {
    for (const char* text : {"Zotero 环境", "运行中，本地 API 未开启", "云端账号"}) {
      Expect(shot.registry.ShowsText(i18n::T(text)), std::string("no text ") + text, problems);
    }
  });
  scene.wheel = 40;
  return scene;
}

// The sign-out confirmation over the shell while a run is under way.
Scene SignOutScene(bool dark, std::string_view lang) {
  auto f = std::make_shared<WindowModel>();
  f->svc.state = testing::SampleSignedInState();
  f->svc.state.Run.Status = "running";
  f->model.confirmLogout = true;
  return WindowScene("signout-confirm", f, dark, lang, [](const Frame& shot, const kit::Theme&, std::vector<std::string>& problems) {
    Expect(shot.registry.ShowsText(i18n::T("退出登录？")), "no dialog title", problems);
    Expect(shot.registry.ShowsText(i18n::T("当前有同步任务正在进行，退出前会先停止它。")), "no word on the run", problems);
    auto commit = shot.registry.FindControl(i18n::T("退出登录"));
    Expect(commit.has_value() && commit->layer > 0, "no committing button in the dialog", problems);
  });
}

// --- choosing what to sync: the preparation page and the two pickers over a Chinese library ---

enum class PrepareShot { kPage, kTargetPicker, kWorkspacePicker };

Scene PrepareScene(PrepareShot shot, bool dark, std::string_view lang) {
  // The page itself reads its library through the database snapshot: the longer chip.
  auto view = std::make_shared<appsvc::LibraryView>(*testing::ResearcherLibrary());
  if (shot == PrepareShot::kPage) view->Channel = "snapshot";
  auto w = std::make_shared<testing::PrepareWorld>(view);
  w->m.target.id = 13;
  w->m.scope.SetCollection(w->m.lib, "GROUP", false);
  w->m.scope.ToggleItem(w->m.lib, 7);
  w->m.scope.focus = "";
  w->m.langIdx = w->m.appliedLang = lang == i18n::kZhCN ? 0 : 1;
  if (shot == PrepareShot::kTargetPicker) w->m.OpenTargetPicker();
  if (shot == PrepareShot::kWorkspacePicker) {
    w->m.ws.workspaces = {{1001, "我的文献库", true, false},
                          {1002, "信息检索课题组", false, false},
                          {1003, "跨学科合作项目 · 知识组织与数字人文方向的长期共享工作空间", false, false},
                          {1004, "已解散的旧课题组", false, true}};
    w->m.ws.selectedID = 1001;
    w->m.OpenWorkspacePicker();
    w->m.PickWorkspace(1002);
  }
  static const char* names[] = {"prepare", "target-picker", "workspace-picker"};
  return {names[static_cast<int>(shot)], 1180, 760, dark, lang, [w](kit::Ui& ui) { w->Draw(ui); },
          [shot](const Frame& f, const kit::Theme& t, std::vector<std::string>& problems) {
            kit::Palette p = kit::Design(t);
            const kit::Registry& r = f.registry;
            auto has = [&](const std::string& label) { Expect(r.FindControl(label).has_value(), "no control " + label, problems); };
            has(i18n::T("选择目录"));
            has(i18n::T("勾选 ") + "博士论文");
            has(i18n::T("选择 ") + "基于知识图谱的文献推荐方法研究");
            Expect(r.ShowsText("课题组资料 / 2024 组会 / 第三章 研究方法"), "no target path in the bar", problems);
            if (shot == PrepareShot::kPage) {
              Expect(Near(ColourAt(f.pixels, 4, 4), p.Page), "the page colour is not at the corner", problems);
              if (auto start = r.FindControl(i18n::T("开始同步"))) {
                Expect(PixelsNear(f.pixels, start->box, p.Brand, 6) > start->box.w * start->box.h / 2,
                       "the start button is not in the brand colour", problems);
              } else {
                problems.push_back("no start button");
              }
              Expect(r.ShowsText(kit::SelectedItemsText(11) + " · " + kit::CollectionCountText(7)), "no selection summary", problems);
              // Every column shows at both sizes, its heading whole (no column waits beyond a
              // sideways scroll: the general check finds any cut by the table's side). A row
              // shows its year whole and its type (cut with an ellipsis where narrow).
              for (const char* label : {"标题", "作者", "年份", "文献类型"}) {
                auto head = r.FindText(i18n::T(label));
                Expect(head && head->Whole(), std::string("the heading ") + label + " is cut or missing", problems);
              }
              const auto library = testing::ResearcherLibrary();
              for (const auto& item : library->Items) {
                auto row = r.FindControl(i18n::T("选择 ") + item.Title);
                // A row wholly in view: the rows further down wait below the list's edge.
                if (!row || row->box.h < row->full.h - 0.5f) continue;
                if (!item.Year.empty()) {
                  auto year = TextIn(r, item.Year, row->full);
                  Expect(year && year->Whole(), "the year of " + item.Title + " is cut or missing", problems);
                }
                if (std::string type = appsvc::FolioTypeText(item.TypeCode, item.TypeFallback); !type.empty()) {
                  Expect(TextIn(r, type, row->full).has_value(), "the type of " + item.Title + " is missing", problems);
                }
              }
              has(i18n::T("重新扫描"));
            }
            if (shot == PrepareShot::kTargetPicker) {
              Expect(r.ShowsText(i18n::T("选择同步目标目录")), "no picker title", problems);
              has(i18n::T("目标目录 ") + "第三章 研究方法");
              has(i18n::T("收起 ") + "2024 组会");
            }
            if (shot == PrepareShot::kWorkspacePicker) {
              Expect(r.ShowsText(i18n::T("切换工作空间")), "no picker title", problems);
              has(i18n::T("工作空间 ") + "信息检索课题组");
              Expect(r.ShowsText(i18n::T("不可用")), "no disbanded chip", problems);
            }
          }};
}

// The preparation page over a library in every script (emoji, CJK Extension B, Greek, Hebrew,
// Arabic, combining marks, a title with a tab and a line break), with one title's tooltip when
// `hover` names it.
Scene ScriptsScene(bool dark, std::string_view lang, const std::string& hover) {
  auto w = std::make_shared<testing::PrepareWorld>(testing::LibraryInEveryScript());
  w->m.langIdx = w->m.appliedLang = lang == i18n::kZhCN ? 0 : 1;
  std::string name = std::string(hover.empty() ? "prepare-scripts-" : "prepare-scripts-tooltip-") +
                     (lang == i18n::kZhCN ? "zh" : "en") + (dark ? "-dark" : "-light");
  Scene scene{name, 1180, 760, dark, lang, [w](kit::Ui& ui) { w->Draw(ui); },
              [hover, lib = w->m.lib](const Frame& f, const kit::Theme&, std::vector<std::string>& problems) {
                for (const auto& item : lib->Items) {
                  Expect(f.registry.FindControl(i18n::T("选择 ") + item.Title).has_value(), "no row for " + item.Title, problems);
                }
                for (const auto& c : lib->Collections) {
                  if (!c.ParentKey.empty()) continue;  // folded away
                  Expect(f.registry.FindControl(i18n::T("勾选 ") + c.Name).has_value(), "no collection " + c.Name, problems);
                }
                if (!hover.empty()) {
                  bool tip = false;
                  for (const auto& t : f.registry.texts()) tip |= t.layer == 2 && t.text == hover;
                  Expect(tip, "no tooltip showing " + hover, problems);
                }
              }};
  scene.hover = hover;
  return scene;
}

// A page of the window over a fake service: the page colour at the corner and the texts and
// controls it must show.
Scene FromPageShot(PageShot shot, bool dark, std::string_view lang) {
  std::vector<std::string> shows = std::move(shot.shows);
  std::vector<std::string> whole = std::move(shot.whole);
  Scene scene{shot.name, 1180, 760, dark, lang, std::move(shot.page),
              [shows, whole](const Frame& f, const kit::Theme& t, std::vector<std::string>& problems) {
                Expect(Near(ColourAt(f.pixels, 4, 4), kit::Design(t).Page), "the page colour is not at the corner", problems);
                for (const std::string& key : shows) {
                  const std::string text = i18n::T(key);
                  Expect(f.registry.ShowsText(text) || f.registry.FindControl(text).has_value(), "nothing shows " + text, problems);
                }
                for (const std::string& key : whole) {
                  auto text = f.registry.FindText(i18n::T(key));
                  Expect(text && text->Whole(), "the text " + i18n::T(key) + " is cut or missing", problems);
                }
              }};
  scene.wheel = shot.wheel;
  if (!shot.click.empty()) scene.click = i18n::T(shot.click);
  return scene;
}

}  // namespace
}  // namespace qb::workbench::screenshots

int main(int argc, char** argv) {
  using namespace qb::workbench::screenshots;
  // Mesa unloads its software driver when the last window closes; kept loaded, the memory it
  // keeps for the process can be named (and is, in the sanitizer's suppression file).
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  std::string out = argc > 1 ? argv[1] : "screenshots";
  if (auto made = qb::MakeDirs(out); !made) {
    std::fprintf(stderr, "screenshots: %s\n", made.error().Text().c_str());
    return 1;
  }
  Runner runner(out);
  if (!runner.Load()) return 1;
  namespace i18n = qb::i18n;
  using qb::workbench::screenshots::Scene;
  std::vector<Scene> scenes = {
      FatalScene(false, i18n::kZhCN),         FatalScene(true, i18n::kEnUS),
      GalleryScene(false, i18n::kZhCN, false), GalleryScene(true, i18n::kEnUS, false),
      GalleryScene(false, i18n::kEnUS, false), GalleryScene(true, i18n::kZhCN, true),
      ScriptsScene(false, i18n::kZhCN, ""),
      ScriptsScene(true, i18n::kEnUS, ""),
      ScriptsScene(true, i18n::kZhCN, "مقدمة في علم المعلومات والمكتبات الرقمية والأرشفة الإلكترونية"),
      ScriptsScene(false, i18n::kEnUS, "Bücher 📖 über Katalogisierung 🔬 und Erschließung in Bibliotheken des 21. Jahrhunderts"),
  };
  // Every page of the main window in both languages and both themes, at the window's first
  // size and at its least size.
  const std::vector<PageScene> pages = {
      SignInScene,
      SignInRefusedScene,
      SignInDialogScene,
      SignInBrowserScene,
      SignInHintScene,
      OverviewScene,
      OverviewEndScene,
      SignOutScene,
      [](bool dark, std::string_view lang) { return PrepareScene(PrepareShot::kPage, dark, lang); },
      [](bool dark, std::string_view lang) { return PrepareScene(PrepareShot::kTargetPicker, dark, lang); },
      [](bool dark, std::string_view lang) { return PrepareScene(PrepareShot::kWorkspacePicker, dark, lang); },
  };
  struct Size {
    int width, height;
    const char* suffix;
  };
  for (std::string_view lang : {i18n::kZhCN, i18n::kEnUS}) {
    for (bool dark : {false, true}) {
      for (Size size : {Size{1180, 760, ""}, Size{960, 640, "-960"}}) {
        // What the scenes put into their states follows the scene's language.
        i18n::SetLanguage(lang);
        std::vector<Scene> made;
        for (const PageScene& page : pages) made.push_back(page(dark, lang));
        for (PageShot& shot : RunsPageShots()) made.push_back(FromPageShot(std::move(shot), dark, lang));
        for (Scene& s : made) {
          s.name += std::string("-") + (lang == i18n::kZhCN ? "zh" : "en") + (dark ? "-dark" : "-light") + size.suffix;
          s.width = size.width;
          s.height = size.height;
          scenes.push_back(std::move(s));
        }
      }
    }
  }
  // A second argument shoots only the scenes whose names hold it.
  if (argc > 2) std::erase_if(scenes, [filter = std::string(argv[2])](const Scene& s) { return s.name.find(filter) == std::string::npos; });
  int failed = 0;
  for (const Scene& s : scenes) failed += runner.Shoot(s) ? 0 : 1;
  if (failed) std::fprintf(stderr, "screenshots: %d of %zu scenes failed\n", failed, scenes.size());
  return failed ? 1 : 0;
}
