#include <yaml-cpp/yaml.h>

#include <exception>
#include <set>
#include <string>

#include "base/files.h"
#include "base/strings.h"
#include "mapping/type_table.h"

namespace qb::mapping {

// The built-in table of the Zotero source, compiled in from types.yaml.
std::string_view DefaultTypesYAML();

namespace {

constexpr std::string_view kZoteroSourceID = "zotero";

int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

std::string_view KindPhrase(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar: return "a text";
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    default: return "nothing";
  }
}

// A quoted scalar ('1' or "1") or one tagged !!str is a text even when it looks like a number.
bool IsTextScalar(const YAML::Node& node) {
  return node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str";
}

// A decimal integer with an optional sign; `name` is the key path shown in errors.
Result<int64_t> DecodeInt(const YAML::Node& node, std::string_view name) {
  if (!node.IsScalar()) {
    return Fail(Errorf("mapping: %s (line %d): expected an integer, got %s", name, LineOf(node), KindPhrase(node)));
  }
  if (IsTextScalar(node)) {
    return Fail(Errorf("mapping: %s (line %d): expected an integer, got the quoted text %q", name, LineOf(node),
                       node.Scalar()));
  }
  auto value = ParseInt64(node.Scalar());
  if (!value) {
    return Fail(Errorf("mapping: %s (line %d): %q is not a 64-bit integer", name, LineOf(node), node.Scalar()));
  }
  return *value;
}

// Walks the entries of a YAML mapping, refusing keys that are not texts and duplicate keys.
template <class F>
Result<> ForEachEntry(const YAML::Node& map, std::string_view path, F&& visit) {
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : map) {
    const YAML::Node key = entry.first;
    if (!key.IsScalar()) {
      return Fail(Errorf("mapping: %s (line %d): a key must be a text, got %s", path, LineOf(key), KindPhrase(key)));
    }
    if (!seen.insert(key.Scalar()).second) {
      return Fail(Errorf("mapping: %s (line %d): duplicate key %q", path, LineOf(key), key.Scalar()));
    }
    if (auto r = visit(key.Scalar(), YAML::Node(entry.second)); !r) return r;
  }
  return {};
}

Result<TypeTable> DecodeTypeTableNodes(const YAML::Node& root) {
  TypeTable table;
  if (!root.IsDefined() || root.IsNull()) return table;
  if (!root.IsMap()) {
    return Fail(Errorf("mapping: the top level (line %d): expected a mapping, got %s", LineOf(root), KindPhrase(root)));
  }
  auto r = ForEachEntry(root, "the top level", [&](const std::string& key, const YAML::Node& value) -> Result<> {
    if (value.IsNull()) return {};  // null keeps the earlier value
    if (key == "fallback_type") {
      auto code = DecodeInt(value, key);
      if (!code) return Fail(code.error());
      table.fallback_type = *code;
    } else if (key == "types") {
      if (!value.IsMap()) {
        return Fail(Errorf("mapping: types (line %d): expected a mapping, got %s", LineOf(value), KindPhrase(value)));
      }
      return ForEachEntry(value, "types", [&](const std::string& name, const YAML::Node& code_node) -> Result<> {
        if (code_node.IsNull()) return {};
        auto code = DecodeInt(code_node, "types." + name);
        if (!code) return Fail(code.error());
        table.types[name] = *code;
        return {};
      });
    }
    return {};  // other keys are not ours
  });
  if (!r) return Fail(r.error());
  return table;
}

// Decodes a table from YAML text; yaml-cpp's exceptions become errors naming the line.
Result<TypeTable> DecodeTypeTable(std::string_view text) {
  try {
    return DecodeTypeTableNodes(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& e) {
    return Fail(Errorf("mapping: line %d: %s", e.mark.line + 1, e.msg));
  } catch (const std::exception& e) {
    return Fail(Errorf("mapping: %s", e.what()));
  }
}

TypeTable DefaultTypeTableFor(std::string_view source_id) {
  if (source_id != kZoteroSourceID) return TypeTable{.types = {}, .fallback_type = type_code::kJournalArticle};
  static const TypeTable zotero = [] {
    auto decoded = DecodeTypeTable(DefaultTypesYAML());
    if (decoded && !decoded->types.empty()) return *decoded;
    return TypeTable{.types = {{"journalArticle", type_code::kJournalArticle}},
                     .fallback_type = type_code::kJournalArticle};
  }();
  return zotero;
}

// A source id becomes a file name; it must not be able to reach outside the folder.
bool NamesFileInFolder(std::string_view source_id) {
  return source_id.find('/') == std::string_view::npos && source_id.find('\0') == std::string_view::npos;
}

}  // namespace

LoadedTypeTable LoadTypeTableForSource(std::string_view configs_dir, std::string_view source_id) {
  if (configs_dir.empty() || source_id.empty()) return {DefaultTypeTableFor(source_id), std::nullopt};
  if (!NamesFileInFolder(source_id)) {
    return {DefaultTypeTableFor(source_id),
            Errorf("mapping: source id %q cannot name an override file, fall back to built-in default", source_id)};
  }
  const std::string path = JoinPath(configs_dir, "mapping", std::string(source_id) + ".yaml");
  auto text = ReadFile(path);
  if (!text) {
    if (text.error().Is(ErrNotExist())) return {DefaultTypeTableFor(source_id), std::nullopt};
    return {DefaultTypeTableFor(source_id),
            Errorf("mapping: %s read failed, fall back to built-in default: %w", path, text.error())};
  }
  auto decoded = DecodeTypeTable(*text);
  if (decoded && !decoded->types.empty()) return {std::move(*decoded), std::nullopt};
  Error cause = decoded ? Error("mapping: no type entries under \"types\"") : decoded.error();
  return {DefaultTypeTableFor(source_id),
          Error(Sprintf("mapping: %s parse failed, fall back to built-in default", path), {cause})};
}

}  // namespace qb::mapping
