// The widget kit driven in the window-less context with the real fonts: clicks held as a hand
// holds them on every kind of control, dialogs, menus, fields, lists, tooltips, the frames a
// page asks for, and the glyph atlas.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "headless_driver.h"
#include "i18n/i18n.h"
#include "workbench/kit/avatar.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/controls.h"
#include "workbench/kit/icons.h"
#include "workbench/kit/segmented.h"
#include "workbench/kit/text_rows.h"

namespace qb::workbench::kit {
namespace {

using testing::HeadlessDriver;

// Gives each test a fresh driver and the Chinese texts that the labels below are written in. A
// test installs a page function with SetPage, runs frames, finds controls by label and then looks
// at the variables the page captured by reference. Changing such a variable shows once another
// frame has declared the page again. The driver outlives those locals, so no frame may run in
// TearDown.
class Widgets : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetLanguage(i18n::kZhCN); }
  void TearDown() override { i18n::SetLanguage(i18n::kZhCN); }
  HeadlessDriver d;
};

TEST_F(Widgets, ADisabledButtonIgnoresClicks) {
  bool enabled = false;
  int started = 0;
  d.SetPage([&](Ui& ui) {
    ui.Column({.padding = Edges::All(20)}, [&] { PrimaryButton(ui, "开始同步", enabled, [&] { ++started; }); });
  });
  d.Frame();
  auto button = d.Find("开始同步");
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->enabled);
  EXPECT_EQ(button->box.w, 120);
  EXPECT_EQ(button->box.h, 42);
  // Click reports whether it found the control, not whether the control answered: it gives true
  // for this disabled button and false for the unknown label at the end.
  ASSERT_TRUE(d.Click("开始同步"));
  EXPECT_EQ(started, 0);
  enabled = true;
  // The page reads `enabled` while it is declared, so the button stays disabled until this frame
  // has run.
  d.Frame();
  ASSERT_TRUE(d.Click("开始同步"));
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(d.Click("no such button"));
}

// What the pages of the table below keep between frames, and how often a click was answered.
struct Bench {
  int answered = 0;
  int segment = 0, lang = 0, select = 0;
  // The menu starts open so that its item can be the first thing clicked.
  bool menu_open = true, checked = false, shown = false;
  std::string password;
  ListState list;
};

// One kind of control of the kit on a small page, and how a hand uses it: a click on `label`
// (then on `then`, an entry of what the first click opened), or a drag of the list's scroll bar.
struct ControlKind {
  const char* name;
  std::function<void(Ui&, Bench&)> page;
  // An empty `then` means that a single click is the whole gesture.
  std::string label, then;
  bool drag_scroll_bar = false;
};

std::vector<ControlKind> EveryControlKind() {
  // Makes a callback that counts into the given bench. The page functions capture `answer` by
  // copy, because they are kept in the returned vector and run after this function's locals are
  // gone; the bench must outlive the frames that use the callback.
  auto answer = [](Bench& b) { return [&b] { ++b.answered; }; };
  return {
      {"a sidebar entry", [=](Ui& ui, Bench& b) { NavItem(ui, SyncIcon(), "同步", false, answer(b)); }, "同步"},
      {"a segmented pill",
       [=](Ui& ui, Bench& b) { Segmented(ui, &b.segment, {"增量同步", "全量同步"}, answer(b)); }, "全量同步"},
      {"a language pill",
       [=](Ui& ui, Bench& b) {
         ui.Column({.width = Fixed(160)}, [&] { LanguageSwitch(ui, &b.lang, answer(b)); });
       },
       "EN"},
      {"a primary button", [=](Ui& ui, Bench& b) { PrimaryButton(ui, "开始同步", true, answer(b)); }, "开始同步"},
      {"an outline button", [=](Ui& ui, Bench& b) { OutlineButton(ui, "重新检测", answer(b)); }, "重新检测"},
      {"a toolkit button",
       [=](Ui& ui, Bench& b) { Button(ui, "关闭", ButtonLook::kGhost, ButtonSize::kExtraSmall, answer(b)); }, "关闭"},
      {"a soft button", [=](Ui& ui, Bench& b) { SoftButton(ui, "重新检测环境", answer(b)); }, "重新检测环境"},
      {"a back button", [=](Ui& ui, Bench& b) { BackButton(ui, "返回列表", answer(b)); }, "返回列表"},
      {"a link", [=](Ui& ui, Bench& b) { LinkButton(ui, "打开日志目录", answer(b)); }, "打开日志目录"},
      {"a caret", [=](Ui& ui, Bench& b) { CaretToggle(ui, false, "展开 博士论文", answer(b)); }, "展开 博士论文"},
      {"a check mark", [=](Ui& ui, Bench& b) { CheckMarkState(ui, false, false).OnClick("勾选 Methods", answer(b)); },
       "勾选 Methods"},
      {"a toolkit check box", [](Ui& ui, Bench& b) { ui.CheckBox("包含未分类条目", &b.checked); }, "包含未分类条目"},
      {"a row of a list",
       [=](Ui& ui, Bench& b) {
         ui.List(b.list, "条目清单", 40, 38, {.width = Fill(), .height = Fixed(300)}, [&, row_answer = answer(b)](int row) {
           ui.Row({.width = Fill(), .height = Fill(), .gap = 8, .align = Align::kCenter}, [&] {
             CheckMarkState(ui, false, false);
             ui.Text("条目 " + std::to_string(row));
           }).OnClick("选择 条目 " + std::to_string(row), row_answer);
         });
       },
       "选择 条目 3"},
      {"an item of a menu",
       [=](Ui& ui, Bench& b) {
         // Pushes the anchor to the bottom of the column, which leaves room for the menu, as it
         // opens above its anchor.
         ui.Spacer();
         Node anchor = ui.Row({.width = Fixed(180), .height = Fixed(56)}, [&] { ui.Text("alice@example.org"); });
         ui.Menu(anchor, "account", &b.menu_open, 196, [&] {
           ui.Row({.width = Fill(), .height = Fixed(32), .padding = {0, 12, 0, 12}, .align = Align::kCenter}, [&] {
               ui.Text("切换工作空间");
             }).OnClick("切换工作空间", [&b] {
             ++b.answered;
             b.menu_open = false;
           });
         });
       },
       "切换工作空间"},
      {"a select and its entry",
       [=](Ui& ui, Bench& b) {
         ui.Select("界面语言", &b.select, {"简体中文", "English"}, {.width = Fixed(200), .height = Fixed(34)}, answer(b));
       },
       "界面语言", "English"},
      {"the action icon of a field",
       [](Ui& ui, Bench& b) {
         // The icon is found by its tip, so the label to click is the tip shown while the password
         // is hidden. The click flips `shown`, and the next frame declares the icon under the
         // other tip.
         ui.TextField({.label = "密码", .value = &b.password, .password = !b.shown, .action_icon = &EyeIcon(),
                       .action_tip = b.shown ? "隐藏密码" : "显示密码", .on_action = [&b] { b.shown = !b.shown; }},
                      {.width = Fixed(320), .height = Fixed(44)});
       },
       "显示密码"},
      {"the scroll bar of a list",
       [](Ui& ui, Bench& b) {
         ui.List(b.list, "条目清单", 20000, 38, {.width = Fill(), .height = Fixed(380)},
                 [&](int row) { ui.Text("条目 " + std::to_string(row)); });
       },
       "条目清单", "", true},
  };
}

// Whether the page answered the hand as it should.
bool Answered(const ControlKind& kind, const Bench& b) {
  // 20000 rows of 38 make 760000 pixels of content, and the drag ends halfway down the bar. The
  // bound of 30 percent, 228000, is well short of halfway, so the thumb's own size and the grip
  // point do not decide the result.
  if (kind.drag_scroll_bar) return b.list.scroll_y > 20000 * 38 * 0.3;
  // These two controls change a flag instead of calling `answer`, and are recognised by label. A
  // label changed in the table must be changed here too, or the kind falls through to the count
  // below.
  if (kind.label == "包含未分类条目") return b.checked;
  if (kind.label == "显示密码") return b.shown;
  // Exactly one: a control that answers both the press and the release, or repeats while held,
  // fails as surely as one that does not answer.
  return b.answered == 1;
}

TEST(WidgetClicks, EveryKindOfControlAnswersAPressHeldAsLongAsAHandHoldsIt) {
  i18n::SetLanguage(i18n::kZhCN);
  // Each hold time runs the whole table, and each kind gets its own driver and bench, so no focus,
  // open popup or scroll offset carries over into the next.
  for (auto hold : {std::chrono::milliseconds(150), std::chrono::milliseconds(400)}) {
    for (const ControlKind& kind : EveryControlKind()) {
      SCOPED_TRACE(std::string(kind.name) + ", held " + std::to_string(hold.count()) + " ms");
      HeadlessDriver d;
      Bench b;
      d.SetPage([&](Ui& ui) {
        ui.Column({.width = Fill(), .height = Fill(), .padding = Edges::All(20), .gap = 10}, [&] { kind.page(ui, b); });
      });
      // A menu is hidden in its first frame, so the open one in the table needs more than one
      // frame before its item can be found.
      d.Frame(3);
      auto control = d.Find(kind.label);
      ASSERT_TRUE(control);
      if (kind.drag_scroll_bar) {
        // The thumb sits at the top of the bar along the list's right edge.
        const Rect& r = control->box;
        // Grips the thumb 4 pixels in from the right edge and 4 below the top, then pulls it
        // straight down to half the list's height.
        d.DragBetween({r.x + r.w - 4, r.y + 4}, {r.x + r.w - 4, r.y + r.h / 2});
      } else {
        ASSERT_TRUE(d.Click(kind.label, 0, hold));
        if (!kind.then.empty()) {
          ASSERT_TRUE(d.Click(kind.then, 0, hold)) << "what the first click opened";
        }
      }
      EXPECT_TRUE(Answered(kind, b));
    }
  }
}

// An open drop-down shows every option whole, its first and its last clear of the list's
// border, whatever the height of the box it opens from.
TEST_F(Widgets, AnOpenDropDownShowsEveryOptionWhole) {
  const struct {
    float height;
    std::vector<std::string> options;
  } cases[] = {
      {34, {"简体中文", "English"}},
      {34, {"全部类型", "增量同步", "全量同步"}},
      {42, {"All statuses", "Completed", "Partially failed", "All failed", "Cancelled", "Interrupted", "Session expired"}},
      {24, {"今天", "最近 7 天"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.back());
    HeadlessDriver hd;
    int chosen = 0;
    hd.SetPage([&](Ui& ui) {
      ui.Column({.padding = Edges::All(20)}, [&] {
        ui.Select("筛选", &chosen, c.options, {.width = Fixed(160), .height = Fixed(c.height)}, {});
      });
    });
    hd.Frame(2);
    ASSERT_TRUE(hd.Click("筛选"));
    // The list that the click opened needs a hidden frame for sizing before its options can be
    // checked.
    hd.Frame(2);
    for (const std::string& option : c.options) {
      auto shown = hd.registry().FindText(option);
      ASSERT_TRUE(shown.has_value()) << option;
      // Layer 1 is where popups are drawn. The closed box can show the chosen option's words too,
      // and this check makes sure that the text found is the entry of the open list.
      EXPECT_EQ(shown->layer, 1) << option;
      EXPECT_TRUE(shown->Whole()) << option << " is cut by the list's edge";
    }
    EXPECT_EQ(hd.registry().OutsidePanes(), std::vector<std::string>{});
  }
}

// The confirmations of a page: bound to flags, declared in order, one shown at a time.
struct Confirmations {
  // Each flag is both the request to show a dialog and its open state: a test sets it, and a
  // button or a dismissal clears it. The dialogs and their callbacks keep pointers to these
  // members, so the object has to stay in place while frames run.
  bool first = false, second = false;
  int confirmed_first = 0, confirmed_second = 0;

  void Declare(Ui& ui) {
    ui.Modal({.id = "first", .title = "开始全量同步？", .open = &first}, [&] { Body(ui, &first, "继续全量同步", &confirmed_first); });
    // The title differs from the commit button's label only by its question mark. Tests look for
    // the title to tell whether the dialog shows, and click the label without the mark to confirm.
    ui.Modal({.id = "second", .title = "退出登录？", .open = &second}, [&] { Body(ui, &second, "退出登录", &confirmed_second); });
  }
  static void Body(Ui& ui, bool* flag, const char* commit, int* count) {
    ui.Column({.width = Fill(), .padding = Edges::All(20), .gap = 16}, [&] {
      ui.Text("已经完成的条目不会回滚。", {.mode = TextMode::kWrap, .width = Fill()});
      ui.Row({.width = Fill(), .gap = 8, .justify = Align::kEnd}, [&] {
        // The button that backs out takes the default focus, not the one that commits. It clears
        // the flag and leaves the count alone, so a count above 0 means a real confirmation.
        Button(ui, "返回", ButtonLook::kOutline, ButtonSize::kDefault, [flag] { *flag = false; }).DefaultFocus();
        Button(ui, commit, ButtonLook::kPrimary, ButtonSize::kDefault, [flag, count] {
          *flag = false;
          ++*count;
        });
      });
    });
  }
};

TEST_F(Widgets, OneDialogAtATimeInOrder) {
  Confirmations c;
  // Both are requested at once. The first declared wins, and the second keeps its flag and waits
  // until the first one's flag is cleared.
  c.first = c.second = true;
  d.SetPage([&](Ui& ui) { c.Declare(ui); });
  d.Frame(3);
  EXPECT_TRUE(d.Shows("开始全量同步？"));
  EXPECT_FALSE(d.Shows("退出登录？"));
  ASSERT_TRUE(d.Click("继续全量同步"));
  EXPECT_EQ(c.confirmed_first, 1);
  EXPECT_FALSE(c.first);
  d.Frame(2);
  EXPECT_FALSE(d.Shows("开始全量同步？"));
  EXPECT_TRUE(d.Shows("退出登录？"));
  // The click that confirmed the first dialog must not carry through to the one that takes its
  // place.
  EXPECT_EQ(c.confirmed_second, 0);
}

TEST_F(Widgets, DismissingADialogDoesNothingElse) {
  Confirmations c;
  c.second = true;
  int behind = 0;
  d.SetPage([&](Ui& ui) {
    ui.Column({.padding = Edges::All(20)}, [&] { OutlineButton(ui, "刷新", [&] { ++behind; }); });
    c.Declare(ui);
  });
  d.Frame(3);
  ASSERT_TRUE(d.Shows("退出登录？"));
  // The dialog is modal: what lies behind it does not react.
  ASSERT_TRUE(d.Click("刷新"));
  EXPECT_EQ(behind, 0);
  // Escape clears the flag through the pointer given to Modal. None of the dialog's buttons runs,
  // so the confirmation count stays 0.
  d.Press(platform::Key::kEscape);
  EXPECT_FALSE(c.second);
  EXPECT_EQ(c.confirmed_second, 0);
  d.Frame(2);
  EXPECT_FALSE(d.Shows("退出登录？"));
  // The same click now counts, which shows that it was the dialog, not a wrong position or label,
  // that kept `behind` at 0 before.
  ASSERT_TRUE(d.Click("刷新"));
  EXPECT_EQ(behind, 1);
}

TEST_F(Widgets, ADialogStaysOpenAcrossPageChanges) {
  Confirmations c;
  c.second = true;
  bool signed_in = true;
  d.SetPage([&](Ui& ui) {
    // The page's content changes with `signed_in` while the dialog is declared after it in both
    // states, so its identity does not depend on the page it was opened from.
    ui.Text(signed_in ? "概览" : "登录");
    c.Declare(ui);
  });
  d.Frame(2);
  signed_in = false;
  d.Frame(2);
  EXPECT_TRUE(d.Shows("登录"));
  EXPECT_TRUE(d.Shows("退出登录？"));
  ASSERT_TRUE(d.Click("退出登录"));
  EXPECT_EQ(c.confirmed_second, 1);
}

TEST_F(Widgets, MenusCloseWhenAnItemIsChosenOrOnAClickOutside) {
  bool open = false;
  int chosen = 0;
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fill(), .height = Fill(), .padding = Edges::All(20)}, [&] {
      ui.Spacer();
      Node anchor = ui.Row({.width = Fixed(180), .height = Fixed(56)}, [&] { ui.Text("alice@example.org"); });
      // Toggles the same flag that Menu holds. The item's callback clears that flag itself,
      // whereas on a click outside no callback of the page runs and Menu has to clear it.
      anchor.OnClick("账户菜单", [&] { open = !open; });
      ui.Menu(anchor, "account", &open, 196, [&] {
        ui.Row({.width = Fill(), .height = Fixed(32), .padding = {0, 12, 0, 12}, .align = Align::kCenter}, [&] {
            ui.Text("设置");
          }).OnClick("设置", [&] {
          ++chosen;
          open = false;
        });
      });
    });
  });
  d.Frame(2);
  ASSERT_TRUE(d.Click("账户菜单"));
  d.Frame(2);
  auto item = d.Find("设置");
  auto anchor = d.Find("账户菜单");
  ASSERT_TRUE(item && anchor);
  EXPECT_LT(item->box.y, anchor->box.y) << "the menu opens above its anchor";
  EXPECT_EQ(item->layer, 1);
  ASSERT_TRUE(d.Click("设置"));
  EXPECT_EQ(chosen, 1);
  d.Frame(2);
  EXPECT_FALSE(d.Find("设置"));
  // Opens the menu a second time, so that the dismissal below starts from an open menu and
  // `chosen` staying at 1 has a meaning.
  ASSERT_TRUE(d.Click("账户菜单"));
  d.Frame(2);
  ASSERT_TRUE(d.Find("设置"));
  // A click elsewhere dismisses the menu without choosing.
  d.ClickAt(900, 40);
  EXPECT_FALSE(open);
  d.Frame(2);
  EXPECT_FALSE(d.Find("设置"));
  EXPECT_EQ(chosen, 1);
}

TEST_F(Widgets, TextFieldsTakeTypingAndSubmitOnEnter) {
  std::string account, password;
  bool show = false;
  int submitted = 0;
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fixed(400), .padding = Edges::All(20), .gap = 12}, [&] {
      ui.TextField({.label = "账号", .placeholder = "手机号 / 邮箱", .value = &account, .autofocus = true},
                   {.width = Fill(), .height = Fixed(48)});
      ui.TextField({.label = "密码", .placeholder = "请输入密码", .value = &password, .password = !show,
                    .on_submit = [&] { ++submitted; }, .action_icon = show ? &EyeOffIcon() : &EyeIcon(),
                    .action_tip = show ? "隐藏密码" : "显示密码", .on_action = [&] { show = !show; }},
                   {.width = Fill(), .height = Fixed(48)});
    });
  });
  d.Frame(2);
  // Typed without a click before it: the text arrives only if `autofocus` gave the first field the
  // focus.
  d.Type("alice@example.org");
  EXPECT_EQ(account, "alice@example.org") << "the first field has the focus when it first shows";
  ASSERT_TRUE(d.Click("密码"));
  d.Type("秘密 pass");
  EXPECT_EQ(password, "秘密 pass");
  EXPECT_EQ(submitted, 0);
  // Only the password field has an on_submit, so this also shows that the focus moved there with
  // the click. The count of 0 before it shows that typing alone does not submit.
  d.Press(platform::Key::kEnter);
  EXPECT_EQ(submitted, 1);
  ASSERT_TRUE(d.Click("显示密码"));
  EXPECT_TRUE(show);
  // The tip changes only when the page is declared again with the new `show`.
  d.Frame();
  EXPECT_TRUE(d.Find("隐藏密码"));
  auto field = d.Find("账号");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->box.h, 48);
  // The column is 400 wide with 20 of padding on either side, which leaves 360 for a field that
  // fills it.
  EXPECT_EQ(field->box.w, 360);
}

TEST_F(Widgets, VirtualListsDeclareOnlyTheRowsInView) {
  ListState state;
  int declared = 0;
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fill(), .height = Fill(), .padding = Edges::All(10)}, [&] {
      ui.List(state, "文献清单", 20000, 38, {.width = Fill(), .height = Fixed(380)}, [&](int row) {
        // Counts over all frames, not per frame. That is why exactly one frame runs before the
        // first check: a second would bring the count to 20.
        ++declared;
        ui.Row({.width = Fill(), .height = Fill(), .align = Align::kCenter}, [&] {
          ui.Text("条目 " + std::to_string(row));
        }).OnClick("勾选 " + std::to_string(row), {});
      });
    });
  });
  d.Frame();
  // A view of 380 over rows of 38 holds exactly 10, rows 0 to 9, so row 10 just below the edge
  // must not be declared.
  EXPECT_EQ(declared, 10);
  EXPECT_TRUE(d.Shows("条目 9"));
  EXPECT_FALSE(d.Shows("条目 10"));
  // A request that the list takes up in a later frame; the page function itself stays as it is.
  state.scroll_to_row = 15000;
  d.Frame(2);
  EXPECT_TRUE(d.Shows("条目 15000"));
  EXPECT_FALSE(d.Shows("条目 0"));
  // Row 15000 starts at 570000. An offset of 569620 would put its top exactly at the lower edge of
  // the view, so anything greater brings the row into sight; the box checks below then ask for the
  // whole row.
  EXPECT_GT(state.scroll_y, 15000 * 38 - 380);
  auto row = d.Find("勾选 15000");
  ASSERT_TRUE(row);
  EXPECT_GE(row->box.y, 10);
  // The list spans 10 to 390, its padding plus its height. The half pixel allows for rounding.
  EXPECT_LE(row->box.y + row->box.h, 390.5);
}

TEST_F(Widgets, LongValuesAreCutAndShowThemselvesOnHover) {
  const std::string long_value = "/Users/researcher/Library/Application Support/Zotero/Profiles/abc.default/zotero";
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fixed(360), .padding = Edges::All(20), .gap = 8}, [&] {
      KvRight(ui, "目录", long_value);
      KvRight(ui, "版本", "7.0.11");
    });
  });
  d.Frame();
  EXPECT_FALSE(d.Find("7.0.11")) << "a short value is plain text";
  auto area = d.Find(long_value);
  ASSERT_TRUE(area);
  // The cut value gets an area of its own just for hovering; it is registered like a control but
  // must not act like a button.
  EXPECT_FALSE(area->clickable);
  ASSERT_TRUE(d.Hover(long_value));
  bool tooltip = false;
  // Layer 2 is the tooltip's. Checking it matters because the row itself also registers a text for
  // this value, which would pass without any tooltip.
  for (const auto& t : d.registry().texts()) tooltip |= t.layer == 2 && t.text == long_value;
  EXPECT_TRUE(tooltip);
}

TEST_F(Widgets, EmptySubtitlesTakeNoRoom) {
  float with = 0, without = 0;
  // Both rounds use the same driver and replace its page, so the only difference between the two
  // positions of the line below the header is the subtitle.
  for (bool subtitle : {true, false}) {
    d.SetPage([&](Ui& ui) {
      ui.Column({.width = Fixed(500), .padding = Edges::All(20)}, [&] {
        PageHeader(ui, "概览", subtitle ? "一屏看完" : "");
        ui.Text("下一行");
      });
    });
    d.Frame();
    bool found = false;
    for (const auto& t : d.registry().texts()) {
      if (t.text == "下一行") {
        (subtitle ? with : without) = t.box.y;
        found = true;
      }
    }
    ASSERT_TRUE(found);
  }
  // The difference must exceed a text line of size 12: dropping the words but keeping their line
  // or its spacing would not be enough.
  EXPECT_GT(with, without + d.ui().LineHeight(12));
}

TEST_F(Widgets, NoticeBarsWrapAndCloseOnlyWhenAsked) {
  // Starts with 30 letters without a break, then twelve spaced sentences, so the bar has to wrap a
  // long word as well as ordinary text.
  std::string text(30, 'x');
  for (int i = 0; i < 12; ++i) text += " 同步失败的条目会在下次同步时重试";
  int closed = 0;
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fixed(400), .padding = Edges::All(10), .gap = 10}, [&] {
      // The empty callback is what leaves out the close button; the second bar passes one and gets
      // it.
      NoticeBar(ui, text, true, {});
      NoticeBar(ui, "已退出登录，本地同步记录已保留。", false, [&] { ++closed; });
    });
  });
  d.Frame();
  EXPECT_EQ(d.registry().controls().size(), 1u) << "only the second bar has a close button";
  ASSERT_TRUE(d.Click("关闭"));
  EXPECT_EQ(closed, 1);
  // Stays 0 if the notice is not found, and the check below then fails instead of passing by
  // accident.
  float bottom = 0;
  for (const auto& t : d.registry().texts()) {
    if (t.text == text) bottom = t.box.y + t.box.h;
  }
  EXPECT_GT(bottom, 10 + 10 + 4 * d.ui().LineHeight(12)) << "the long notice wraps over several lines";
}

TEST_F(Widgets, ProgressRowsAndCheckMarks) {
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fixed(300), .gap = 8}, [&] {
      ProgressRow(ui, 0, 0, false);
      // More done than the total: 7 of 5 is shown as 100%, not 140%. The row above, 0 of 0, has no
      // share to show and gives a dash.
      ProgressRow(ui, 7, 5, false);
      ProgressRow(ui, 53, 100, false);
      CheckMarkState(ui, true, true);
    });
  });
  d.Frame();  // bakes the characters it met
  EXPECT_EQ(d.Frame(), platform::Redraw::kIdle);
  EXPECT_TRUE(d.Shows("—"));
  EXPECT_TRUE(d.Shows("100%"));
  EXPECT_TRUE(d.Shows("53%"));
  EXPECT_FALSE(d.Shows("\xE2\x9C\x93")) << "partial wins over on";
  // The last argument makes the bar indeterminate. It moves, so its frames ask for animation,
  // whereas the three fixed rows had come to rest.
  d.SetPage([&](Ui& ui) { ProgressRow(ui, 0, 0, true); });
  EXPECT_EQ(d.Frame(), platform::Redraw::kAnimation) << "an indeterminate bar keeps frames coming";
}

// Runs frames while they ask for the next at once (at most `limit`); gives how many ran and
// what the last one asked for.
std::pair<int, platform::Redraw> SettleFrames(HeadlessDriver& d, int limit = 30) {
  int frames = 0;
  platform::Redraw next;
  // Runs at least one frame, so a change made just before the call is seen. If the limit is
  // reached the result still says kSettle, and a caller that expects kIdle fails instead of
  // hanging.
  do {
    next = d.Frame();
    ++frames;
  } while (next == platform::Redraw::kSettle && frames < limit);
  return {frames, next};
}

TEST_F(Widgets, AFrameAsksForTheNextAtOnceUntilWhatItShowsHasSettled) {
  bool menu = false, dialog = false, spinner = false;
  std::string field;
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fill(), .height = Fill(), .padding = Edges::All(20), .gap = 10}, [&] {
      if (spinner) ui.Spinner(14, ui.palette().Brand);
      ui.Spacer();
      Node anchor = ui.Row({.width = Fixed(180), .height = Fixed(56)}, [&] { ui.Text("alice@example.org"); });
      ui.Menu(anchor, "account", &menu, 196, [&] {
        ui.Row({.width = Fill(), .height = Fixed(32)}, [&] { ui.Text("切换工作空间"); }).OnClick("切换工作空间", {});
      });
    });
    ui.Modal({.id = "confirm", .title = "退出登录？", .open = &dialog}, [&] {
      ui.Column({.width = Fill(), .padding = Edges::All(20)}, [&] {
        ui.TextField({.label = "确认", .value = &field, .autofocus = true}, {.width = Fill(), .height = Fixed(40)});
      });
    });
  });
  d.Frame(2);
  ASSERT_EQ(d.Frame(), platform::Redraw::kIdle) << "a still page asks for nothing";

  // A menu is hidden in its first frame while the toolkit sizes it.
  menu = true;
  // This frame must ask for another by itself; otherwise the menu would stay hidden until some
  // input came along.
  ASSERT_EQ(d.Frame(), platform::Redraw::kSettle);
  EXPECT_FALSE(d.Find("切换工作空间"));
  auto [menu_frames, after_menu] = SettleFrames(d);
  EXPECT_TRUE(d.Find("切换工作空间")) << "shown without further input";
  EXPECT_EQ(after_menu, platform::Redraw::kIdle);
  EXPECT_LE(menu_frames, 2);

  // A dialog: its first hidden frame, the focus of its field, and the dimming fading in.
  menu = false;
  dialog = true;
  // Closing the menu and opening the dialog fall into the same first frame. At 60 frames a second
  // a fade of 170 ms takes about 10 frames, so the limit of 30 leaves ample room.
  auto [dialog_frames, after_dialog] = SettleFrames(d);
  EXPECT_EQ(after_dialog, platform::Redraw::kIdle);
  EXPECT_TRUE(d.Shows("退出登录？"));
  // Read from the toolkit's internal state, as the registry of texts and controls tells nothing
  // about the dimming. An exact 1 means that no frame was left out at the end of the fade.
  EXPECT_EQ(ImGui::GetCurrentContext()->DimBgRatio, 1.0f) << "the dimming has faded in completely";
  EXPECT_GE(dialog_frames, 10) << "a fade of about 170 ms at 60 frames a second";
  d.Type("ok");
  EXPECT_EQ(field, "ok") << "the field took the focus";

  // A spinner moves at the animation rate, for as long as it shows.
  dialog = false;
  spinner = true;
  // Lets the dialog go first. SettleFrames stops at kAnimation as well, since it repeats only on
  // kSettle, so a spinner cannot keep it running to its limit.
  SettleFrames(d);
  EXPECT_EQ(d.Frame(), platform::Redraw::kAnimation);
  spinner = false;
  EXPECT_EQ(SettleFrames(d).second, platform::Redraw::kIdle);
}

// A log that follows its end, as lines arrive and while nothing moves. The toolkit keeps scroll
// offsets in whole pixels; these heights leave the end of the content between two of them.
TEST_F(Widgets, AScrollAreaAtItsEndRestsThereUntilALineArrives) {
  struct Case {
    const char* name;
    float line;  // the height of a line
    int lines;
    ScrollOptions options;
  } cases[] = {
      {"a run log, 42 lines", 17.376f, 42, {.follow_end = true}},
      {"a run log, 12 lines", 17.376f, 12, {.follow_end = true}},
      {"a task's log, opened at its end", 17.376f, 42, {.follow_end = true, .start_at_end = true}},
      {"lines of a third of a pixel", 26.333f, 30, {.follow_end = true, .start_at_end = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessDriver driver;
    ListState state;
    int lines = 0;
    driver.SetPage([&](Ui& ui) {
      ui.Column({.width = Fill(), .padding = Edges::All(20)}, [&] {
        ui.Scroll(state, {.width = Fixed(400), .height = Fixed(220), .gap = 2}, c.options, [&] {
          for (int i = 0; i < lines; ++i) ui.Row({.width = Fill(), .height = Fixed(c.line)}, [&] { ui.Text("line " + std::to_string(i)); });
        });
      });
    });
    SettleFrames(driver);
    // Content height less the view of 220, rounded down to a whole pixel. For 42 lines: 42 *
    // 17.376 + 41 * 2 = 811.792, less 220 is 591.792, so 591 is the least offset accepted. With
    // few lines the result is negative and an offset of 0 passes.
    const auto end = [&] { return std::floor(lines * c.line + (lines - 1) * 2.0f - 220); };
    // Two halves and then a single line: 21, 21 and 1 for the first case. The last batch checks
    // that one more line is followed from an area already resting at its end.
    for (int batch : {c.lines / 2, c.lines - c.lines / 2, 1}) {
      lines += batch;
      auto [frames, after] = SettleFrames(driver);
      EXPECT_EQ(after, platform::Redraw::kIdle) << "after " << lines << " lines";
      EXPECT_LE(frames, 4) << "after " << lines << " lines";
      EXPECT_GE(state.scroll_y, end()) << "the newest line in view after " << lines << " lines";
      EXPECT_TRUE(driver.Shows("line " + std::to_string(lines - 1)));
      // An area that swung between the two whole pixels around its fractional end would keep
      // asking for frames; five idle ones in a row rule that out.
      for (int still = 0; still < 5; ++still) EXPECT_EQ(driver.Frame(), platform::Redraw::kIdle) << "held still";
    }
  }
}

// A double click on a button that gives way, under the pointer, to another control (a pause
// that brings a resume): the second press belongs to the click begun on the first button, and
// the newcomer does not take it; a click of its own, later, it does.
TEST_F(Widgets, TheSecondPressOfADoubleClickDoesNotReachAControlThatAppearedUnderThePointer) {
  using namespace std::chrono_literals;
  struct Newcomer {
    const char* name;
    // Draws the newcomer and reports through `taken` whether a press reached it. The button sets
    // it from its callback, while the others work it out again in every frame from their own
    // state.
    std::function<void(Ui&, bool& taken)> draw;
    const char* label;
  };
  std::string field;
  bool checked = false;
  int choice = 0;
  const Newcomer newcomers[] = {
      {"a button",
       [](Ui& ui, bool& taken) { OutlineButtonSize(ui, "继续未完成清单", 42, 200, [&taken] { taken = true; }); }, "继续未完成清单"},
      {"a text field",
       [&](Ui& ui, bool& taken) {
         ui.TextField({.label = "新目录名称", .value = &field}, {.width = Fixed(200), .height = Fixed(42)});
         // Any active item counts as taken, which is enough here because the field is the sole
         // control on the page once it has replaced the button.
         taken = ImGui::GetActiveID() != 0;
       },
       "新目录名称"},
      {"a check box",
       [&](Ui& ui, bool& taken) {
         ui.Row({.width = Fixed(200), .height = Fixed(42), .align = Align::kCenter, .justify = Align::kCenter},
                [&] { ui.CheckBox("显示日志", &checked); });
         taken = checked;
       },
       "显示日志"},
      {"a select",
       [&](Ui& ui, bool& taken) {
         ui.Select("同步方式", &choice, {"增量同步", "全量同步"}, {.width = Fixed(200), .height = Fixed(42)});
         // Asks for any open popup whatever its id, so the test need not know how Select names its
         // list.
         taken = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
       },
       "同步方式"},
  };
  struct Gap {
    std::chrono::milliseconds gap;  // 0: two clicks of the driver, one on each control
    bool newcomer_takes;
  } gaps[] = {
      {150ms, false},  // a quick double click
      {400ms, false},  // a slow one, still within the system's double-click time
      {800ms, true},   // two clicks
      {0ms, true},     // two clicks, however soon the driver's second follows the first
  };
  for (const Newcomer& n : newcomers) {
    for (const Gap& g : gaps) {
      SCOPED_TRACE(std::string(n.name) + ", presses " + std::to_string(g.gap.count()) + " ms apart");
      HeadlessDriver driver;
      bool paused = false, taken = false;
      int pauses = 0;
      // The newcomers' drawing functions hold references to these three across all 16 runs, so
      // what one run typed, ticked or chose has to be cleared for the next.
      field.clear();
      checked = false;
      choice = 0;
      driver.SetPage([&](Ui& ui) {
        ui.Column({.padding = Edges::All(20)}, [&] {
          if (!paused) {
            OutlineButtonSize(ui, "暂停", 42, 200, [&] {
              paused = true;
              ++pauses;
            });
          } else {
            n.draw(ui, taken);
          }
        });
      });
      driver.Frame(2);
      // A gap of 0 is not a double click with no pause but two separate Clicks, the second aimed
      // at the newcomer by its label. DoubleClick presses twice for the pause label.
      if (g.gap.count() == 0) {
        ASSERT_TRUE(driver.Click("暂停"));
        ASSERT_TRUE(driver.Click(n.label));
      } else {
        ASSERT_TRUE(driver.DoubleClick("暂停", g.gap));
      }
      EXPECT_EQ(pauses, 1);
      EXPECT_EQ(taken, g.newcomer_takes);
      // A popup or a focus can follow a few frames after the press, so the result is checked again
      // once more frames have run.
      driver.Frame(3);
      EXPECT_EQ(taken, g.newcomer_takes) << "once it has settled";
    }
  }
}

// A double click on a control that stays where it is reaches it twice, as before.
TEST_F(Widgets, BothPressesOfADoubleClickReachAControlThatStays) {
  int clicks = 0;
  d.SetPage([&](Ui& ui) {
    ui.Column({.padding = Edges::All(20)}, [&] { OutlineButton(ui, "刷新", [&] { ++clicks; }); });
  });
  d.Frame(2);
  ASSERT_TRUE(d.DoubleClick("刷新", std::chrono::milliseconds(150)));
  // The counterpart of the test above: the second press is held back from a newcomer, not from the
  // button that took the first.
  EXPECT_EQ(clicks, 2);
}

TEST_F(Widgets, LanguagePillsChangeOnlyToTheOtherLanguage) {
  int lang = 0, changes = 0;
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fixed(140)}, [&] { LanguageSwitch(ui, &lang, [&] { ++changes; }); });
  });
  d.Frame();
  ASSERT_TRUE(d.Click("中文"));
  // The first pill is already the chosen one at 0, so clicking it must not call back; a callback
  // means that the language really changed.
  EXPECT_EQ(changes, 0);
  ASSERT_TRUE(d.Click("EN"));
  EXPECT_EQ(lang, 1);
  EXPECT_EQ(changes, 1);
  auto zh = d.Find("中文"), en = d.Find("EN");
  ASSERT_TRUE(zh && en);
  EXPECT_NEAR(zh->box.w, en->box.w, 0.5) << "both pills are equally wide";
}

TEST_F(Widgets, AvatarsFallBackToInitialsThenTheDefault) {
  AvatarInfo info{.username = "张三"};
  d.SetPage([&](Ui& ui) { AvatarView(ui, 30, info); });
  d.Frame();
  EXPECT_TRUE(d.Shows("张"));
  // The page reads `info` by reference, so emptying it is enough. Without a name there is no
  // initial left to take, and the default avatar is drawn without any text.
  info = {};
  d.Frame();
  EXPECT_TRUE(d.registry().texts().empty());
}

TEST_F(Widgets, NewCharactersAreBakedBetweenFrames) {
  // Rare characters outside the common set: drawing notes them, the next rebuild bakes them.
  const std::string rare = "鼹鼯龢";
  d.SetPage([&](Ui& ui) { ui.Text(rare, {.size = 14}); });
  d.Frame();
  // The first frame notes the characters while drawing, and the rebuild that bakes them takes
  // place between the two.
  d.Frame();
  EXPECT_FALSE(d.fonts().RebuildPending());
  EXPECT_EQ(d.fonts().MissingGlyphs(), 0u);
  EXPECT_TRUE(d.fonts().HasGlyph(platform::FontFace::kRegular, 14, U'鼹'));
  // The text was drawn in the regular face at size 14 only, yet the bold face at 28 has the
  // character as well.
  EXPECT_TRUE(d.fonts().HasGlyph(platform::FontFace::kBold, 28, U'龢')) << "new characters reach every size";
  // A character no font has (a private-use code point) is counted as missing, once.
  d.SetPage([&](Ui& ui) { ui.Text("\xEE\x80\x80"); });
  d.Frame(3);
  // Drawn in three frames but counted once. The missing character must not leave a rebuild pending
  // either, or every frame would ask for the fonts again in vain.
  EXPECT_EQ(d.fonts().MissingGlyphs(), 1u);
  EXPECT_FALSE(d.fonts().RebuildPending());
}


// What a frame's registry says reaches outside its pane, one finding a line.
std::string Outside(const HeadlessDriver& d) {
  // Joined into one string so that a comparison with "" prints every finding when it fails.
  std::string out;
  for (const std::string& o : d.registry().OutsidePanes()) out += o + "\n";
  return out;
}

TEST_F(Widgets, RowsAndScrolledTextSitBesideTheScrollBarNotUnderIt) {
  ListState list, scroll;
  const std::string line = "A run-log line long enough to wrap at the right edge of its scroll area, twice over at this width.";
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fixed(420), .padding = Edges::All(20), .gap = 10}, [&] {
      // More rows than fit: the list scrolls, and the numbers at the rows' right end stay clear
      // of its bar.
      ui.List(list, "synced", 30, 28, {.width = Fill(), .height = Fixed(140)}, [&](int r) {
        ui.Row({.width = Fill(), .height = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
          ui.Text("Paper " + std::to_string(r), {.mode = TextMode::kEllipsis, .grow = 1, .basis = 0});
          // Does not shrink, so the title beside it gives way and the number keeps its full width
          // at the right end, where the scroll bar would cover it. 30 rows of 28 make 840 pixels
          // in a view of 140, so the bar is there.
          ui.Text("ID " + std::to_string(1030 + r), {.shrink = 0});
        });
      });
      ui.Scroll(scroll, {.width = Fill(), .height = Fixed(100)}, {}, [&] {
        for (int i = 0; i < 8; ++i) ui.Text(line, {.mode = TextMode::kWrap, .width = Fill()});
      });
    });
  });
  d.Frame(2);
  EXPECT_EQ(Outside(d), "");
  auto id = d.registry().FindText("ID 1030");
  ASSERT_TRUE(id);
  EXPECT_FLOAT_EQ(id->box.w, id->drawn.w) << "the number is seen whole";
  // The column is 420 wide with 20 of padding, so the list runs from 20 to 400, and the number has
  // to end before the bar's width is taken off that edge.
  EXPECT_LE(id->drawn.Right(), 20 + 380 - kScrollbarWidth + 0.5f);
}

TEST_F(Widgets, ATableNarrowerThanItsRowsScrollsSidewaysWithItsHeadings) {
  ListState list;
  // Headings and rows are built by the same function with the same widths, which is what makes the
  // columns line up. A width changed here must also go into `min_width` below.
  auto cells = [&](Ui& ui, const std::string& a, const std::string& b, const std::string& c) {
    ui.Row({.width = Fill(), .height = Fill(), .padding = {0, 12, 0, 12}, .gap = 10, .align = Align::kCenter}, [&] {
      ui.Row({.grow = 1, .basis = 0, .min_width = 200}, [&] { ui.Text(a, {.mode = TextMode::kEllipsis, .grow = 1, .basis = 0}); });
      ui.Row({.width = Fixed(120), .shrink = 0}, [&] { ui.Text(b); });
      ui.Row({.width = Fixed(120), .shrink = 0}, [&] { ui.Text(c); });
    });
  };
  // Padding of 12 on both sides, the title's least width, two fixed columns and two gaps of 10
  // make 484. The list is only 300 wide, so it has to scroll sideways.
  float min_width = 24 + 200 + 120 + 120 + 20;
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fixed(320), .padding = Edges::All(10)}, [&] {
      ui.List(list, "tasks", 3, 30, {.width = Fill(), .height = Fixed(130)},
              [&](int r) { cells(ui, "Title " + std::to_string(r), "2026", "Journal article"); },
              {.header = [&] { cells(ui, "Title", "Year", "Type"); }, .header_height = 36, .min_row_width = min_width});
    });
  });
  d.Frame(2);
  EXPECT_EQ(Outside(d), "") << "what lies beyond the list's width waits behind its sideways scroll";
  EXPECT_TRUE(d.ui().Overflows().empty());
  auto head = d.registry().FindText("Title");
  auto cell = d.registry().FindText("Title 0");
  ASSERT_TRUE(head && cell);
  EXPECT_FALSE(head->cut);
  // Only the horizontal positions are compared as equal; the next check puts the heading above the
  // row. Both must also lie in a pane that scrolls sideways, so they move together.
  EXPECT_FLOAT_EQ(head->drawn.x, cell->drawn.x) << "a heading stands over its column";
  EXPECT_LT(head->drawn.y, cell->drawn.y);
  EXPECT_TRUE(head->pane.scrolls_x && cell->pane.scrolls_x);
  auto year = d.registry().FindText("Year");
  ASSERT_TRUE(year);
  EXPECT_FALSE(year->cut) << "columns keep their width; the table scrolls instead";
}

// The structure checks of a frame: a column value cut by the side of a table that scrolls
// sideways, and a text cut with an ellipsis although its row leaves room enough for it.
TEST_F(Widgets, TheChecksFindTextsCutByATablesSideOrWhereTheirRowHasRoom) {
  auto found = [](const std::vector<std::string>& findings, std::string_view what, std::string_view text) {
    for (const std::string& f : findings) {
      // Both words must stand in the same finding. An empty `what` matches any finding, which the
      // negative checks below use to ask whether a text is mentioned at all.
      if (f.find(what) != std::string::npos && f.find(text) != std::string::npos) return true;
    }
    return false;
  };
  ListState list;
  const std::string title = "A title that is far longer than half of its row";
  d.SetPage([&](Ui& ui) {
    ui.Column({.width = Fixed(420), .padding = Edges::All(10), .gap = 10}, [&] {
      // Rows 330 wide in a list 300 wide: the last column is cut by the list's side.
      ui.List(list, "table", 2, 30, {.width = Fixed(300), .height = Fixed(100)}, [&](int) {
        ui.Row({.width = Fill(), .height = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
          ui.Row({.width = Fixed(220), .shrink = 0}, [&] { ui.Text("Title"); });
          // The columns take 220 + 10 + 100 = 330, so this one begins at 230 and runs 30 past the
          // list's side at 300, while the title column ends well inside.
          ui.Row({.width = Fixed(100), .shrink = 0}, [&] { ui.Text("Journal article"); });
        });
      }, {.min_row_width = 330});
      // Two texts share a row equally: the long one is cut while the short one leaves room.
      ui.Row({.width = Fill(), .gap = 8}, [&] {
        ui.Text(title, {.mode = TextMode::kEllipsis, .grow = 1, .basis = 0});
        ui.Text("short", {.mode = TextMode::kEllipsis, .grow = 1, .basis = 0});
      });
      // A text that has the whole row and is cut all the same: no room to give.
      ui.Row({.width = Fixed(120)}, [&] { ui.Text(title + " again", {.mode = TextMode::kEllipsis, .grow = 1, .basis = 0}); });
    });
  });
  d.Frame(2);
  EXPECT_TRUE(found(d.registry().CutColumns(), "cut by its table's side", "Journal article"));
  EXPECT_FALSE(found(d.registry().CutColumns(), "", "\"Title\""));
  const std::vector<std::string> overflows = d.ui().Overflows();
  EXPECT_TRUE(found(overflows, "cut though its row has room", title));
  // The longer text contains `title`, so a finding about it would satisfy the check above as well.
  // Only with this one does that check show that the text in the shared row was reported.
  EXPECT_FALSE(found(overflows, "cut though its row has room", title + " again"));
  EXPECT_FALSE(found(overflows, "", "short"));
}

TEST_F(Widgets, ABusyButtonShowsTheWaitCursorWhilePointedAt) {
  d.SetPage([&](Ui& ui) {
    ui.Row({.padding = Edges::All(20), .gap = 8}, [&] {
      BusyButton(ui, "检测中…", 38, 0);
      OutlineButton(ui, "打开目录", {});
    });
  });
  d.Frame();
  ASSERT_TRUE(d.Hover("检测中…"));
  // The cursor is taken from the registry of the latest frame. Moving on to the ordinary button
  // has to replace it, so the wait cursor does not stick.
  EXPECT_EQ(d.registry().cursor(), Cursor::kBusy);
  ASSERT_TRUE(d.Hover("打开目录"));
  EXPECT_EQ(d.registry().cursor(), Cursor::kHand);
}

}  // namespace
}  // namespace qb::workbench::kit
