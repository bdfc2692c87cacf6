/*
 * Chooses the item-type table for a source: a user's YAML override when it is usable, otherwise a
 * built-in table. Both the override and the compiled-in "zotero" text go through the same decoder,
 * so they follow the same rules for nulls, integers and duplicate keys. Failures to read or decode
 * an override end here as a notice beside a built-in table. An override replaces the built-in
 * table whole; the two are never merged.
 */
#include <yaml-cpp/yaml.h>

#include <string>

#include "base/files.h"
#include "mapping/type_table.h"
#include "yaml/decode.h"

namespace qb::mapping {

// The built-in table of the Zotero source, compiled in from types.yaml.
std::string_view DefaultTypesYAML();

namespace {

constexpr std::string_view kZoteroSourceID = "zotero";

// Errors carry the package's prefix and name the mapping at fault; a duplicate key is quoted.
constexpr yaml::Dialect kDialect{.prefix = "mapping: ",
                                 .key_errors = yaml::KeyErrors::kByMapping,
                                 .syntax_errors = yaml::SyntaxErrors::kByLine,
                                 .not_an_integer = "not a 64-bit integer",
                                 .out_of_range = "not a 64-bit integer"};

// An empty or null document succeeds and leaves `table` as it was. It is then the caller that
// turns the table down for having no entries, not this decoder.
Result<> DecodeTypeTableNodes(const YAML::Node& root, TypeTable& table) {
  if (!root.IsDefined() || root.IsNull()) return {};
  auto decode_types = [&](const std::string& name, const YAML::Node& code_node) -> Result<> {
    if (code_node.IsNull()) return {};
    auto code = yaml::DecodeInt(code_node, yaml::KeyPath("types", name), kDialect);
    if (!code) return Fail(code.error());
    table.types[name] = *code;
    return {};
  };
  auto decode_top = [&](const std::string& key, const YAML::Node& value) -> Result<> {
    if (value.IsNull()) return {};  // null keeps the earlier value
    if (key == "fallback_type") {
      auto code = yaml::DecodeInt(value, key, kDialect);
      if (!code) return Fail(code.error());
      table.fallback_type = *code;
    } else if (key == "types") {
      return yaml::ForEachEntry(value, "types", kDialect, decode_types);
    }
    // Accepting unknown keys means a misspelt "fallback_type" raises no error and the fallback
    // stays 0.
    return {};  // other keys are not ours
  };
  return yaml::ForEachEntry(root, "the top level", kDialect, decode_top);
}

// Decodes a table from YAML text; a syntax error names its line.
Result<TypeTable> DecodeTypeTable(std::string_view text) {
  // Filled through the reference captured below. On an error the table is dropped, so a
  // half-decoded one never gets out.
  TypeTable table;
  auto decoded =
      yaml::DecodeDocument(text, kDialect, [&](const YAML::Node& root) { return DecodeTypeTableNodes(root, table); });
  if (!decoded) return Fail(decoded.error());
  return table;
}

TypeTable DefaultTypeTableFor(std::string_view source_id) {
  // The fallback is given explicitly because the member's own default is 0, the web page code.
  if (source_id != kZoteroSourceID) return TypeTable{.types = {}, .fallback_type = type_code::kJournalArticle};
  // Decoded once, on first use; the language makes this initialisation thread-safe. Callers get
  // copies, so changing one leaves the shared table intact.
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
  // This must come before the path is built: "a/b" would point into a subfolder, and a NUL would
  // end the path early in a system call.
  if (!NamesFileInFolder(source_id)) {
    return {DefaultTypeTableFor(source_id),
            Errorf("mapping: source id %q cannot name an override file, fall back to built-in default", source_id)};
  }
  const std::string path = JoinPath(configs_dir, "mapping", std::string(source_id) + ".yaml");
  auto text = ReadRegularFile(path);
  if (!text) {
    if (text.error().Is(ErrNotExist())) return {DefaultTypeTableFor(source_id), std::nullopt};
    return {DefaultTypeTableFor(source_id),
            Errorf("mapping: %s read failed, fall back to built-in default: %w", path, text.error())};
  }
  auto decoded = DecodeTypeTable(*text);
  // A file holding only "fallback_type: 3" decodes but has no types, so its 3 is discarded along
  // with it.
  if (decoded && !decoded->types.empty()) return {std::move(*decoded), std::nullopt};
  // A decoded but empty table carries no error, so one is made here; error() is read only when
  // decoding failed.
  Error cause = decoded ? Error("mapping: no type entries under \"types\"") : decoded.error();
  return {DefaultTypeTableFor(source_id),
          Error(Sprintf("mapping: %s parse failed, fall back to built-in default", path), {cause})};
}

}  // namespace qb::mapping
