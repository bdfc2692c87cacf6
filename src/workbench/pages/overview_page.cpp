// The overview page: the library's and the account's state on one screen, with the actions
// that follow from it (resume, check again, sync now) and revealing the library folder.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/display_texts.h"
#include "workbench/kit/text_rows.h"
#include "workbench/pages/navigation.h"
#include "workbench/pages/overview_texts.h"

namespace qb::workbench {

using i18n::T;
using i18n::Tf;
using namespace kit;

namespace {

// Turns the tone chosen by the text helpers into a color of the current palette. The switch has no
// default, so a compiler can warn when a new tone is left out; the last return serves values
// outside the enum.
Color ToneColor(Tone tone, const Palette& p) {
  switch (tone) {
    case Tone::kText: return p.Text;
    case Tone::kTextMuted: return p.TextMuted;
    case Tone::kTextFaint: return p.TextFaint;
    case Tone::kBrandText: return p.BrandText;
    case Tone::kSuccess: return p.Success;
    case Tone::kWarning: return p.Warning;
    case Tone::kDanger: return p.Danger;
  }
  return p.Text;
}

void Caption(Ui& ui, const std::string& text, Color color) {
  ui.Text(text, {.size = 12, .color = color, .mode = TextMode::kWrap, .width = Fill()});
}

// One figure of the statistics grid. With grow 1 and basis 0 the cells of a row share its width
// equally, however long their labels are.
void MiniStat(Ui& ui, const std::string& label, int64_t value, Color color, const std::string& help = {}) {
  const Palette& p = ui.palette();
  ui.Column({.grow = 1, .basis = 0, .padding = {10, 12, 8, 12}, .gap = 2, .background = p.SurfaceAlt, .radius = 12}, [&] {
    Node n = ui.Text(label, {.size = 12, .color = p.TextFaint, .mode = TextMode::kEllipsis, .width = Fill()});
    // The tooltip needs an area to hover over, and the label becomes one that takes no clicks.
    // Cells without a help text stay plain.
    if (!help.empty()) n.Area(label, ClickKind::kHoverOnly).Tooltip(help);
    ui.Text(std::to_string(value), {.size = 18, .bold = true, .color = color});
  });
}

// Shows the share of items that succeeded. Skipped items count on neither side: 45 uploaded and 5
// failed read as 45 of 50 handled, whatever number was skipped.
void RateCell(Ui& ui, int64_t uploaded, int64_t failed) {
  const Palette& p = ui.palette();
  const int rate = RatePercent(uploaded, failed);
  ui.Column({.width = Fixed(148), .shrink = 1, .padding = {12, 14, 10, 14}, .gap = 4, .justify = Align::kCenter,
             .background = p.SurfaceAlt, .radius = 12},
            [&] {
              ui.Text(T("条目成功率"), {.size = 12, .color = p.TextFaint});
              // Green is kept for a full 100; a rate of 99 already shows in the danger color.
              ui.Text(Sprintf("%d%%", rate), {.size = 24, .bold = true, .color = rate == 100 ? p.Success : p.Danger});
              ui.Text(Tf("上传 %d / 处理 %d", uploaded, uploaded + failed),
                      {.size = 11, .color = p.TextFaint, .mode = TextMode::kWrap, .width = Fill()});
              // The cast comes before the division: 90 / 100 in integers would give 0 and an empty
              // bar instead of 0.9.
              ui.ProgressBar(static_cast<float>(rate) / 100, false, {.width = Fill(), .height = Fixed(6)});
            });
}

// A caption line with an optional bar below it. The caller formats the value text, so counts and
// byte sizes can share this layout.
void QuotaBar(Ui& ui, const std::string& label, const std::string& value, int64_t used, int64_t total) {
  const Palette& p = ui.palette();
  ui.Column({.width = Fill(), .gap = 4}, [&] {
    ui.Row({.width = Fill()}, [&] {
      ui.Text(label, {.size = 11, .color = p.TextFaint});
      ui.Spacer();
      ui.Text(value, {.size = 11, .color = p.TextMuted});
    });
    // Without a positive total there is no fraction to draw, and a zero would be divided by; the
    // text line then stands alone.
    if (total >= 1) {
      // Divided as doubles, because large byte counts lose digits in a float. The clamp keeps the
      // bar within its track: 30 of 120 gives 0.25, while 150 of 100 gives 1.5 and is drawn as 1.
      float fraction = std::clamp(static_cast<float>(static_cast<double>(used) / static_cast<double>(total)), 0.0f, 1.0f);
      ui.ProgressBar(fraction, false, {.width = Fill(), .height = Fixed(5)});
    }
  });
}

void StatsSection(Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  const appsvc::StatsView& s = st.Stats;
  Card(ui, [&] {
    CardHead(ui, T("同步统计"), [&] {
      ui.Text(StatsSummary(s), {.size = 12, .color = p.TextFaint, .mode = TextMode::kEllipsis, .shrink = 1});
    });
    // The return leaves the card's content function, so the card keeps its head and this one
    // sentence, and the pending line further down is skipped too.
    if (s.Tasks == 0 && s.Recent.empty()) {
      ui.Text(T("还没有统计数据，完成一次同步后自动汇总。"), {.size = 12, .color = p.TextFaint});
      return;
    }
    // Stretching makes the rate cell as tall as the two rows of figures beside it.
    ui.Row({.width = Fill(), .gap = 10, .align = Align::kStretch}, [&] {
      ui.Column({.grow = 1, .basis = 0, .gap = 10}, [&] {
        ui.Row({.width = Fill(), .gap = 10}, [&] {
          MiniStat(ui, T("任务总数"), s.Tasks, p.Text);
          MiniStat(ui, T("已完成"), s.Succeeded, p.Success);
          MiniStat(ui, T("部分失败"), s.Partial, p.Danger);
          MiniStat(ui, T("全部失败"), s.Failed, p.Danger);
        });
        ui.Row({.width = Fill(), .gap = 10}, [&] {
          MiniStat(ui, T("上传成功"), s.Uploaded, p.Success,
                   T("历次同步任务累计完全成功（含标签/元数据后处理）的条目数；同一条目在重试或换目录的轮次再次成功会重复计入。"));
          MiniStat(ui, T("跳过条目"), s.Skipped, p.TextMuted);
          MiniStat(ui, T("失败条目"), s.FailedItems, p.Danger);
          MiniStat(ui, T("已停止"), s.Stopped, p.TextMuted);
        });
      });
      RateCell(ui, s.Uploaded, s.FailedItems);
    });
    // This count comes from the cloud state, not from the statistics above it.
    if (st.Cloud.PendingPostItems >= 1) {
      ui.Text(PendingPostText(st.Cloud.PendingPostItems),
              {.size = 12, .color = p.TextFaint, .mode = TextMode::kWrap, .width = Fill()});
    }
  });
}

}  // namespace

// Draws the page from the frame's snapshot, together with the model's own flags for work in
// progress. The buttons' callbacks run on a later click, so they capture the model and not the
// snapshot.
void Model::OverviewPage(Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  const bool active = IsActiveRunStatus(st.Run.Status);
  // The heading keeps its line whole: where the actions do not fit beside it, they go below.
  const std::string subtitle = T("本地 Zotero 库与云端文献的状态，一屏看完再决定是否同步。");
  ui.Row({.width = Fill(), .gap = 12, .align = Align::kCenter, .wrap = true}, [&] {
    // The subtitle's measured width is the column's minimum, which is what makes the row wrap
    // before the text is cut. The size measured has to match the 12 it is drawn with, and rounding
    // up keeps a fraction of a pixel from bringing on the ellipsis.
    ui.Column({.grow = 1, .basis = 0, .min_width = std::ceil(ui.MeasureText(subtitle, 12)), .gap = 4}, [&] {
      ui.Text(T("概览"), {.size = 22, .bold = true, .color = p.Text});
      ui.Text(subtitle, {.size = 12, .color = p.TextFaint, .mode = TextMode::kEllipsis, .width = Fill()});
    });
    ui.Row({.shrink = 0, .gap = 12, .align = Align::kCenter}, [&] {
      // A run under way hides the offer to resume, even when the snapshot still calls a list
      // resumable.
      if (st.Resumable && !active) {
        OutlineButtonSize(ui, T("继续未完成清单"), 42, 0, [this] { StartResume(); });
      }
      // Both forms of the button get the same measures, so that the swap does not shift its
      // neighbours.
      if (refreshing) {
        BusyButton(ui, T("检测中…"), 42, 120);
      } else {
        OutlineButtonSize(ui, T("重新检测"), 42, 120, [this] { RunRefresh(true); });
      }
      PrimaryButton(ui, T("立即同步"), true, [this] {
        route = std::string(route::kPrepare);
        if (!lib && !refreshing) Scan();
      });
    });
  });

  // Read once, so that the quota card and the synced card agree on whether the account is still
  // loading.
  const bool loading = AccountLoading();
  const ValueCaption quota = QuotaSummary(st.Cloud, loading);
  const ValueCaption last = LastSyncCard(st, ui.Now());
  const ToneText synced = SyncedItemsValue(st.Cloud, loading);
  // A card's content, gathered before drawing because the widths of a pair must be known before
  // its row is laid out.
  struct Stat {
    const IconPath& icon;
    std::string label, value;
    Color color;
    std::string caption, help;
  };
  // The order matters: entries 0 and 1 form the first pair, 2 and 3 the second, and a pair stays
  // together when the row wraps.
  const Stat stats[] = {
      {LibraryIcon(), T("本地条目"), CountOrDash(st.Env.Items), p.Text, LocalItemsHint(st.Env, scanning || checkingLocal, scanErr), ""},
      {SuccessIcon(), T("已同步"), synced.text, ToneColor(synced.tone, p), T("本地映射记录数"),
       T("按本地同步映射统计：条目成功入库即计入，含标签/元数据后处理尚未完成的条目；同一条目同步到多个目标目录时按目录分别计数。")},
      {QuotaIcon(), T("文献配额"), quota.value, ToneColor(quota.tone, p), quota.caption, ""},
      {HistoryIcon(), T("上次同步"), last.value, ToneColor(last.tone, p), last.caption, ""},
  };
  // Four cards side by side; where they cannot all show their values whole, two over two.
  constexpr float kStatGap = 14;
  ui.Row({.width = Fill(), .gap = kStatGap, .align = Align::kStretch, .wrap = true}, [&] {
    for (int pair = 0; pair < 2; ++pair) {
      const Stat& a = stats[2 * pair];
      const Stat& b = stats[2 * pair + 1];
      // The least width at which both cards show their values whole. Cards of 200 and 180 need 200
      // + 14 + 180 = 394; with two such pairs the line holds all four from 394 + 14 + 394 = 802
      // on, and below that the second pair wraps. A help text is passed on because it counts
      // towards a card's width.
      const float least = StatCardWidth(ui, a.label, a.value, !a.help.empty()) + kStatGap + StatCardWidth(ui, b.label, b.value, !b.help.empty());
      ui.Row({.grow = 1, .basis = 0, .min_width = least, .gap = kStatGap, .align = Align::kStretch}, [&] {
        for (const Stat* s : {&a, &b}) StatCard(ui, s->icon, s->label, s->value, s->color, s->caption, s->help);
      });
    }
  });

  StatsSection(ui, st);

  // The widths split 1.6 to 1 after the gap: of 1056, 16 go to the gap, 640 to the environment and
  // 400 to the account.
  ui.Row({.width = Fill(), .gap = 16, .align = Align::kStretch}, [&] {
    ui.Column({.grow = 1.6f, .basis = 0}, [&] { EnvCard(ui, st); });
    ui.Column({.grow = 1, .basis = 0}, [&] { CloudCard(ui, st); });
  });
}

void Model::EnvCard(Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  const appsvc::EnvState& env = st.Env;
  CardFill(ui, [&] {
    const ToneText dot = EnvStatusDot(env);
    CardHead(ui, T("Zotero 环境"), [&] { EnvDot(ui, dot.text, ToneColor(dot.tone, p)); });
    Kv(ui, T("数据目录"), EmptyDash(env.Dir));
    if (std::string source = DirSourceText(env.DirSource); !source.empty()) Kv(ui, T("目录来源"), source);
    // One flag colors both rows and brings up the hint below, so the three cannot disagree.
    const bool snapshot = ApiServiceDown(env.Channel);
    // Two columns, each as wide as its rows need; the second goes below the first where they do
    // not fit side by side.
    const std::string running = EnvRunningText(env), channel = ChannelText(env.Channel), checked = CheckedText(env.CheckedAt, ui.Now());
    // The wider of the two rows sets the column's minimum, so neither is squeezed before the
    // columns wrap.
    const float left = std::max(KvWidth(ui, T("运行状态"), running), KvWidth(ui, T("读取通道"), channel));
    ui.Row({.width = Fill(), .gap = 20, .wrap = true}, [&] {
      ui.Column({.grow = 1, .basis = 0, .min_width = left, .gap = 6}, [&] {
        Color tone = snapshot ? p.Danger : p.Text;
        KvTone(ui, T("运行状态"), running, tone);
        KvTone(ui, T("读取通道"), channel, tone);
      });
      ui.Column({.grow = 1, .basis = 0, .min_width = KvWidth(ui, T("最近检测"), checked), .gap = 6},
                [&] { Kv(ui, T("最近检测"), checked); });
    });
    if (!env.Err.empty()) Caption(ui, env.Err, p.Danger);
    if (snapshot) {
      Caption(ui, T("提示：在 Zotero 设置 → 高级 中允许本机其他应用与 Zotero 通信，可启用本地 API，读取更快且支持增量。"), p.Danger);
    }
    // Takes up the spare height when the neighbouring card is taller, which keeps the buttons at
    // the bottom edge.
    ui.Spacer();
    ui.Row({.width = Fill(), .padding = {2, 0, 0, 0}, .gap = 8, .align = Align::kCenter}, [&] {
      if (refreshing) {
        BusyButton(ui, T("检测中…"), 38, 0);
      } else {
        SoftButton(ui, T("重新检测"), [this] { RunRefresh(true); });
      }
      ui.Spacer();
      // The path is copied into the callback, which runs after this frame's references may have
      // ended.
      OutlineButton(ui, T("打开目录"), [this, dir = env.Dir] { RevealEnvDir(dir); });
      OutlineButton(ui, T("打开设置"), [this] {
        route = std::string(route::kSettings);
        LoadSettings();
      });
    });
  });
}

void Model::CloudCard(Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  const appsvc::CloudState& c = st.Cloud;
  CardFill(ui, [&] {
    CardHead(ui, T("云端账号"));
    KvRight(ui, T("账号"), AccountText(st));
    const bool loading = AccountLoading();
    KvRight(ui, T("工作空间"), WorkspaceNameText(c, loading));
    KvRight(ui, T("云端目录"), FolderCountText(c, loading));
    // The order decides what shows: no limit comes before any figures, and known figures stay
    // visible while the account is read again. The reading text appears when there is nothing to
    // show yet.
    if (c.QuotaUnlimited) {
      KvRight(ui, T("配额"), T("无限制"));
    } else if (c.QuotaKnown) {
      ui.Column({.width = Fill(), .gap = 6}, [&] {
        QuotaBar(ui, T("文献数"), Sprintf("%d / %d", c.LiteratureUsed, c.LiteratureTotal), c.LiteratureUsed, c.LiteratureTotal);
        QuotaBar(ui, T("存储空间"), BytesText(c.StorageUsed) + " / " + BytesText(c.StorageTotal), c.StorageUsed, c.StorageTotal);
      });
    } else if (loading) {
      KvRight(ui, T("配额"), ReadingText());
    } else {
      KvRight(ui, T("配额"), T("服务端未返回配额信息"));
    }
    // A failed read's sentence gives way while the account is read again.
    if (!c.QuotaErr.empty() && !loading) Caption(ui, c.QuotaErr, p.Danger);
    // Unlike the quota's error, this one stays during a new read.
    if (!c.Err.empty()) Caption(ui, c.Err, p.Danger);
  });
}

// Opens the data folder, or explains in a notice why it cannot. Each check returns with its own
// sentence, so the desktop is asked to show a folder just when the path is set and its status
// could be read.
void Model::RevealEnvDir(const std::string& dir) {
  if (dir.empty()) {
    // The sentence is handed over as a function, so the translation is looked up when it is
    // called, not here.
    svc.SetNotice(appsvc::Sentence([] { return T("尚未检测到 Zotero 数据目录，请先安装并运行一次 Zotero。"); }), true);
    return;
  }
  std::error_code ec;
  auto status = std::filesystem::status(dir, ec);
  // Has to come before the test of ec: a missing path may set the error code as well, and would
  // then be reported as a folder that cannot be accessed.
  if (status.type() == std::filesystem::file_type::not_found) {
    svc.SetNotice(appsvc::Sentence([dir] { return DirMissingHint(dir); }), true);
    return;
  }
  if (ec) {
    svc.SetNotice(appsvc::Sentence([dir, why = ec.message()] { return Tf("无法访问目录：%s（%s）", dir, why); }), true);
    return;
  }
  // Run as a task so that the frame does not wait for the desktop. It captures pointers to the
  // service and the desktop, which must outlive it, and its own copy of the path.
  tasks_.Start([svc = &svc, desktop = &desktop_, dir](std::stop_token) {
    if (auto shown = desktop->RevealFile(dir); !shown) {
      svc->SetNotice(appsvc::Sentence([dir, why = shown.error().Text()] { return Tf("无法打开目录：%s（%s）", dir, why); }), true);
    }
  });
}

}  // namespace qb::workbench
