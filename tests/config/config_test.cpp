#include "config/config.h"
#include "config/limits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <map>
#include <optional>

#include "base/crypto.h"
#include "base/files.h"

namespace qb::config {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup LookupIn(const Env& env) {
  return [env](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
}

class MapSettings : public SettingsStore {
 public:
  explicit MapSettings(std::map<std::string, std::string> values, std::optional<Error> error = std::nullopt)
      : values_(std::move(values)), error_(std::move(error)) {}
  Result<std::map<std::string, std::string>> AllConfig() override {
    if (error_) return Fail(*error_);
    return values_;
  }

 private:
  std::map<std::string, std::string> values_;
  std::optional<Error> error_;
};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = JoinPath(TempDir(), "qb-config-" + HexEncode(RandomBytes(4)));
    ASSERT_TRUE(MakeDirs(dir_).has_value());
  }
  void TearDown() override { (void)RemoveAll(dir_); }

  std::string AppFile() const { return JoinPath(dir_, "configs", "app.yaml"); }
  void WriteAppFile(std::string_view yaml) {
    ASSERT_TRUE(MakeDirs(JoinPath(dir_, "configs")).has_value());
    ASSERT_TRUE(WriteFileAtomic(AppFile(), yaml).has_value());
  }
  // Loads the built-in default, the app file (when written), `env` and `settings`.
  Result<Config> LoadWith(const Env& env = {}, std::optional<std::map<std::string, std::string>> settings = {},
                          std::string_view client_id = "", std::string_view client_secret = "") {
    std::optional<MapSettings> store;
    if (settings) store.emplace(*settings);
    return Load("", dir_, LookupIn(env), store ? &*store : nullptr, client_id, client_secret);
  }

  std::string dir_;
};

Config Defaults() {
  Config c;
  c.Server = {"https://gateway.folioscribe.example/restapi", 30000};
  c.Auth = {"/kelvaron-server-auth/oauth2/token", "", ""};
  c.OSS = {"/kelvaron-server-biz/aliOss/getStsToken",
           "/kelvaron-server-biz/attachment/getAttachmentExists/{suffix}/{md5}", 200};
  c.Captcha = {"a1b2c3", "s1c2e3n4", "cn", "https://o.alicdn.com/captcha-frontend/aliyunCaptcha/AliyunCaptcha.js", 180000};
  c.Storage = {"quillbridge.db", 5000};
  c.Sync = {{".pdf", ".docx", ".epub"}, 500, 2, 100, 3, "来自 Zotero"};
  c.UI = {"auto"};
  c.Log = {"info", 10};
  return c;
}

TEST_F(ConfigTest, WithoutFileVariablesOrSettingsEveryFieldHasItsDefault) {
  auto cfg = Load("", "", LookupIn({}), nullptr, "", "");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(*cfg, Defaults());
  EXPECT_TRUE(cfg->Captcha.Enabled());
  // The data directory without an app file gives the same.
  auto with_dir = LoadWith();
  ASSERT_TRUE(with_dir.has_value());
  EXPECT_EQ(*with_dir, Defaults());
  EXPECT_EQ(DefaultAttachmentExtensions(), (std::vector<std::string>{".pdf", ".docx", ".epub"}));
}

TEST(DefaultDocument, CommentedSectionsWithEveryKeyInOrder) {
  std::string_view doc = DefaultDocument();
  EXPECT_TRUE(doc.starts_with("# ")) << "opens with its comment lines";
  YAML::Node root = YAML::Load(std::string(doc));
  std::vector<std::string> keys;
  for (const auto& section : root) {
    for (const auto& field : section.second) keys.push_back(section.first.Scalar() + "." + field.first.Scalar());
  }
  std::vector<std::string> want = {
      "server.gateway_base_url", "server.http_timeout_ms", "auth.token_path", "auth.client_id",
      "auth.client_secret", "oss.sts_path", "oss.attachment_exists_path", "oss.multipart_threshold_mb",
      "captcha.prefix", "captcha.scene_id", "captcha.region", "captcha.sdk_url", "captcha.timeout_ms",
      "storage.db_filename", "storage.busy_timeout_ms", "sync.attachment_extensions", "sync.max_attachment_mb",
      "sync.upload_concurrency", "sync.batch_size", "sync.max_retries", "sync.default_folder_name",
      "ui.language", "log.level", "log.max_files"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(root["auth"]["client_id"].Scalar(), "") << "no credentials in the source";
  EXPECT_EQ(root["auth"]["client_secret"].Scalar(), "") << "no credentials in the source";
}

TEST_F(ConfigTest, LaterLayersWin) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no app file
    Env env;
    std::optional<std::map<std::string, std::string>> settings;
    std::string caller_id;
    std::string want_level, want_language, want_gateway, want_client_id;
  };
  const std::string def_gw = "https://gateway.folioscribe.example/restapi";
  const Case cases[] = {
      {"default only", nullptr, {}, {}, "", "info", "auto", def_gw, ""},
      {"file over default", "log: {level: warn}\nserver: {gateway_base_url: 'https://f/restapi/'}\nauth: {client_id: '5'}\n",
       {}, {}, "", "warn", "auto", "https://f/restapi", "5"},
      {"environment over file",
       "log: {level: warn}\nui: {language: zh-CN}\nserver: {gateway_base_url: 'https://f/'}\nauth: {client_id: '5'}\n",
       {{kEnvLogLevel, "error"}, {kEnvLanguage, "en-US"}, {kEnvGateway, "https://e/restapi/"}, {kEnvClientID, "8"}},
       {}, "6", "error", "en-US", "https://e/restapi", "8"},
      {"settings over environment", "log: {level: warn}\n",
       {{kEnvLogLevel, "error"}, {kEnvLanguage, "en-US"}},
       std::map<std::string, std::string>{{"log.level", "debug"}, {"ui.language", "zh-CN"}}, "", "debug", "zh-CN",
       def_gw, ""},
      {"empty variables take no effect", "log: {level: warn}\n", {{kEnvLogLevel, ""}, {kEnvClientID, ""}}, {}, "",
       "warn", "auto", def_gw, ""},
      {"caller's id over the file's", "auth: {client_id: '5'}\n", {}, {}, "6", "info", "auto", def_gw, "6"},
      {"blank variable and caller fall through to the file", "auth: {client_id: '5'}\n", {{kEnvClientID, "   "}},
       {}, " \t", "info", "auto", def_gw, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)RemoveAll(JoinPath(dir_, "configs"));
    if (c.file) WriteAppFile(c.file);
    auto cfg = LoadWith(c.env, c.settings, c.caller_id);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    EXPECT_EQ(cfg->Log.Level, c.want_level);
    EXPECT_EQ(cfg->UI.Language, c.want_language);
    EXPECT_EQ(cfg->Server.GatewayBaseURL, c.want_gateway);
    EXPECT_EQ(cfg->ClientID, c.want_client_id);
  }
}

TEST_F(ConfigTest, EffectiveCredentialsKeepTheirBlanksWhileAuthIsTrimmed) {
  WriteAppFile("auth: {client_id: ' 3 ', client_secret: ' file-secret '}\n");
  auto cfg = LoadWith({{kEnvClientID, " 7 "}}, {}, "", "caller-secret");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->ClientID, " 7 ");
  EXPECT_EQ(cfg->ClientSecret, "caller-secret");
  EXPECT_EQ(cfg->Auth.ClientID, "3");
  EXPECT_EQ(cfg->Auth.ClientSecret, "file-secret");
  auto from_file = LoadWith({{kEnvClientSecret, "  "}});
  ASSERT_TRUE(from_file.has_value());
  EXPECT_EQ(from_file->ClientSecret, " file-secret ");
}

TEST_F(ConfigTest, NormalisationLimitsAtTheirEdges) {
  struct Case {
    std::string yaml;
    std::function<std::string(const Config&)> field;
    std::string want;
  };
  auto n = [](auto member) { return [member](const Config& c) { return std::to_string(member(c)); }; };
  auto http = n([](const Config& c) { return c.Server.HTTPTimeoutMS; });
  auto conc = n([](const Config& c) { return c.Sync.UploadConcurrency; });
  auto batch = n([](const Config& c) { return c.Sync.BatchSize; });
  auto retries = n([](const Config& c) { return c.Sync.MaxRetries; });
  auto maxmb = n([](const Config& c) { return c.Sync.MaxAttachmentMB; });
  auto multipart = n([](const Config& c) { return c.OSS.MultipartThresholdMB; });
  auto busy = n([](const Config& c) { return c.Storage.BusyTimeoutMS; });
  auto captcha_timeout = n([](const Config& c) { return c.Captcha.TimeoutMS; });
  auto files = n([](const Config& c) { return c.Log.MaxFiles; });
  const Case cases[] = {
      {"server: {http_timeout_ms: 0}", http, "30000"},
      {"server: {http_timeout_ms: 1}", http, "1"},
      {"server: {http_timeout_ms: -5}", http, "30000"},
      {"sync: {upload_concurrency: 0}", conc, "1"},
      {"sync: {upload_concurrency: 1}", conc, "1"},
      {"sync: {upload_concurrency: 4}", conc, "4"},
      {"sync: {upload_concurrency: 5}", conc, "4"},
      {"sync: {upload_concurrency: 9}", conc, "4"},
      {"sync: {batch_size: 0}", batch, "100"},
      {"sync: {batch_size: 1}", batch, "1"},
      {"sync: {batch_size: 100}", batch, "100"},
      {"sync: {batch_size: 101}", batch, "100"},
      {"sync: {batch_size: 500}", batch, "100"},
      {"sync: {max_retries: -1}", retries, "0"},
      {"sync: {max_retries: 0}", retries, "0"},
      {"sync: {max_retries: 10}", retries, "10"},
      {"sync: {max_attachment_mb: 0}", maxmb, "0"},
      {"sync: {max_attachment_mb: -5}", maxmb, "-5"},
      {"oss: {multipart_threshold_mb: 0}", multipart, "200"},
      {"oss: {multipart_threshold_mb: 1}", multipart, "1"},
      {"storage: {busy_timeout_ms: 0}", busy, "5000"},
      {"captcha: {timeout_ms: 0}", captcha_timeout, "180000"},
      {"log: {max_files: 0}", files, "10"},
      {"log: {max_files: 1}", files, "1"},
      {"auth: {token_path: ''}", [](const Config& c) { return c.Auth.TokenPath; }, "/kelvaron-server-auth/oauth2/token"},
      {"storage: {db_filename: ''}", [](const Config& c) { return c.Storage.DBFilename; }, "quillbridge.db"},
      {"captcha: {region: ''}", [](const Config& c) { return c.Captcha.Region; }, "cn"},
      {"captcha: {sdk_url: ''}", [](const Config& c) { return c.Captcha.SDKURL; },
       "https://o.alicdn.com/captcha-frontend/aliyunCaptcha/AliyunCaptcha.js"},
      {"captcha: {prefix: ' ab12 '}", [](const Config& c) { return c.Captcha.Prefix; }, "ab12"},
      {"captcha: {scene_id: \"\\u3000sc\\t\"}", [](const Config& c) { return c.Captcha.SceneID; }, "sc"},
      {"sync: {default_folder_name: ''}", [](const Config& c) { return c.Sync.DefaultFolderName; }, "来自 Zotero"},
      {"log: {level: '  '}", [](const Config& c) { return c.Log.Level; }, "info"},
      {"log: {level: ' debug '}", [](const Config& c) { return c.Log.Level; }, " debug "},
      {"server: {gateway_base_url: ' https://h/restapi/// '}", [](const Config& c) { return c.Server.GatewayBaseURL; },
       "https://h/restapi"},
      {"ui: {language: ''}", [](const Config& c) { return c.UI.Language; }, ""},
  };
  for (const auto& c : cases) {
    WriteAppFile(c.yaml);
    auto cfg = LoadWith();
    ASSERT_TRUE(cfg.has_value()) << c.yaml << ": " << cfg.error().Text();
    EXPECT_EQ(c.field(*cfg), c.want) << c.yaml;
  }
}

TEST_F(ConfigTest, OverrideWithOnlyOneKeyChangesOnlyThatField) {
  WriteAppFile("sync:\n  batch_size: 50\n");
  auto cfg = LoadWith();
  ASSERT_TRUE(cfg.has_value());
  Config want = Defaults();
  want.Sync.BatchSize = 50;
  EXPECT_EQ(*cfg, want);
  WriteAppFile("");  // an empty file changes nothing
  cfg = LoadWith();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(*cfg, Defaults());
}

TEST_F(ConfigTest, AttachmentExtensionRule) {
  struct Case {
    const char* name;
    std::string stored;  // the stored setting, a comma list
    std::vector<std::string> want;
  };
  const std::vector<std::string> def = {".pdf", ".docx", ".epub"};
  const Case cases[] = {
      {"case, blanks, empty piece, missing dots", "PDF, docx,, .Epub", def},
      {"former default: pdf alone", ".pdf", def},
      {"former default: office set, any order, repeats", ".pptx,.PPT,doc,.docx,.epub,.pdf,.pdf", def},
      {"other set stays", ".pdf,.txt", {".pdf", ".txt"}},
      {"superset of a former default stays", ".pdf,.doc,.docx,.epub,.ppt,.pptx,.md",
       {".pdf", ".doc", ".docx", ".epub", ".ppt", ".pptx", ".md"}},
      {"repeats stay", "txt, .TXT", {".txt", ".txt"}},
      {"nothing but separators", " , ,", def},
      {"full-width blanks trimmed", "\u3000.md\u3000", {".md"}},
  };
  for (const auto& c : cases) {
    auto cfg = LoadWith({}, std::map<std::string, std::string>{{"sync.attachment_extensions", c.stored}});
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->Sync.AttachmentExtensions, c.want) << c.name;
  }
  // Empty entries in a YAML list are dropped, so none matches a file without an extension.
  WriteAppFile("sync:\n  attachment_extensions: ['', .pdf, ' ', txt, ~]\n");
  auto cfg = LoadWith();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Sync.AttachmentExtensions, (std::vector<std::string>{".pdf", ".txt"}));
  WriteAppFile("sync:\n  attachment_extensions: ['', ' ']\n");
  cfg = LoadWith();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Sync.AttachmentExtensions, def);
  WriteAppFile("sync:\n  attachment_extensions: []\n");
  cfg = LoadWith();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Sync.AttachmentExtensions, def);
}

TEST_F(ConfigTest, InvalidNumbersInEnvironmentAndSettingsKeepTheEarlierValue) {
  WriteAppFile("server: {http_timeout_ms: 45000}\nsync: {batch_size: 40, max_retries: 5}\n");
  auto cfg = LoadWith({{kEnvHTTPTimeoutMS, "fast"}},
                      std::map<std::string, std::string>{{"sync.batch_size", "lots"}, {"sync.max_retries", "99999999999999999999"}});
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Server.HTTPTimeoutMS, 45000);
  EXPECT_EQ(cfg->Sync.BatchSize, 40);
  EXPECT_EQ(cfg->Sync.MaxRetries, 5);
  cfg = LoadWith({{kEnvHTTPTimeoutMS, " 60000 "}}, std::map<std::string, std::string>{{"sync.max_retries", " -2 "}});
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Server.HTTPTimeoutMS, 60000);
  EXPECT_EQ(cfg->Sync.MaxRetries, 0);
}

TEST_F(ConfigTest, StoredSettingsMatchKeysWithoutCaseInByteOrder) {
  auto cfg = LoadWith({}, std::map<std::string, std::string>{
                              {"SYNC.BATCH_SIZE", "10"},  // applied first ("S" sorts before "s")
                              {"sync.batch_size", "20"},
                              {"Sync.Max_Retries", "7"},
                              {"captcha.region", "sg"},
                              {"captcha.prefix", " px "},
                              {"captcha.scene_id", "sid"},
                              {"sync.max_attachment_mb", "0"},
                              {"sync.upload_concurrency", "9"},
                              {"oss.multipart_threshold_mb", "64"},
                              {"sync.default_folder_name", "Zotero 库"},
                              {"server.gateway_base_url", "https://ignored/"},
                              {"sync.target_folder_id", "12"},
                          });
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Sync.BatchSize, 20);
  EXPECT_EQ(cfg->Sync.MaxRetries, 7);
  EXPECT_EQ(cfg->Captcha.Region, "sg");
  EXPECT_EQ(cfg->Captcha.Prefix, "px");
  EXPECT_EQ(cfg->Captcha.SceneID, "sid");
  EXPECT_EQ(cfg->Sync.MaxAttachmentMB, 0);
  EXPECT_EQ(cfg->Sync.UploadConcurrency, 4);
  EXPECT_EQ(cfg->OSS.MultipartThresholdMB, 64);
  EXPECT_EQ(cfg->Sync.DefaultFolderName, "Zotero 库");
  EXPECT_EQ(cfg->Server.GatewayBaseURL, "https://gateway.folioscribe.example/restapi");
}

TEST_F(ConfigTest, YamlTraps) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* error;  // nullptr: loads, and max_retries is `retries`
    int64_t retries = 0;
  };
  const Case cases[] = {
      {"null keeps the earlier value", "sync:\n  max_retries: null\n", nullptr, 3},
      {"empty value keeps it too", "sync:\n  max_retries:\n", nullptr, 3},
      {"null section keeps all", "sync: ~\n", nullptr, 3},
      {"unknown keys ignored", "extra: {a: 1}\nsync:\n  unknown: [x]\n  max_retries: 6\n", nullptr, 6},
      {"comments only", "# nothing\n", nullptr, 3},
      {"quoted number", "sync:\n  max_retries: \"5\"\n",
       "sync.max_retries (line 2): expected an integer, got the quoted text \"5\""},
      {"duplicate key", "sync:\n  max_retries: 4\n  max_retries: 5\n", "sync.max_retries (line 3): duplicate key"},
      {"duplicate section", "sync: {max_retries: 4}\nlog: {}\nsync: {batch_size: 5}\n", "sync (line 3): duplicate key"},
      {"list where a section belongs", "sync: [1, 2]\n", "sync (line 1): expected a section of keys, got a list"},
      {"text where a section belongs", "log: debug\n", "log (line 1): expected a section of keys, got a text"},
      {"mapping where a text belongs", "auth:\n  client_secret: {value: s3cret}\n",
       "auth.client_secret (line 2): expected a text, got a mapping"},
      {"text where a list belongs", "sync:\n  attachment_extensions: .pdf\n",
       "sync.attachment_extensions (line 2): expected a list of texts, got a text"},
      {"list in a list", "sync:\n  attachment_extensions: [.pdf, [.md]]\n",
       "sync.attachment_extensions[1] (line 2): expected a text, got a list"},
      {"not an integer", "sync:\n  max_retries: 1.5\n", "sync.max_retries (line 2): \"1.5\" is not an integer"},
      {"out of range", "sync:\n  max_retries: 9223372036854775808\n",
       "sync.max_retries (line 2): \"9223372036854775808\" is out of the 64-bit integer range"},
      {"document not a mapping", "- sync\n", "the document must be a mapping of sections, not a list"},
      {"second document", "sync:\n  max_retries: 4\n---\nsync:\n  max_retries: 5\n",
       "yaml-cpp: error at line 3, column 1: a second document begins here; the text may hold one"},
      {"quote left open", "log:\n  level: 'debug\nsync:\n  max_retries: 5\n",
       "yaml-cpp: error at line 2, column 10: a quoted text is not closed before the end"},
  };
  for (const auto& c : cases) {
    WriteAppFile(c.yaml);
    auto cfg = LoadWith();
    if (!c.error) {
      ASSERT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().Text();
      EXPECT_EQ(cfg->Sync.MaxRetries, c.retries) << c.name;
    } else {
      ASSERT_FALSE(cfg.has_value()) << c.name;
      EXPECT_EQ(cfg.error().Text(), std::string("config: parse override config failed: ") + c.error) << c.name;
    }
  }
  // The lowest 64-bit value is repaired by normalisation.
  WriteAppFile("sync: {max_retries: -9223372036854775808, max_attachment_mb: -9223372036854775808}\n");
  auto cfg = LoadWith();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Sync.MaxRetries, 0);
  EXPECT_EQ(cfg->Sync.MaxAttachmentMB, INT64_MIN);
  // Plain scalars are texts for text fields, whatever they look like.
  WriteAppFile("auth: {client_id: 007}\nui: {language: yes}\n");
  cfg = LoadWith();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Auth.ClientID, "007");
  EXPECT_EQ(cfg->UI.Language, "yes");
}

// Values that normalisation cannot repair stop the load of the file that holds them, with an
// error naming the key; the largest values allowed load.
TEST_F(ConfigTest, FileValuesBeyondTheirBoundsAreRefusedNamingTheKey) {
  struct Case {
    std::string yaml;
    std::string error;  // "": loads
  };
  const std::string too_long(kMaxTextBytes + 1, 'x');
  std::string long_list = "sync:\n  attachment_extensions: [";
  for (int i = 0; i < 1100; ++i) long_list += i == 0 ? ".pdf" : ", .pdf";
  long_list += "]\n";
  const Case cases[] = {
      {"sync: {max_retries: 11}\n", "sync.max_retries (line 1): 11 is out of range (at most 10)"},
      {"sync:\n  max_retries: 1000000\n", "sync.max_retries (line 2): 1000000 is out of range (at most 10)"},
      {"sync: {max_attachment_mb: 9000000000000}\n",
       "sync.max_attachment_mb (line 1): 9000000000000 is out of range (at most 1048576)"},
      {"server: {http_timeout_ms: 3600001}\n", "server.http_timeout_ms (line 1): 3600001 is out of range (at most 3600000)"},
      {"captcha: {timeout_ms: 86400000000}\n",
       "captcha.timeout_ms (line 1): 86400000000 is out of range (at most 3600000)"},
      {"storage: {busy_timeout_ms: 4294967296}\n",
       "storage.busy_timeout_ms (line 1): 4294967296 is out of range (at most 3600000)"},
      {"oss: {multipart_threshold_mb: 1048577}\n",
       "oss.multipart_threshold_mb (line 1): 1048577 is out of range (at most 1048576)"},
      {"log: {max_files: 4294967297}\n", "log.max_files (line 1): 4294967297 is out of range (at most 1000)"},
      {"sync: {default_folder_name: '" + too_long + "'}\n",
       "sync.default_folder_name (line 1): is longer than 4096 bytes"},
      {"auth: {client_secret: 'se\xff" "cret'}\n", "auth.client_secret (line 1): is not UTF-8 text"},
      {"log: {level: \"de\\0bug\"}\n", "log.level (line 1): holds a NUL character"},
      {"sync:\n  attachment_extensions: [.pdf, '.e\xc3']\n", "sync.attachment_extensions[1] (line 2): is not UTF-8 text"},
      {long_list, "sync.attachment_extensions (line 2): is longer than 4096 bytes"},
      {"sync: {max_retries: 10, max_attachment_mb: 1048576}\nserver: {http_timeout_ms: 3600000}\n"
       "log: {max_files: 1000}\nsync2: {}\n",
       ""},
      {"server: {gateway_base_url: '" + std::string(kMaxTextBytes, 'g') + "'}\n", ""},
  };
  for (const auto& c : cases) {
    WriteAppFile(c.yaml);
    auto cfg = LoadWith();
    if (c.error.empty()) {
      EXPECT_TRUE(cfg.has_value()) << c.yaml.substr(0, 80) << ": " << cfg.error().Text();
    } else {
      ASSERT_FALSE(cfg.has_value()) << c.yaml.substr(0, 80);
      EXPECT_EQ(cfg.error().Text(), "config: parse override config failed: " + c.error);
    }
  }
}

// A bad value in the environment or among the stored settings does not stop the program: the
// earlier layer's value stays, and each value passed over is reported naming its key.
TEST_F(ConfigTest, StoredAndEnvironmentValuesBeyondTheirBoundsKeepTheEarlierValue) {
  WriteAppFile("sync: {max_retries: 5}\n");
  std::vector<Error> ignored;
  MapSettings stored({
      {"sync.max_retries", "1000000"},
      {"sync.max_attachment_mb", "9000000000000"},
      {"sync.batch_size", "99999999999999999999"},
      {"sync.default_folder_name", std::string(10 << 20, 'n')},
      {"log.level", std::string("de\0bug", 6)},
      {"captcha.prefix", "p\xff"},
      {"sync.attachment_extensions", ".md,.e\xc3"},
      {"sync.upload_concurrency", "3"},
      {"oss.multipart_threshold_mb", "lots"},
  });
  auto cfg = Load("", dir_,
                  LookupIn({{kEnvHTTPTimeoutMS, "99999999999"}, {kEnvGateway, "https://gw\xff/restapi"},
                            {kEnvClientSecret, "s\xff"}}),
                  &stored, "", "caller-secret", &ignored);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  const Config def = Defaults();
  EXPECT_EQ(cfg->Sync.MaxRetries, 5) << "the file's value";
  EXPECT_EQ(cfg->Sync.MaxAttachmentMB, def.Sync.MaxAttachmentMB);
  EXPECT_EQ(cfg->Sync.BatchSize, def.Sync.BatchSize);
  EXPECT_EQ(cfg->Sync.DefaultFolderName, def.Sync.DefaultFolderName);
  EXPECT_EQ(cfg->Log.Level, def.Log.Level);
  EXPECT_EQ(cfg->Captcha.Prefix, def.Captcha.Prefix);
  EXPECT_EQ(cfg->Sync.AttachmentExtensions, def.Sync.AttachmentExtensions);
  EXPECT_EQ(cfg->Sync.UploadConcurrency, 3) << "a good value beside them still applies";
  EXPECT_EQ(cfg->Server.HTTPTimeoutMS, def.Server.HTTPTimeoutMS);
  EXPECT_EQ(cfg->Server.GatewayBaseURL, def.Server.GatewayBaseURL);
  EXPECT_EQ(cfg->ClientSecret, "caller-secret");
  std::vector<std::string> texts;
  for (const Error& e : ignored) texts.push_back(e.Text());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "config: FOLIOSCRIBE_SYNC_GATEWAY ignored: is not UTF-8 text",
                       "config: FOLIOSCRIBE_SYNC_HTTP_TIMEOUT_MS ignored: 99999999999 is out of range (at most 3600000)",
                       "config: stored setting captcha.prefix ignored: is not UTF-8 text",
                       "config: stored setting log.level ignored: holds a NUL character",
                       "config: stored setting oss.multipart_threshold_mb ignored: is not an integer",
                       "config: stored setting sync.attachment_extensions ignored: is not UTF-8 text",
                       "config: stored setting sync.batch_size ignored: is out of the 64-bit integer range",
                       "config: stored setting sync.default_folder_name ignored: is longer than 4096 bytes",
                       "config: stored setting sync.max_attachment_mb ignored: 9000000000000 is out of range (at most 1048576)",
                       "config: stored setting sync.max_retries ignored: 1000000 is out of range (at most 10)",
                       "config: FOLIOSCRIBE_SYNC_CLIENT_SECRET ignored: is not UTF-8 text",
                   }));
  // Each names its origin and, for a refused text, the fault, for a caller to say what it was.
  std::vector<std::string> origins;
  for (const Error& e : ignored) {
    const auto* value = e.As<IgnoredValue>();
    ASSERT_NE(value, nullptr) << e.Text();
    origins.push_back(value->origin + (value->text_fault ? " " + TextFaultPhrase(*value->text_fault) : ""));
  }
  EXPECT_EQ(origins, (std::vector<std::string>{
                         "FOLIOSCRIBE_SYNC_GATEWAY is not UTF-8 text",
                         "FOLIOSCRIBE_SYNC_HTTP_TIMEOUT_MS",
                         "stored setting captcha.prefix is not UTF-8 text",
                         "stored setting log.level holds a NUL character",
                         "stored setting oss.multipart_threshold_mb",
                         "stored setting sync.attachment_extensions is not UTF-8 text",
                         "stored setting sync.batch_size",
                         "stored setting sync.default_folder_name is longer than 4096 bytes",
                         "stored setting sync.max_attachment_mb",
                         "stored setting sync.max_retries",
                         "FOLIOSCRIBE_SYNC_CLIENT_SECRET is not UTF-8 text",
                     }));
}

// The default folder name reaches the cloud as the window would create a folder: one line,
// blanks collapsed, at most 64 characters.
TEST_F(ConfigTest, DefaultFolderNameIsCleanedAsAFolderName) {
  const std::string seventy = std::string(60, 'a') + "文献文献文献文献文献";
  const std::pair<std::string, std::string> cases[] = {
      {"Zotero\t papers\n 2024 ", "Zotero papers 2024"},
      {seventy, std::string(60, 'a') + "文献文献"},
      {" \t\n\u3000", "来自 Zotero"},
      {"{source} 文献", "{source} 文献"},
  };
  for (const auto& [stored, want] : cases) {
    auto cfg = LoadWith({}, std::map<std::string, std::string>{{"sync.default_folder_name", stored}});
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->Sync.DefaultFolderName, want) << stored;
  }
  WriteAppFile("sync:\n  default_folder_name: \"My\\tlibrary\\nof papers\"\n");
  auto cfg = LoadWith();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Sync.DefaultFolderName, "My library of papers");
}

TEST_F(ConfigTest, NullKeepsAValueFromTheEarlierDocument) {
  WriteAppFile("sync:\n  max_retries: ~\n  default_folder_name: null\n");
  auto cfg = Load("sync: {max_retries: 7, default_folder_name: Lib}\n", dir_, LookupIn({}), nullptr, "", "");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Sync.MaxRetries, 7);
  EXPECT_EQ(cfg->Sync.DefaultFolderName, "Lib");
}

TEST_F(ConfigTest, FailuresStopTheLoad) {
  auto bad_default = Load("sync: [", "", LookupIn({}), nullptr, "", "");
  ASSERT_FALSE(bad_default.has_value());
  EXPECT_TRUE(bad_default.error().Text().starts_with("config: parse built-in default config failed: ")) << bad_default.error().Text();

  ASSERT_TRUE(MakeDirs(AppFile()).has_value());  // a folder where the file belongs
  auto unreadable = LoadWith();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().Text(), "config: read override config failed: open " + AppFile() + ": not a regular file");
  ASSERT_TRUE(RemoveFile(AppFile()).has_value());

  WriteAppFile("sync: {batch_size: [\n");
  auto syntax = LoadWith();
  ASSERT_FALSE(syntax.has_value());
  EXPECT_TRUE(syntax.error().Text().starts_with("config: parse override config failed: ")) << syntax.error().Text();

  (void)RemoveAll(JoinPath(dir_, "configs"));
  MapSettings failing({}, Error("database is locked"));
  auto settings = Load("", dir_, LookupIn({}), &failing, "", "");
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().Text(), "config: read user settings failed: database is locked");
}

// The database's file name is a name in the data directory: a value that leads elsewhere would
// start an empty store there and send the whole library again.
TEST_F(ConfigTest, DatabaseFileNameIsAPlainFileName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"my.db", true},       {"..hidden.db", true},     {"../../x.db", false}, {"sub/x.db", false},
      {"/tmp/x.db", false},  {"a\\\\b.db", false}, {"..", false},         {".", false},
  };
  for (const auto& [name, accepted] : cases) {
    SCOPED_TRACE(name);
    WriteAppFile("storage:\n  db_filename: \"" + name + "\"\n");
    auto cfg = LoadWith();
    if (accepted) {
      ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
      EXPECT_EQ(cfg->Storage.DBFilename, name);
      continue;
    }
    ASSERT_FALSE(cfg.has_value());
    EXPECT_TRUE(cfg.error().Text().starts_with("config: storage.db_filename must be a file name in the data directory"))
        << cfg.error().Text();
  }
}

TEST_F(ConfigTest, EnsureAppFileWritesTheDefaultOnceOwnerOnly) {
  ASSERT_TRUE(EnsureAppFile(dir_).has_value());
  struct stat st;
  ASSERT_EQ(stat(AppFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(JoinPath(dir_, "configs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto written = ReadFile(AppFile());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, DefaultDocument());
  auto cfg = LoadWith();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(*cfg, Defaults());

  ASSERT_TRUE(WriteFileAtomic(AppFile(), "log: {level: debug}\n", 0644).has_value());
  ASSERT_TRUE(EnsureAppFile(dir_).has_value());
  written = ReadFile(AppFile());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, "log: {level: debug}\n");
  ASSERT_EQ(stat(AppFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "an existing file is left as it is";

  EXPECT_TRUE(EnsureAppFile("").has_value());
}

TEST_F(ConfigTest, EnsureAppFileReportsAPathItCannotTest) {
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir_, "configs"), "not a folder").has_value());
  auto result = EnsureAppFile(dir_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "config: stat app config failed: stat " + AppFile() + ": Not a directory");
}

TEST(Gateway, AnUnsetGatewayOrThePlaceholderOfTheDefaultsIsNotConfigured) {
  EXPECT_TRUE(CheckGateway("").error().SameAs(ErrNoGateway()));
  EXPECT_TRUE(CheckGateway("https://gateway.folioscribe.example/restapi").error().SameAs(ErrNoGateway()));
}

// Only an http or https URL with a host can take a request; the error shows the address without
// its user information, query or fragment, and says what is wrong with it.
TEST(Gateway, AnAddressThatIsNoHttpURLWithAHostIsNotUsable) {
  struct Case {
    const char* gateway;
    const char* text;  // "" when the address is usable
  };
  const Case cases[] = {
      {"https://gateway.example.org/restapi", ""},
      {"http://127.0.0.1:8080/restapi", ""},
      {"HTTPS://ops:s3cret@gateway.example.org:443/rest%20api?x=1", ""},
      {"http://[::1]:8080/restapi", ""},
      {"http://[::1]/restapi", ""},
      {"http://gateway.example.org:/restapi", ""},
      {"gateway.example.org/restapi",
       "gateway not usable: it is no URL with a scheme and a host: \"gateway.example.org/restapi\""},
      {"ops:s3cret@gateway.example.org/restapi",
       "gateway not usable: it is no URL with a scheme and a host: \"gateway.example.org/restapi\""},
      {"ftp://ops:s3cret@gateway.example.org/restapi",
       "gateway not usable: the scheme \"ftp\" is not http or https: \"ftp://gateway.example.org/restapi\""},
      {"file:///etc/passwd", "gateway not usable: it is no URL with a scheme and a host: \"file:///etc/passwd\""},
      {"javascript:alert(1)", "gateway not usable: it is no URL with a scheme and a host: \"javascript:alert(1)\""},
      {"https://:8443/restapi", "gateway not usable: it has no host: \"https://:8443/restapi\""},
      {"https://[]:8443/restapi", "gateway not usable: it has no host: \"https://[]:8443/restapi\""},
      {"https://ops:s3cret@gateway.example.org/rest\napi",
       "gateway not usable: it holds a blank or a control character: \"https://gateway.example.org/rest\\napi\""},
      {"https://gateway.example.org/rest api",
       "gateway not usable: it holds a blank or a control character: \"https://gateway.example.org/rest api\""},
      {"https://gateway.example.org/rest\x7f",
       "gateway not usable: it holds a blank or a control character: \"https://gateway.example.org/rest\\x7f\""},
      {"https://gateway.example.org/rest%zzapi",
       "gateway not usable: a \"%\" in it does not begin two hex digits: \"https://gateway.example.org/rest%zzapi\""},
      {"https://gateway.example.org/restapi%4",
       "gateway not usable: a \"%\" in it does not begin two hex digits: \"https://gateway.example.org/restapi%4\""},
      {"https://ops:s3cret@gateway.example.org:99999/restapi",
       "gateway not usable: the port is outside 1 to 65535: \"https://gateway.example.org:99999/restapi\""},
      {"https://gateway.example.org:0/restapi",
       "gateway not usable: the port is outside 1 to 65535: \"https://gateway.example.org:0/restapi\""},
      // What follows a ":" that is no port may be a password whose "@" was lost: it is not shown.
      {"https://gateway.example.org:http/restapi",
       "gateway not usable: the port is not a number: \"https://gateway.example.org\""},
      {"https://ops:s3cret\uFF20gateway.example.org/restapi",
       "gateway not usable: the port is not a number: \"https://gateway.example.org/restapi\""},
      {"https://[::1]x/restapi", "gateway not usable: it has no host: \"https://[::1]x/restapi\""},
      // A password with "/", "?" or "#" in it does not read as user information.
      {"https://ops:s3/cret@gateway.example.org/restapi",
       "gateway not usable: the port is not a number: \"https://gateway.example.org/restapi\""},
      {"https://ops:s3?cret@gateway.example.org/restapi",
       "gateway not usable: the port is not a number: \"https://gateway.example.org/restapi\""},
      {"https://ops:s3#cret@gateway.example.org/restapi",
       "gateway not usable: the port is not a number: \"https://gateway.example.org/restapi\""},
      // The transport ends user information at its first "@", which would make the rest of the
      // password the host.
      {"https://ops:s3@cret@gateway.example.org/restapi",
       "gateway not usable: its user information holds an unencoded \"@\": \"https://gateway.example.org/restapi\""},
      {"https://ops%40lab:s3cret@gateway.example.org/restapi", ""},
      {"https://gateway.example.org/team@lab/restapi", ""},
      // Host names are sent as written: an international one is not converted.
      {"https://exämple.org/restapi", "gateway not usable: its host name is not ASCII: \"https://exämple.org/restapi\""},
      {"https://ops:s3cret@[::1]:8443/restapi", ""},
      {"http:/ops:s3cret@127.0.0.1:1/restapi",
       "gateway not usable: it is no URL with a scheme and a host: \"http:/127.0.0.1:1/restapi\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway);
    auto checked = CheckGateway(c.gateway);
    if (std::string_view(c.text).empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().Text();
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().Text(), c.text);
    const auto* unusable = checked.error().As<UnusableGateway>();
    ASSERT_NE(unusable, nullptr);
    // Neither the address shown nor the reason logged with it holds any of the password.
    EXPECT_FALSE(checked.error().Text().contains("s3")) << checked.error().Text();
    EXPECT_FALSE(checked.error().Text().contains("cret")) << checked.error().Text();
    EXPECT_FALSE(checked.error().Is(ErrNoGateway()));
  }
}

TEST(CaptchaConfig, EnabledNeedsPrefixAndSceneId) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"a1b2c3", "s1c2e3n4", true}, {"", "s1c2e3n4", false}, {"a1b2c3", " ", false}, {"\u3000", "x", false}, {" p ", " s ", true},
  };
  for (const auto& [prefix, scene, want] : cases) {
    CaptchaConfig c;
    c.Prefix = prefix;
    c.SceneID = scene;
    EXPECT_EQ(c.Enabled(), want) << "'" << prefix << "' '" << scene << "'";
  }
}

}  // namespace
}  // namespace qb::config
