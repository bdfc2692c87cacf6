#include "appsvc/default_folder.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace qb::appsvc {
namespace {

class DefaultFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { i18n::SetLanguage(i18n::kZhCN); }
};

TEST_F(DefaultFolderTest, DefaultNamesFollowTheLanguageOtherNamesStay) {
  const std::string zh = i18n::Tr(i18n::kZhCN, "来自 Zotero");
  const std::string en = i18n::Tr(i18n::kEnUS, "来自 Zotero");
  ASSERT_NE(zh, en);
  struct Case {
    std::string_view language;
    std::string input;
    std::string want;
  } cases[] = {
      {i18n::kEnUS, zh, en},
      {i18n::kEnUS, "  " + zh + " ", en},
      {i18n::kZhCN, en, zh},
      {i18n::kZhCN, zh, zh},
      {i18n::kEnUS, "My papers", "My papers"},
      {i18n::kEnUS, zh + " (old)", zh + " (old)"},
  };
  for (const auto& c : cases) {
    i18n::SetLanguage(c.language);
    EXPECT_EQ(LocalizeFolderName(c.input), c.want) << c.input;
  }
  EXPECT_FALSE(IsDefaultFolderName(""));
}

}  // namespace
}  // namespace qb::appsvc
