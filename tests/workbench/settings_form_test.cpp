// The settings form by tables: the order of its checks, the keys a save stores (only those the
// user changed) and the reset to defaults.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "workbench/pages/settings_form.h"

namespace qb::workbench::pages {
namespace {

// The tests drive free functions on plain SettingsForm values, with no window or service. A
// configuration fills a form, validation reads its text fields, and a save compares the edited
// form with the one first filled. The language is the only state they share, since messages and
// the default folder name depend on it.
class Settings : public ::testing::Test {
 protected:
  // The expected messages are written in Chinese, so each test has to start in that language.
  void SetUp() override { i18n::SetLanguage(i18n::kZhCN); }
  // Some tests switch to English; without this, the language would leak into whatever runs next in
  // the same process.
  void TearDown() override { i18n::SetLanguage(i18n::kZhCN); }
};

// The baseline of both tables: it passes every check, so a row's result comes from its own change
// alone.
SettingsForm Valid() {
  return {.zoteroDir = "/home/r/Zotero", .concurrency = "2", .batchSize = "100", .retries = "3",
          .extensions = ".pdf, .docx, .epub", .defaultDir = "来自 Zotero"};
}

TEST_F(Settings, TheFirstFailingCheckInOrderIsReported) {
  struct Case {
    SettingsForm form;
    const char* message;
  };
  // Changes a fresh copy of the baseline, so rows cannot affect each other.
  auto with = [](auto change) {
    SettingsForm f = Valid();
    change(f);
    return f;
  };
  // An empty message means the form is valid. The numbers are tried at or just past their limits:
  // concurrency "4" passes and "5" fails. Blanks around a number and a plus sign are accepted. " ,
  // ；" holds separators only, the full-width one included, so it counts as an empty whitelist.
  const Case cases[] = {
      {Valid(), ""},
      {with([](SettingsForm& f) { f.concurrency = "0"; }), "上传并发需为 1–4 的整数"},
      {with([](SettingsForm& f) { f.concurrency = "5"; }), "上传并发需为 1–4 的整数"},
      {with([](SettingsForm& f) { f.concurrency = "two"; }), "上传并发需为 1–4 的整数"},
      {with([](SettingsForm& f) { f.concurrency = " 4 "; }), ""},
      {with([](SettingsForm& f) { f.concurrency = "+4"; }), ""},
      {with([](SettingsForm& f) { f.batchSize = "101"; }), "批大小需为 1–100 的整数"},
      {with([](SettingsForm& f) { f.batchSize = "1.5"; }), "批大小需为 1–100 的整数"},
      {with([](SettingsForm& f) { f.retries = "0"; }), ""},
      {with([](SettingsForm& f) { f.retries = "-1"; }), "重试次数需为 0–10 的整数"},
      {with([](SettingsForm& f) { f.retries = "11"; }), "重试次数需为 0–10 的整数"},
      {with([](SettingsForm& f) { f.extensions = " , ；"; }), "附件白名单不能为空，请至少填写一个扩展名（如 .pdf）"},
      // Several failures: only the first in the order of the checks.
      {with([](SettingsForm& f) { f.batchSize = "0"; f.retries = "99"; f.extensions = ""; }), "批大小需为 1–100 的整数"},
      {with([](SettingsForm& f) { f.retries = "x"; f.extensions = ""; }), "重试次数需为 0–10 的整数"},
      // A blank data directory follows Zotero's own setting.
      {with([](SettingsForm& f) { f.zoteroDir = "  "; }), ""},
  };
  // The trace names only concurrency and batch size; rows that differ in other fields are told
  // apart by their messages.
  for (const auto& c : cases) EXPECT_EQ(ValidateSettings(c.form), c.message) << c.form.concurrency << "/" << c.form.batchSize;
}

TEST_F(Settings, ASaveStoresOnlyTheKeysTheUserChanged) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    void (*change)(SettingsForm&);
    Map stored;
    // Rows without a fourth entry start from the baseline as loaded.
    void (*loaded)(SettingsForm&) = [](SettingsForm&) {};  // the form as it was filled
  };
  // Values are compared by meaning: "PDF；docx,.epub" gives the same three extensions as the
  // baseline, so nothing is stored. A stored blank is itself a change, which puts a setting back
  // to its default.
  const Case cases[] = {
      {"nothing touched: the detected folder, the whitelist and the defaults stay unpinned", [](SettingsForm&) {}, {}},
      {"blanks and a sign are no change", [](SettingsForm& f) { f.concurrency = " +2 "; f.defaultDir = " 来自 Zotero "; }, {}},
      {"the same whitelist written otherwise", [](SettingsForm& f) { f.extensions = "PDF；docx,.epub"; }, {}},
      {"a new concurrency, trimmed", [](SettingsForm& f) { f.concurrency = " 4 "; }, {{"sync.upload_concurrency", "4"}}},
      {"retries and batch size", [](SettingsForm& f) { f.retries = "0"; f.batchSize = "50"; },
       {{"sync.max_retries", "0"}, {"sync.batch_size", "50"}}},
      {"a folder of the user's own", [](SettingsForm& f) { f.zoteroDir = " /data/zotero "; }, {{"source.zotero.dir", "/data/zotero"}}},
      {"a blank folder: follow Zotero again", [](SettingsForm& f) { f.zoteroDir = ""; }, {{"source.zotero.dir", ""}}},
      {"a whitelist is stored as the extensions joined by commas", [](SettingsForm& f) { f.extensions = ".pdf, .epub"; },
       {{"sync.attachment_extensions", ".pdf,.epub"}}},
      {"the default name in the other language is no change", [](SettingsForm& f) { f.defaultDir = "From Zotero"; }, {}},
      {"a name of the user's own", [](SettingsForm& f) { f.defaultDir = "文献库"; }, {{"sync.default_folder_name", "文献库"}}},
      {"the default name put back over a name of the user's own is the default again",
       [](SettingsForm& f) { f.defaultDir = "From Zotero"; }, {{"sync.default_folder_name", ""}},
       [](SettingsForm& f) { f.defaultDir = "文献库"; }},
      {"likewise in the other language", [](SettingsForm& f) { f.defaultDir = " 来自 Zotero"; },
       {{"sync.default_folder_name", ""}}, [](SettingsForm& f) { f.defaultDir = "文献库"; }},
  };
  for (const auto& c : cases) {
    SettingsForm form = Valid(), loaded = Valid();
    c.loaded(loaded);
    // Both forms get the loaded state, so they differ only by the user's edit. It must come before
    // the change, which may write the same field: "文献库" is loaded, then "From Zotero" replaces it,
    // and a blank is stored.
    c.loaded(form);
    c.change(form);
    // Whole maps are compared, so a key too many fails as well as a missing one.
    EXPECT_EQ(ChangedSettings(form, loaded), c.stored) << c.what;
  }
}

TEST_F(Settings, TheFormShowsTheConfigurationInForce) {
  config::Config cfg;
  cfg.Sync.UploadConcurrency = 3;
  cfg.Sync.BatchSize = 40;
  // Zero is a real setting and must show as "0", not as the default.
  cfg.Sync.MaxRetries = 0;
  cfg.Sync.AttachmentExtensions = {".pdf", ".docx", ".epub"};
  cfg.Sync.DefaultFolderName = "来自 {source}";
  // The last argument fills the "{source}" placeholder, so "来自 {source}" shows as "来自 Zotero".
  SettingsForm form = FormFromConfig(cfg, "/home/r/Zotero", "Zotero");
  EXPECT_EQ(form, (SettingsForm{.zoteroDir = "/home/r/Zotero", .concurrency = "3", .batchSize = "40", .retries = "0",
                                .extensions = ".pdf, .docx, .epub", .defaultDir = "来自 Zotero"}));
  // The edit goes into a copy, as the filled form is still needed for the comparison.
  SettingsForm edited = form;
  edited.defaultDir = "来自 Zotero（旧）";
  EXPECT_EQ(ChangedSettings(edited, form), (std::map<std::string, std::string>{{"sync.default_folder_name", "来自 Zotero（旧）"}}));
  EXPECT_TRUE(ChangedSettings(form, form).empty()) << "an untouched \"{source}\" is not pinned in its filled form";

  // The built-in default shows in the window's language.
  cfg.Sync.DefaultFolderName = "来自 Zotero";
  // The configuration keeps the Chinese name; only the language at the time of filling turns it
  // into "From Zotero".
  i18n::SetLanguage(i18n::kEnUS);
  EXPECT_EQ(FormFromConfig(cfg, "/home/r/Zotero", "Zotero").defaultDir, "From Zotero");
}

TEST_F(Settings, ResetPutsTheDefaultsInTheFormButKeepsTheFolderAndTheConcurrencyInForce) {
  // Every field differs from what the reset should give, except the folder, which has to survive.
  SettingsForm form = {.zoteroDir = "/data/zotero", .concurrency = "1", .batchSize = "20", .retries = "9",
                       .extensions = ".pdf", .defaultDir = "文献库"};
  i18n::SetLanguage(i18n::kEnUS);
  // The 3 is the concurrency in force: it replaces the edited "1", while batch size goes from "20"
  // to "100" and retries from "9" to "3".
  ResetForm(form, 3);
  EXPECT_EQ(form, (SettingsForm{.zoteroDir = "/data/zotero", .concurrency = "3", .batchSize = "100", .retries = "3",
                                .extensions = ".pdf, .docx, .epub", .defaultDir = "From Zotero"}));
}

}  // namespace
}  // namespace qb::workbench::pages
