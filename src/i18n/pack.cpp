/*
 * Turns the JSON text of a language pack into a table of texts, and picks the bytes of a built-in
 * pack by language code. ParsePack hands bad input back as an error, while EmbeddedBundle runs the
 * same parse on the bytes it is given and ends the process on an error or an empty table.
 */
#include "i18n/pack.h"

#include <cstdio>
#include <cstdlib>

#include "base/json.h"
#include "i18n/i18n.h"

namespace qb::i18n {
std::string_view BuiltInPackZhCN();
std::string_view BuiltInPackEnUS();
}  // namespace qb::i18n

namespace qb::i18n {
namespace {

std::string_view KindPhrase(const json::Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  return "a text";
}

}  // namespace

Result<Table> ParsePack(std::string_view bytes) {
  auto doc = json::Parse(bytes);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Errorf("a language pack must be a JSON object, not %s", KindPhrase(*doc)));
  Table table;
  table.reserve(doc->size());
  for (const auto& [key, value] : doc->items()) {
    // One wrong member refuses the whole pack: {"a":"x","b":3} fails at "b", which is reported as
    // "a number".
    if (!value.is_string()) return Fail(Errorf("entry %q is %s, not a text", key, KindPhrase(value)));
    table.emplace(key, value.get<std::string>());
  }
  return table;
}

Table EmbeddedBundle(std::string_view code, std::string_view bytes) {
  auto table = ParsePack(bytes);
  if (!table) {
    std::string msg = Sprintf("i18n: built-in language pack %s parse failed: %v", code, table.error());
    std::fprintf(stderr, "%s\n", msg.c_str());
    std::abort();
  }
  if (table->empty()) {
    std::string msg = Sprintf("i18n: built-in language pack %s is empty", code);
    std::fprintf(stderr, "%s\n", msg.c_str());
    std::abort();
  }
  return std::move(*table);
}

std::string_view BuiltinPack(std::string_view code) {
  if (code == kZhCN) return BuiltInPackZhCN();
  if (code == kEnUS) return BuiltInPackEnUS();
  // Any other code gives an empty view rather than an error, so callers must tell that case apart
  // themselves.
  return {};
}

}  // namespace qb::i18n
