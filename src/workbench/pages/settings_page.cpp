// The settings page: the account and workspace, the language and version, the Zotero folder
// with the reading channel, the sync parameters, and the log folder with the diagnostics export.
#include "workbench/pages/settings_page.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/display_texts.h"

namespace qb::workbench {

using i18n::T;
using namespace kit;

namespace {

constexpr float kFieldHeight = 36;

// The running state of the Zotero environment, for the channel row.
std::string EnvRunning(const appsvc::EnvState& env) {
  if (env.Running && env.APIDetected) return T("运行中，本地 API 可用");
  if (env.Running) return T("运行中，本地 API 未开启");
  if (env.Installed) return T("已安装，未运行");
  if (!env.Err.empty()) return T("检测失败");
  return T("未检测到");
}

// A value shown on the right of a row.
void Value(Ui& ui, const std::string& text) { ui.Text(text, {.size = 13, .color = ui.palette().TextMuted}); }

// A value the page shows but the user does not edit here: plain text `width` wide at the right
// of its row, cut with an ellipsis and then shown whole as a tooltip; named by `label`.
void ReadOnlyValue(Ui& ui, const std::string& label, const std::string& text, float width) {
  const TextStyle style{.size = 13, .color = ui.palette().TextMuted, .mode = TextMode::kEllipsis, .align = Align::kEnd, .width = Fill()};
  Node box = ui.Row({.width = Fixed(width), .height = Fixed(kFieldHeight), .align = Align::kCenter}, [&] { ui.Text(EmptyDash(text), style); });
  box.Area(label, ClickKind::kHoverOnly);
  if (ui.MeasureText(text, style.size) > width) box.Tooltip(text);
}

// The example in the empty Zotero folder field: where Zotero keeps its data by default on the
// desktops the program runs on (a path, the same in every language).
constexpr const char* kZoteroDirPlaceholder = "~/Zotero";

Node Field(Ui& ui, const std::string& label, const std::string& placeholder, std::string* value, float width, bool read_only) {
  return ui.TextField({.label = label, .placeholder = placeholder, .value = value, .read_only = read_only},
                      {.width = Fixed(width), .height = Fixed(kFieldHeight)});
}

void AccountSection(Model& m, Ui& ui, const appsvc::State& st) {
  const std::string& account = !st.Cloud.Account.empty() ? st.Cloud.Account : st.Username;
  SettingSection(ui, T("账号"), "",
                 {{.label = T("当前账号"),
                   .control =
                       [&] {
                         ui.Row({.gap = 12, .align = Align::kCenter}, [&] {
                           Value(ui, EmptyDash(account));
                           OutlineButton(ui, T("退出登录"), [&m] { m.AskLogout(); });
                         });
                       }},
                  {.label = T("工作空间"), .control = [&] { Value(ui, EmptyDash(st.Cloud.Workspace)); }}});
}

void InterfaceSection(Model& m, Ui& ui) {
  SettingSection(ui, T("界面"), "",
                 {{.label = T("界面语言"), .hint = T("应用界面显示的语言，支持简体中文和 English。"),
                   .control = [&] { m.LanguageSelect(ui, 200); }},
                  {.label = T("版本"), .control = [&] { Value(ui, m.Version.empty() ? "—" : "v" + m.Version); }}});
}

void SourceSection(Model& m, Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  SettingsPageState& s = m.settings;
  SettingSection(
      ui, T("数据源"), "",
      // The hint is what a blank field means, so it wraps instead of being cut.
      {{.label = T("Zotero 数据目录"),
        .content =
            [&] {
              ui.Text(T("留空则自动跟随 Zotero 自己的数据目录设置；只在识别不准时手动指定。"),
                      {.size = 12, .color = p.TextFaint, .mode = TextMode::kWrap, .width = Fill()});
            },
        .control =
            [&] {
              ui.TextField({.label = T("Zotero 数据目录"), .placeholder = kZoteroDirPlaceholder, .value = &s.zoteroDir},
                           {.width = Fixed(300), .height = Fixed(kFieldHeight), .shrink = 1});
            }},
       {.label = T("当前通道"),
        .hint = ChannelText(st.Env.Channel) + T("；") + EnvRunning(st.Env),
        .hint_color = ApiServiceDown(st.Env.Channel) ? p.Danger : Color{},
        .content =
            [&] {
              if (s.dirHintMsg.empty()) return;
              ui.Text(s.dirHintMsg, {.size = 11, .color = s.dirHintErr ? p.Danger : p.TextFaint, .mode = TextMode::kWrap, .width = Fill()});
            },
        .control =
            [&] {
              ui.Row({.gap = 8, .align = Align::kCenter}, [&] {
                if (m.refreshing) {
                  BusyButton(ui, T("检测中…"), 38, 0);
                } else {
                  OutlineButton(ui, T("重新检测"), [&m] { m.RunRefresh(true); });
                }
                OutlineButton(ui, T("打开目录"), [&m] { m.OpenZoteroDir(); });
              });
            }}});
}

void SyncSection(Model& m, Ui& ui, const appsvc::State& st) {
  SettingsPageState& s = m.settings;
  // A running task keeps the parameters it started with; saving still works for the next one.
  const bool locked = IsActiveRunStatus(st.Run.Status);
  auto field = [&](const char* label, const std::string& placeholder, std::string* value, float width, bool read_only) {
    return [&ui, label = T(label), placeholder, value, width, read_only] { Field(ui, label, placeholder, value, width, read_only); };
  };
  // The whitelist is never edited on this page: it reads as text, not as a field.
  const std::string whitelist = T("附件扩展名白名单");
  SettingSection(ui, T("同步"), T("影响下一次任务；运行中的任务不可修改这些参数。"),
                 {{.label = T("上传并发"), .hint = T("同时上传的任务数量，范围 1–4。"),
                   .control = field("上传并发", "2", &s.concurrency, 120, locked)},
                  {.label = T("重试次数"), .hint = T("网络失败时自动重试，范围 0–10。"),
                   .control = field("重试次数", "3", &s.retries, 120, locked)},
                  {.label = T("批大小"), .hint = T("每批处理的条目数量，上限 100。"),
                   .control = field("批大小", "100", &s.batchSize, 120, locked)},
                  {.label = T("默认目标目录"), .hint = T("未归入集合的条目放入该目录。"),
                   .control = field("默认目标目录", T("来自 Zotero"), &m.setDefaultDir, 200, locked)},
                  {.label = whitelist, .hint = T("多个扩展名用逗号分隔；默认包含 pdf、docx、epub。"),
                   .control = [&ui, &s, whitelist] { ReadOnlyValue(ui, whitelist, s.extensions, 200); }}});
}

void DiagnosticsSection(Model& m, Ui& ui) {
  const Palette& p = ui.palette();
  SettingSection(ui, T("诊断"), "",
                 {{.label = T("日志目录"), .hint = T("日志只写入本地，不上传。"),
                   .content =
                       [&] {
                         const TextStyle path{.size = 11, .color = p.TextFaint, .mode = TextMode::kWrap, .width = Fill()};
                         ui.Text(m.svc.LogDir(), path);
                         if (m.diagMsg.empty()) return;
                         TextStyle message = path;
                         message.color = m.settings.diagErr ? p.Danger : p.Success;
                         ui.Text(m.diagMsg, message);
                       },
                   .control =
                       [&] {
                         if (m.settings.exporting) {
                           BusyButton(ui, T("导出诊断包"), 38, 0);
                         } else {
                           OutlineButton(ui, T("导出诊断包"), [&m] { m.ExportDiagnostics(); });
                         }
                       }}});
}

}  // namespace

void Model::SettingsPage(Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  ui.Column({.width = Fill(), .max_width = 680, .gap = 26, .self = Align::kCenter}, [&] {
    ui.Column({.width = Fill(), .gap = 8}, [&] {
      ui.Row({.width = Fill(), .gap = 12, .align = Align::kCenter}, [&] {
        ui.Text(T("设置"), {.size = 22, .bold = true, .color = p.Text, .grow = 1});
        // 120 wide, or as wide as a longer label needs (English), never cut.
        const std::string reset = T("恢复默认");
        OutlineButtonSize(ui, reset, 42, std::max(120.0f, ui.MeasureText(reset, 13) + 34), [this] { ResetSettings(); });
        // One save at a time: the button waits while one is under way.
        PrimaryButton(ui, T("保存设置"), !settings.saving, [this] { ApplySettings(); });
      });
      if (!setSaveMsg.empty()) ui.Text(setSaveMsg, {.size = 12, .color = settings.saveErr ? p.Danger : p.Success, .mode = TextMode::kWrap, .width = Fill()});
    });
    AccountSection(*this, ui, st);
    InterfaceSection(*this, ui);
    SourceSection(*this, ui, st);
    SyncSection(*this, ui, st);
    DiagnosticsSection(*this, ui);
  });
}

}  // namespace qb::workbench
