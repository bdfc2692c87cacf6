// The preparation page and its sync bar in the window-less context, over a fake service: the
// four page states, the start button's decisions, the item and tree rows, the target picker's
// dismissal, and lists that keep their place.
#include <gtest/gtest.h>

#include "headless_driver.h"
#include "appsvc/library_rules.h"
#include "i18n/i18n.h"
#include "library_views.h"
#include "prepare_world.h"

namespace qb::workbench {
namespace {

using testing::PrepareWorld;
using testing::ViewBuilder;

// Each test here puts a preparation page over a fake service, draws it with a headless driver, and
// then works it as a user would: it finds, clicks or hovers controls by their translated labels.
// Results are read back from three places: the page's model `w->m`, what the fake service `w->svc`
// recorded, and the queue `w->tasks`. Queued work runs only when a test calls `RunAll`, so a test
// can look at the page between a click and its effect. Changes written straight into the model
// show on the page only after another `d.Frame()`.
class Prepare : public ::testing::Test {
 protected:
  // The language is shared by the whole process and labels are looked up in it, so each test sets
  // it anew in case an earlier one left English behind.
  void SetUp() override { i18n::SetLanguage(i18n::kZhCN); }

  // A world drawn by a driver.
  void Start(LibraryPtr lib) {
    // The page callback captures `this` and reads `w` when it draws, so a second `Start` in the
    // same test swaps in a fresh world while the driver stays the same.
    w = std::make_unique<PrepareWorld>(std::move(lib));
    d.SetPage([this](kit::Ui& ui) { w->Draw(ui); });
    d.Frame(2);
  }
  // Finds an item's position by its key, since `ToggleItem` takes an index. A key that is not in
  // the library gives -1, and callers pass the result on unchecked, so use only keys the library
  // has.
  int Index(const std::string& key) {
    for (size_t i = 0; i < w->m.lib->Items.size(); ++i) {
      if (w->m.lib->Items[i].Key == key) return static_cast<int>(i);
    }
    return -1;
  }

  testing::HeadlessDriver d;
  // Null until `Start` or the test itself fills it. It is declared after the driver and so
  // destroyed first; no frame may be drawn by then, because the callback dereferences it.
  std::unique_ptr<PrepareWorld> w;
};

// The cases fix the precedence: a scan beats a view, a refresh counts as scanning only while there
// is no view, and an error beats an older view.
TEST_F(Prepare, ThePageShowsScanningFailureEmptyOrTheLibraryInThatOrder) {
  Start(testing::ResearcherLibrary());
  struct Case {
    const char* name;
    bool scanning, refreshing, has_lib;
    std::string scan_err;
    std::string shows;
  } cases[] = {
      {"a rescan hides the library", true, false, true, "", "正在扫描本地库…"},
      {"a refresh before the first view", false, true, false, "", "正在扫描本地库…"},
      {"a refresh with a view shows it", false, true, true, "", "同步范围"},
      {"a failed rescan hides the older view", false, false, true, "Zotero 数据库被锁定", "扫描失败"},
      {"no view yet", false, false, false, "", "先扫描本地库"},
      {"the library", false, false, true, "", "同步范围"},
  };
  // Kept here because the cases without a view null the model's pointer, and later cases need the
  // same view put back.
  LibraryPtr lib = w->m.lib;
  for (const auto& c : cases) {
    w->m.scanning = c.scanning;
    w->m.refreshing = c.refreshing;
    w->m.lib = c.has_lib ? lib : nullptr;
    w->m.scanErr = c.scan_err;
    d.Frame();
    EXPECT_TRUE(d.Shows(i18n::T(c.shows))) << c.name;
    // Showing the right state is not enough, as two could be drawn together; the other three texts
    // must be absent as well.
    for (const char* other : {"正在扫描本地库…", "扫描失败", "先扫描本地库", "同步范围"}) {
      if (c.shows != other) {
        EXPECT_FALSE(d.Shows(i18n::T(other))) << c.name << ": " << other;
      }
    }
  }
  // The last case left neither an error nor a refresh, so taking the view away is enough to reach
  // the empty state and its scan button.
  w->m.scanning = false;
  w->m.lib = nullptr;
  d.Frame();
  ASSERT_TRUE(d.Click(i18n::T("开始扫描")));
  EXPECT_TRUE(w->m.scanning);
  // The click sets the flag and queues one task. The task is not run here, so the flag does not
  // depend on its result.
  EXPECT_EQ(w->tasks.Pending(), 1u);
}

// A click ends in one of four ways: nothing on a disabled button, a start error, the confirmation
// for a full sync, or a start that reaches the service and moves the route to "run".
TEST_F(Prepare, TheStartButtonRefusesStartsOrAsksFirst) {
  struct Case {
    const char* name;
    bool scope, run_active;
    // 0 stands for the workspace root, which may start without loaded folders; 13 is a real folder
    // and is refused until they are loaded.
    int64_t target;
    bool target_loaded;
    // Index of the mode: 0 is incremental, 1 is full.
    int mode;
    bool enabled;
    std::string error;  // the start error afterwards
    bool confirm;       // the full-sync confirmation opened
    bool started;
  } cases[] = {
      {"nothing chosen", false, false, 13, true, 0, false, "", false, false},
      {"a run is active", true, true, 13, true, 0, false, "", false, false},
      {"the target's folders are not loaded", true, false, 13, false, 0, true,
       "云端目录尚未读取成功，请在上方「选择目录」里刷新后重试。", false, false},
      {"the root needs no folders", true, false, 0, false, 0, true, "", false, true},
      {"full asks first", true, false, 13, true, 1, true, "", true, false},
      {"incremental starts", true, false, 13, true, 0, true, "", false, true},
  };
  for (const auto& c : cases) {
    Start(testing::ResearcherLibrary());
    // A fresh world has items chosen already, so only the case with nothing chosen has to clear
    // them.
    if (!c.scope) w->m.scope.SetAllCollections(w->m.lib, false);
    if (c.run_active) w->svc.state.Run.Status = "scanning";
    w->m.target.id = c.target;
    w->m.target.loaded = c.target_loaded;
    w->m.modeIdx = c.mode;
    d.Frame();
    auto start = d.Find(i18n::T("开始同步"));
    ASSERT_TRUE(start) << c.name;
    EXPECT_EQ(start->enabled, c.enabled) << c.name;
    // The click's result is not asserted, because in the first two cases the button is disabled
    // and the click must simply have no effect.
    d.Click(i18n::T("开始同步"));
    w->tasks.RunAll();  // the service's start runs in the background
    d.Frame();
    EXPECT_EQ(w->m.startErr, c.error.empty() ? "" : i18n::T(c.error)) << c.name;
    EXPECT_EQ(w->m.confirmFull, c.confirm) << c.name;
    EXPECT_EQ(w->svc.started.size(), c.started ? 1u : 0u) << c.name;
    EXPECT_EQ(w->m.route, c.started ? "run" : "prepare") << c.name;
  }
}

TEST_F(Prepare, AStartCarriesTheChoiceTheModeAndTheTarget) {
  Start(testing::ResearcherLibrary());
  w->m.target.id = 13;
  w->m.scope.SetAllCollections(w->m.lib, false);
  // Ticking CH2 also ticks KG below it, so the request names both collections. I15 is picked on
  // its own and travels in `IncludeItems` instead.
  w->m.scope.SetCollection(w->m.lib, "CH2", true);
  w->m.scope.ToggleItem(w->m.lib, Index("I15"));
  d.Frame();
  ASSERT_TRUE(d.Click(i18n::T("开始同步")));
  EXPECT_EQ(w->m.route, "prepare") << "until the service has accepted";
  d.Frame();
  EXPECT_FALSE(d.Find(i18n::T("开始同步"))->enabled) << "one start at a time";
  // This goes past the disabled button while the first start is still queued. The single entry in
  // `started` below shows that the model itself drops the second call.
  w->m.StartSync(false);
  w->tasks.RunAll();
  d.Frame();
  EXPECT_EQ(w->m.route, "run");
  ASSERT_EQ(w->svc.started.size(), 1u);
  appsvc::SyncOptions want;
  want.Mode = "incremental";
  want.Collections = std::map<std::string, bool>{{"CH2", true}, {"KG", true}};
  want.IncludeItems = {"I15"};
  want.IncludeAttachments = true;
  want.TargetFolderID = 13;
  want.TargetFolderLabel = "课题组资料 / 2024 组会 / 第三章 研究方法";
  want.SelectedCount = 5;  // I01, I02, I04 and I13 filed in 第二章 or 知识图谱 below it, and I15
  // These two fields are also part of the whole comparison below; checking them first makes a
  // mismatch in the choice easy to tell from one elsewhere.
  EXPECT_EQ(w->svc.started[0].Collections, want.Collections);
  EXPECT_EQ(w->svc.started[0].IncludeItems, want.IncludeItems);
  EXPECT_EQ(w->svc.started[0], want);

  // The confirmed full sync forces the mode; with a target whose folders are not loaded it is
  // refused with the sentence without "上方".
  w->m.route = "prepare";
  // The mode index still says incremental, so "full" in the second request can come only from the
  // argument.
  w->m.StartSync(true);
  w->tasks.RunAll();
  d.Frame();
  ASSERT_EQ(w->svc.started.size(), 2u);
  EXPECT_EQ(w->svc.started[1].Mode, "full");
  w->m.target.loaded = false;
  // The refusal happens within the call: the error is there without running a task or drawing a
  // frame.
  w->m.StartSync(true);
  EXPECT_EQ(w->svc.started.size(), 2u);
  EXPECT_EQ(w->m.startErr, i18n::T("云端目录尚未读取成功，请在「选择目录」里刷新后重试。"));
}

TEST_F(Prepare, ARefusedStartShowsTheServicesSentenceUntilRetry) {
  Start(testing::ResearcherLibrary());
  w->svc.start_error = Error(i18n::T("已有同步任务正在运行"));
  d.Click(i18n::T("开始同步"));
  w->tasks.RunAll();
  d.Frame();
  EXPECT_EQ(w->m.route, "prepare");
  d.Frame();
  EXPECT_TRUE(d.Shows(i18n::T("已有同步任务正在运行")));
  // The fake would still refuse, and no task is run after this click, so the check is that
  // retrying clears the old sentence at once.
  ASSERT_TRUE(d.Click(i18n::T("重试")));
  EXPECT_TRUE(w->m.startErr.empty());
  d.Frame();
  EXPECT_FALSE(d.Shows(i18n::T("已有同步任务正在运行")));
}

TEST_F(Prepare, ItemRowsToggleOnceAndItemsThatCannotBeChosenSayWhy) {
  Start(testing::ResearcherLibrary());
  // The count goes before, before - 1, before, before - 1 over the three clicks. If the checkbox
  // and its row both took one click, it would toggle twice and the count would not move.
  const int64_t before = w->m.scope.selCount;
  ASSERT_TRUE(d.Click(i18n::T("选择 ") + "基于知识图谱的文献推荐方法研究"));
  EXPECT_EQ(w->m.scope.selCount, before - 1);
  ASSERT_TRUE(d.Click("基于知识图谱的文献推荐方法研究")) << "the title cell";
  EXPECT_EQ(w->m.scope.selCount, before) << "one click, one toggle";
  ASSERT_TRUE(d.Click("王小明、李华")) << "the creators cell";
  EXPECT_EQ(w->m.scope.selCount, before - 1);

  const std::string xlsx = i18n::T("选择 ") + "实验数据汇总表";
  auto row = d.Find(xlsx);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->clickable);
  d.Click(xlsx);
  // No entry at all is expected, not an entry set to false: the click must leave no trace in the
  // choice.
  EXPECT_FALSE(w->m.scope.itemChoice.contains("I10"));
  d.Hover(xlsx);
  EXPECT_TRUE(testing::ShowsTooltip(d.registry(), i18n::Tf("附件类型 %s 不支持同步", "xlsx")));
}

TEST_F(Prepare, ACollectionOfItemsThatCannotBeSyncedTicksWithoutChangingTheCount) {
  Start(testing::ResearcherLibrary());
  const std::string label = "课题组共享 · 2024 年度组会报告与讨论材料汇编";
  // Cleared first so that the click below ticks the collection instead of unticking it; the count
  // is taken after that.
  w->m.scope.SetCollection(w->m.lib, "GROUP", false);
  const int64_t before = w->m.scope.selCount;
  d.Frame();
  ASSERT_TRUE(d.Click(i18n::T("勾选 ") + label));
  EXPECT_TRUE(w->m.scope.selected["GROUP"]);
  EXPECT_EQ(w->m.scope.selCount, before);
  d.Hover(i18n::T("浏览 ") + label);
  EXPECT_TRUE(testing::ShowsTooltip(d.registry(), label)) << "a label wider than its room";
}

TEST_F(Prepare, DeepTreeRowsStopIndentingAtDepthFive) {
  ViewBuilder b;
  std::string parent;
  // Builds a single chain, D0 to D7, each the parent of the next, with one item in the deepest.
  for (int depth = 0; depth <= 7; ++depth) {
    std::string key = "D" + std::to_string(depth);
    b.Collection(key, "第" + std::to_string(depth) + "层", parent);
    parent = key;
  }
  b.Item("I", "Deep item", {"D7"});
  Start(b.Build());
  for (int depth = 0; depth < 7; ++depth) w->m.scope.collOpen["D" + std::to_string(depth)] = true;
  // `collOpen` was written directly, so the generation is raised by hand to mark the tree as
  // changed before the next frame.
  w->m.scope.collGen++;
  d.Frame();
  // A row that is not found gives -1. Were all rows missing, the first check below would see a
  // difference of 0, not 80, and fail.
  auto box = [&](int depth) {
    auto c = d.Find(i18n::T("勾选 ") + "第" + std::to_string(depth) + "层");
    return c ? c->box.x : -1.0f;
  };
  // Depth 5 lies 5 × 16 = 80 to the right of depth 0. Without the limit, depths 6 and 7 would lie
  // at 96 and 112.
  EXPECT_FLOAT_EQ(box(5) - box(0), 80) << "16 a level, left padding 84 in all";
  EXPECT_FLOAT_EQ(box(6), box(5));
  EXPECT_FLOAT_EQ(box(7), box(5)) << "the deepest has no caret but a blank box as wide";
  d.Hover(i18n::T("浏览 ") + "第7层");
  EXPECT_TRUE(testing::ShowsTooltip(d.registry(), "第7层")) << "at depth 5 and deeper a label has 24 of room";
  // This label is as long as the one at depth 7 but has the room at depth 0, so the tooltip
  // depends on the cut and not on the text.
  d.Hover(i18n::T("浏览 ") + "第0层");
  EXPECT_FALSE(testing::ShowsTooltip(d.registry(), "第0层"));
}

TEST_F(Prepare, ASearchWithoutMatchesShowsTheEmptyState) {
  Start(testing::ResearcherLibrary());
  w->m.scope.itemQuery = "量子引力";
  d.Frame();
  EXPECT_TRUE(d.Shows(i18n::T("这里没有匹配的文献")));
  // The title has "triage" in lower case, so this also shows that the search ignores case.
  w->m.scope.itemQuery = "TRIAGE";
  d.Frame();
  EXPECT_FALSE(d.Shows(i18n::T("这里没有匹配的文献")));
  EXPECT_TRUE(d.Find(i18n::T("选择 ") + "Deep learning for literature triage"));
}

TEST_F(Prepare, DismissingTheTargetPickerKeepsTheTarget) {
  Start(testing::ResearcherLibrary());
  w->m.target.id = 13;
  ASSERT_TRUE(d.Click(i18n::T("选择目录")));
  ASSERT_TRUE(w->m.target.pickerOpen);
  d.Frame(2);  // the dialog settles
  EXPECT_FALSE(d.Find(i18n::T("展开 ") + i18n::T("工作空间根目录"))) << "the root never has a caret";
  ASSERT_TRUE(d.Click(i18n::T("目标目录 ") + "文献库"));
  // A click in the picker changes only `pendingID`. `id` follows on confirming, while Escape and
  // cancel leave it at 13.
  EXPECT_EQ(w->m.target.pendingID, 21);
  d.Press(platform::Key::kEscape);
  EXPECT_FALSE(w->m.target.pickerOpen);
  EXPECT_EQ(w->m.target.id, 13);
  d.Click(i18n::T("选择目录"));
  d.Frame(2);
  EXPECT_EQ(w->m.target.pendingID, 13) << "reopening picks the current target again";
  d.Click(i18n::T("目标目录 ") + "文献库");
  d.Click(i18n::T("取消"));
  EXPECT_FALSE(w->m.target.pickerOpen);
  EXPECT_EQ(w->m.target.id, 13);
  d.Click(i18n::T("选择目录"));
  d.Frame(2);
  d.Click(i18n::T("目标目录 ") + "文献库");
  d.Click(i18n::T("确定"));
  EXPECT_EQ(w->m.target.id, 21);
  // Confirming also hands the new target to the service, with no queued task run in between.
  EXPECT_EQ(w->svc.saved_target, 21);
}

TEST_F(Prepare, ListsKeepTheirPlaceAcrossChanges) {
  Start(testing::LargeLibrary(2000, 40));
  w->m.itemsList.scroll_to_row = 900;
  d.Frame(2);
  const float scrolled = w->m.itemsList.scroll_y;
  // With rows 38 high, row 900 starts at 34200. The bound of 30400 leaves slack for where in the
  // view the row comes to rest.
  EXPECT_GT(scrolled, 800 * 38.0f);
  ASSERT_TRUE(d.Click(i18n::T("勾选 ") + "集合 1 · Collection 1"));
  d.Frame();
  EXPECT_FLOAT_EQ(w->m.itemsList.scroll_y, scrolled) << "a tick keeps the item list where it was";
}


TEST_F(Prepare, AtTheLeastSizeInEnglishEverythingStaysInsideItsPane) {
  i18n::SetLanguage(i18n::kEnUS);
  // A copy, so that the channel can be changed without touching the library it came from.
  auto view = std::make_shared<appsvc::LibraryView>(*testing::ResearcherLibrary());
  view->Channel = "snapshot";  // the longest chip beside the link
  w = std::make_unique<PrepareWorld>(view);
  w->m.langIdx = w->m.appliedLang = 1;
  // Takes the place of the fixture's driver, which has its own size and is not used in this test.
  testing::HeadlessDriver least{960, 640};
  least.SetPage([this](kit::Ui& ui) { w->Draw(ui); });
  least.Frame(2);
  // All offenders are joined into one string, so a failure names every one of them at once.
  std::string misplaced;
  for (const std::string& o : least.ui().Overflows()) misplaced += o + "\n";
  for (const std::string& o : least.registry().OutsidePanes()) misplaced += o + "\n";
  EXPECT_EQ(misplaced, "");
  ASSERT_TRUE(least.Find(i18n::T("重新扫描")));
  // Beside the year and the type, the titles keep room for their start.
  for (const auto& [key, least_width] : {std::pair{"标题", 80}, std::pair{"作者", 0}}) {
    auto heading = least.registry().FindText(i18n::T(key));
    ASSERT_TRUE(heading) << key;
    EXPECT_FALSE(heading->cut) << key;
    // For the authors the bound is 0, so what counts there is that the heading is found and not
    // cut.
    EXPECT_GE(heading->box.w, least_width) << key;
  }
  i18n::SetLanguage(i18n::kZhCN);
}

// At the window's least size, in either language, the item table shows every column: no value
// waits beyond a sideways scroll, each year shows whole and each type shows, and the
// collection pane keeps its width.
TEST(PrepareLeastSize, TheTableShowsEveryColumnInEitherLanguage) {
  // The world and the driver are built anew for each language, so no layout from the first pass
  // can carry over into the second.
  for (std::string_view lang : {i18n::kZhCN, i18n::kEnUS}) {
    SCOPED_TRACE(std::string(lang));
    i18n::SetLanguage(lang);
    auto view = std::make_shared<appsvc::LibraryView>(*testing::ResearcherLibrary());
    view->Channel = "snapshot";  // the longer chip
    PrepareWorld w(view);
    w.m.langIdx = w.m.appliedLang = lang == i18n::kZhCN ? 0 : 1;
    testing::HeadlessDriver d(960, 640);
    d.SetPage([&](kit::Ui& ui) { w.Draw(ui); });
    d.Frame(3);
    const kit::Registry& r = d.registry();
    EXPECT_EQ(r.CutColumns(), std::vector<std::string>{});
    for (const char* heading : {"标题", "作者", "年份", "文献类型"}) {
      auto shown = r.FindText(i18n::T(heading));
      EXPECT_TRUE(shown && shown->Whole()) << heading;
    }
    int rows = 0;
    for (const auto& item : view->Items) {
      auto row = r.FindControl(i18n::T("选择 ") + item.Title);
      // Rows scrolled out or clipped by more than half a pixel are skipped, since their texts may
      // rightly be cut.
      if (!row || row->box.h < row->full.h - 0.5f) continue;  // not wholly in view
      ++rows;
      bool year = false, type = false;
      const std::string type_text = appsvc::FolioTypeText(item.TypeCode, item.TypeFallback);
      // Texts are matched to a row by height: one belongs to it if its drawn centre lies between
      // the row's top and bottom.
      for (const auto& t : r.texts()) {
        if (t.drawn.Center().y < row->full.y || t.drawn.Center().y > row->full.Bottom()) continue;
        // The year must be drawn whole, while the type only has to appear and may be clipped.
        year |= t.text == item.Year && t.Whole();
        type |= t.text == type_text;
      }
      EXPECT_TRUE(year || item.Year.empty()) << item.Title;
      EXPECT_TRUE(type || type_text.empty()) << item.Title;
    }
    // Skipped rows check nothing, so at least four must have been wholly in view for the loop to
    // prove anything.
    EXPECT_GT(rows, 3);
    auto search = r.FindControl(i18n::T("搜索集合"));
    ASSERT_TRUE(search.has_value());
    // 240 less 16 on either side is 208, with half a pixel allowed for rounding; a wider search
    // box means the pane has grown.
    EXPECT_LE(search->box.w, 240 - 2 * 16 + 0.5f) << "the collection pane widened";
  }
  i18n::SetLanguage(i18n::kZhCN);
}

}  // namespace
}  // namespace qb::workbench
