// What the settings page stores, over the real service and its store: only what the user
// changed, in either language; the default folder name stays a default that follows the
// window's language.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "service_window.h"

namespace qb::workbench {
namespace {

using i18n::T;
using testing::ServiceWindow;
using testing::SignedIn;
using Settings = std::map<std::string, std::string>;

// The stored settings the settings page may write: those of the sync, the source and the
// captcha (the program keeps its own, such as the language, besides them).
Settings PageSettings(storage::Store& store) {
  auto all = store.AllConfig();
  EXPECT_TRUE(all.has_value());
  Settings out;
  if (!all) return out;
  for (const auto& [key, value] : *all) {
    if (key.starts_with("sync.") || key.starts_with("source.") || key.starts_with("captcha.")) out[key] = value;
  }
  return out;
}

std::string DefaultName(std::string_view lang) { return i18n::Tr(lang, "来自 Zotero"); }

TEST(SettingsStored, ChangingOnlyTheRetriesStoresOnlyTheRetriesInEitherLanguage) {
  const struct {
    std::string_view lang, other;
    int other_index;
  } cases[] = {{i18n::kZhCN, i18n::kEnUS, 1}, {i18n::kEnUS, i18n::kZhCN, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang));
    auto w = ServiceWindow::Open(c.lang, SignedIn);
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    Model& m = *(*w)->model;
    auto& d = (*w)->driver;
    storage::Store& store = (*w)->rig->store();
    appsvc::Service& svc = (*w)->rig->service();
    EXPECT_EQ(PageSettings(store), Settings{}) << "the start-up stores none of them";

    m.route = "settings";
    m.LoadSettings();
    d.Frame(2);
    EXPECT_EQ(m.setDefaultDir, DefaultName(c.lang)) << "the field shows the default in the window's language";
    m.settings.retries = "5";
    ASSERT_TRUE(d.Click(T("保存设置")));
    ASSERT_TRUE((*w)->FramesUntil([&] { return d.Shows(T("设置已保存")); })) << m.setSaveMsg;
    EXPECT_EQ(PageSettings(store), (Settings{{"sync.max_retries", "5"}}));
    EXPECT_EQ(svc.Config()->Sync.MaxRetries, 5);
    EXPECT_EQ(svc.Config()->Sync.DefaultFolderName, DefaultName(c.lang)) << "the runs' default folder reads in the language";
    EXPECT_EQ(m.setDefaultDir, DefaultName(c.lang)) << "the form filled again after the save";

    // The default follows the other language and stays unstored.
    ASSERT_TRUE((*w)->ChooseLanguage(c.other_index));
    ASSERT_TRUE((*w)->FramesUntil([&] { return svc.Config()->Sync.DefaultFolderName == DefaultName(c.other); }));
    EXPECT_EQ(m.setDefaultDir, DefaultName(c.other));
    EXPECT_EQ(PageSettings(store), (Settings{{"sync.max_retries", "5"}}));
  }
}

// A name of the user's own put back to the default (by "恢复默认") is the default again: stored
// blank, it reads in whichever language the window shows.
TEST(SettingsStored, ANameOfTheUsersOwnResetToTheDefaultIsTheDefaultAgain) {
  auto w = ServiceWindow::Open(i18n::kEnUS, SignedIn);
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  Model& m = *(*w)->model;
  auto& d = (*w)->driver;
  appsvc::Service& svc = (*w)->rig->service();
  ASSERT_TRUE(svc.SaveSettings({{"sync.default_folder_name", "Lab papers"}}).has_value());
  m.route = "settings";
  m.LoadSettings();
  d.Frame(2);
  ASSERT_EQ(m.setDefaultDir, "Lab papers");
  ASSERT_TRUE(d.Click(T("恢复默认")));
  ASSERT_TRUE(d.Click(T("保存设置")));
  ASSERT_TRUE((*w)->FramesUntil([&] { return d.Shows(T("设置已保存")); })) << m.setSaveMsg;
  EXPECT_EQ(PageSettings((*w)->rig->store())["sync.default_folder_name"], "") << "blank stands for the default";
  EXPECT_EQ(svc.Config()->Sync.DefaultFolderName, DefaultName(i18n::kEnUS));
  ASSERT_TRUE((*w)->ChooseLanguage(0));
  ASSERT_TRUE((*w)->FramesUntil([&] { return svc.Config()->Sync.DefaultFolderName == DefaultName(i18n::kZhCN); }));
  EXPECT_EQ(m.setDefaultDir, DefaultName(i18n::kZhCN));
}

}  // namespace
}  // namespace qb::workbench
