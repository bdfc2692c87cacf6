/*
 * Turns a YAML document into writes on an existing Config. DecodeYAML takes the parsed root,
 * MapDecoder indexes the entries of one mapping by key, and DecodeSections asks for the known
 * sections, each of which gets a nested MapDecoder with a longer path. The typed readers check a
 * value completely before they assign it, so a refused field keeps its earlier value although
 * fields before it may already have changed. Keys that no reader asks for are simply never looked
 * up. The dotted path serves twice: it names the key in errors and selects the integer bounds.
 */
#include "config/decode.h"

#include <yaml-cpp/yaml.h>

#include <map>
#include <string>

#include "base/format.h"
#include "config/limits.h"
#include "yaml/decode.h"

namespace qb::config {
namespace {

// Errors name the key by its dotted path and carry no prefix: Load wraps them.
constexpr yaml::Dialect kDialect{.prefix = "",
                                 .key_errors = yaml::KeyErrors::kByKeyPath,
                                 .syntax_errors = yaml::SyntaxErrors::kParserText,
                                 .not_an_integer = "not an integer",
                                 .out_of_range = "out of the 64-bit integer range"};

// Decodes the fields of one mapping; `path` is the dotted key of the mapping ("" at the root).
class MapDecoder {
 public:
  // `path` is moved into the decoder first, so the walk has to use d.path_ for its error names.
  static Result<MapDecoder> Of(const YAML::Node& node, std::string path) {
    MapDecoder d(std::move(path));
    auto walked = yaml::ForEachEntry(node, d.path_, kDialect,
                                     [&](const std::string& key, const YAML::Node& value) -> Result<> {
                                       // A YAML::Node is a handle to shared data, so storing it
                                       // copies no subtree. std::map::emplace keeps the first of
                                       // two equal keys without complaint, so refusing duplicates
                                       // is left to ForEachEntry.
                                       d.entries_.emplace(key, value);
                                       return {};
                                     });
    if (!walked) return Fail(walked.error());
    return d;
  }

  // The value of `key`, or nullptr when it is absent or null (the earlier value stays).
  const YAML::Node* Get(std::string_view key) const {
    // The returned pointer leads into entries_ and is good only as long as this decoder lives.
    // Absent and null give the same nullptr, which the readers below treat as success without a
    // write.
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.IsNull()) return nullptr;
    return &it->second;
  }

  // For the path "sync" and the key "max_retries" this is "sync.max_retries", the same spelling by
  // which IntegerBounds knows the key.
  std::string Name(std::string_view key) const { return yaml::KeyPath(path_, key); }

  Error WrongKind(std::string_view key, const YAML::Node& node, std::string_view want) const {
    return yaml::WrongKind(node, Name(key), want, kDialect);
  }

  // `<key> (line N): <phrase>`.
  Error Refused(std::string_view name, const YAML::Node& node, std::string_view phrase) const {
    return Errorf("%s (line %d): %s", name, yaml::LineOf(node), phrase);
  }

  // Takes any scalar as it is written, so an unquoted 123 becomes the text "123". A quoted empty
  // text is not null: it goes through the check like other values instead of keeping the earlier
  // one, as a key with nothing after it does.
  Result<> Text(std::string_view key, std::string& out) const {
    const YAML::Node* node = Get(key);
    if (!node) return {};
    if (!node->IsScalar()) return Fail(WrongKind(key, *node, "a text"));
    if (TextFault fault = CheckText(node->Scalar()); fault != TextFault::kNone) {
      return Fail(Refused(Name(key), *node, TextFaultPhrase(fault)));
    }
    out = node->Scalar();
    return {};
  }

  Result<> Int(std::string_view key, int64_t& out) const {
    const YAML::Node* node = Get(key);
    if (!node) return {};
    auto value = yaml::DecodeInt(*node, Name(key), kDialect);
    if (!value) return Fail(value.error());
    // A key without bounds accepts the whole 64-bit range. A value outside its bounds stops the
    // decoding here, before Normalize could bring it into range.
    if (auto bounds = IntegerBounds(Name(key)); bounds && !bounds->Contains(*value)) {
      return Fail(Refused(Name(key), *node, OutOfRangePhrase(*value, *bounds)));
    }
    out = *value;
    return {};
  }

  Result<> TextList(std::string_view key, std::vector<std::string>& out) const {
    const YAML::Node* node = Get(key);
    if (!node) return {};
    if (!node->IsSequence()) return Fail(WrongKind(key, *node, "a list of texts"));
    // Built aside and moved into `out` at the end, so a bad entry leaves the earlier list whole.
    // The new list replaces the old one and is not appended to it.
    std::vector<std::string> list;
    size_t joined = 0;  // the list's size as the entries joined by ","
    for (size_t i = 0; i < node->size(); ++i) {
      YAML::Node item = (*node)[i];
      const std::string name = Sprintf("%s[%d]", Name(key), i);
      // A null entry becomes an empty text rather than an error; NormalizeExtensions drops it
      // later.
      if (item.IsNull()) {
        list.emplace_back();
      } else if (item.IsScalar()) {
        if (TextFault fault = CheckText(item.Scalar()); fault != TextFault::kNone) {
          return Fail(Refused(name, item, TextFaultPhrase(fault)));
        }
        list.push_back(item.Scalar());
      } else {
        return Fail(yaml::WrongKind(item, name, "a text", kDialect));
      }
      // The separator counts from the second entry on: ".pdf" and ".docx" give 4, then 4 + 5 + 1 =
      // 10, the length of ".pdf,.docx". That is the form in which a stored setting holds the list.
      joined += list.back().size() + (i > 0 ? 1 : 0);
      // Tested inside the loop, so an overlong list ends at the entry that crosses the limit; the
      // error names the list and not that entry.
      if (joined > kMaxTextBytes) return Fail(Refused(Name(key), *node, TextFaultPhrase(TextFault::kTooLong)));
    }
    out = std::move(list);
    return {};
  }

  // Decodes the section `key` with `fields` when it is present and not null.
  template <class F>
  Result<> Section(std::string_view key, F fields) const {
    const YAML::Node* node = Get(key);
    if (!node) return {};
    if (!node->IsMap()) return Fail(WrongKind(key, *node, "a section of keys"));
    // The nested decoder lives only for this call, so `fields` must not keep it or a pointer from
    // its Get.
    auto section = Of(*node, Name(key));
    if (!section) return Fail(section.error());
    return fields(*section);
  }

 private:
  explicit MapDecoder(std::string path) : path_(std::move(path)) {}
  std::string path_;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, YAML::Node, std::less<>> entries_;
};

// Writes straight into `cfg`: when "oss" fails, the values of "server" and "auth" are already in
// place and "captcha" is not read. An absent section changes nothing, and one holding only
// "batch_size" under "sync" leaves the other five sync fields alone. A new integer key gets its
// limits only if its dotted name matches the one IntegerBounds uses.
Result<> DecodeSections(const MapDecoder& root, Config& cfg) {
  // Each section stops at its first failing field, in the order of the document.
  if (auto r = root.Section("server", [&](const MapDecoder& s) {
        // `e` is a Result, so `!e` means that the field failed.
        if (auto e = s.Text("gateway_base_url", cfg.Server.GatewayBaseURL); !e) return e;
        return s.Int("http_timeout_ms", cfg.Server.HTTPTimeoutMS);
      }); !r)
    return r;
  if (auto r = root.Section("auth", [&](const MapDecoder& s) {
        if (auto e = s.Text("token_path", cfg.Auth.TokenPath); !e) return e;
        if (auto e = s.Text("client_id", cfg.Auth.ClientID); !e) return e;
        return s.Text("client_secret", cfg.Auth.ClientSecret);
      }); !r)
    return r;
  if (auto r = root.Section("oss", [&](const MapDecoder& s) {
        if (auto e = s.Text("sts_path", cfg.OSS.STSPath); !e) return e;
        if (auto e = s.Text("attachment_exists_path", cfg.OSS.AttachmentExistsPath); !e) return e;
        return s.Int("multipart_threshold_mb", cfg.OSS.MultipartThresholdMB);
      }); !r)
    return r;
  if (auto r = root.Section("captcha", [&](const MapDecoder& s) {
        if (auto e = s.Text("prefix", cfg.Captcha.Prefix); !e) return e;
        if (auto e = s.Text("scene_id", cfg.Captcha.SceneID); !e) return e;
        if (auto e = s.Text("region", cfg.Captcha.Region); !e) return e;
        if (auto e = s.Text("sdk_url", cfg.Captcha.SDKURL); !e) return e;
        return s.Int("timeout_ms", cfg.Captcha.TimeoutMS);
      }); !r)
    return r;
  if (auto r = root.Section("storage", [&](const MapDecoder& s) {
        if (auto e = s.Text("db_filename", cfg.Storage.DBFilename); !e) return e;
        return s.Int("busy_timeout_ms", cfg.Storage.BusyTimeoutMS);
      }); !r)
    return r;
  if (auto r = root.Section("sync", [&](const MapDecoder& s) {
        if (auto e = s.TextList("attachment_extensions", cfg.Sync.AttachmentExtensions); !e) return e;
        if (auto e = s.Int("max_attachment_mb", cfg.Sync.MaxAttachmentMB); !e) return e;
        if (auto e = s.Int("upload_concurrency", cfg.Sync.UploadConcurrency); !e) return e;
        if (auto e = s.Int("batch_size", cfg.Sync.BatchSize); !e) return e;
        if (auto e = s.Int("max_retries", cfg.Sync.MaxRetries); !e) return e;
        return s.Text("default_folder_name", cfg.Sync.DefaultFolderName);
      }); !r)
    return r;
  if (auto r = root.Section("ui", [&](const MapDecoder& s) { return s.Text("language", cfg.UI.Language); }); !r) return r;
  return root.Section("log", [&](const MapDecoder& s) {
    if (auto e = s.Text("level", cfg.Log.Level); !e) return e;
    return s.Int("max_files", cfg.Log.MaxFiles);
  });
}

}  // namespace

Result<> DecodeYAML(std::string_view text, Config& cfg) {
  return yaml::DecodeDocument(text, kDialect, [&](const YAML::Node& doc) -> Result<> {
    // A null document, such as a lone "~", counts as one without sections and leaves `cfg` as it
    // was.
    if (doc.IsNull()) return {};
    if (!doc.IsMap()) {
      return Fail(Errorf("the document must be a mapping of sections, not %s", yaml::KindPhrase(doc)));
    }
    auto root = MapDecoder::Of(doc, "");
    if (!root) return Fail(root.error());
    return DecodeSections(*root, cfg);
  });
}

}  // namespace qb::config
