// Helpers for decoding YAML documents field by field, with errors as values.
//
// Every error says where it happened: a name (a key path such as "sync.max_retries", or the
// name of a mapping) and the 1-based line of the node at fault, as in
//   sync.max_retries (line 3): expected an integer, got a list
// The rest of the wording belongs to the reader of the document (its `Dialect`), so that each
// kind of document keeps its own texts.
//
// This header only declares yaml-cpp's node type; callers that look inside nodes include
// <yaml-cpp/yaml.h> themselves. Every function may be called from any thread on nodes that no
// other thread changes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace YAML {
class Node;
}  // namespace YAML

namespace qb::yaml {

// How errors about the keys of a mapping say where they are.
enum class KeyErrors {
  // By the key's own path: `sync.max_retries (line 3): duplicate key`. A key that is not a
  // text cannot be one of the reader's names and is skipped.
  kByKeyPath,
  // By the name of the mapping, quoting the key: `types (line 3): duplicate key "book"`. A key
  // that is not a text is an error: `types (line 2): a key must be a text, got a list`.
  kByMapping,
};

// How a syntax error of the document reads after the prefix.
enum class SyntaxErrors {
  kParserText,  // the parser's own text: `yaml-cpp: error at line 2, column 1: end of sequence flow not found`
  kByLine,      // `line 2: end of sequence flow not found`
};

// The wording of one kind of document's errors; readers spell out every field.
struct Dialect {
  std::string_view prefix;  // begins every error ("mapping: "); "" when the caller wraps them
  KeyErrors key_errors;
  SyntaxErrors syntax_errors;
  // End `<name> (line N): "<scalar>" is ` for a plain scalar that is not a decimal integer,
  // and for one beyond the 64-bit range.
  std::string_view not_an_integer;
  std::string_view out_of_range;
};

// The kind of `node` as errors name it: "a text", "a list", "a mapping", or "nothing" (null or
// undefined).
std::string_view KindPhrase(const YAML::Node& node);

// True for a scalar written quoted ('5' or "5") or tagged !!str: a text even when it looks like
// a number.
bool IsTextScalar(const YAML::Node& node);

// The 1-based line where `node` starts.
int LineOf(const YAML::Node& node);

// The path of `key` inside the mapping at `path`: "sync.max_retries", or the key alone when
// `path` is "" (the root).
std::string KeyPath(std::string_view path, std::string_view key);

// `<prefix><name> (line N): expected <want>, got <kind of node>`.
Error WrongKind(const YAML::Node& node, std::string_view name, std::string_view want, const Dialect& dialect);

// The integer written in `node`, which errors call `name`: a plain scalar of decimal digits
// with an optional sign, within the 64-bit range. Refused, each naming the line:
// - a node that is not a scalar (null included): WrongKind with "an integer";
// - a quoted or !!str scalar: `<name> (line N): expected an integer, got the quoted text "5"`;
// - any other text ("1.5", "0x10", "1e3", "four"): `<name> (line N): "1.5" is <not_an_integer>`;
// - digits beyond the 64-bit range: `<name> (line N): "9223372036854775808" is <out_of_range>`.
Result<int64_t> DecodeInt(const YAML::Node& node, std::string_view name, const Dialect& dialect);

// Called with each key and its value; an error stops the walk.
using EntryVisitor = std::function<Result<>(const std::string& key, const YAML::Node& value)>;

// Calls `visit` for the entries of the mapping `map` in document order and returns the first
// error. `path` is the mapping's key path under KeyErrors::kByKeyPath and its name in errors
// under KeyErrors::kByMapping. A node that is not a mapping fails before any visit (WrongKind
// with "a mapping", named `path`); a duplicate key, or a key that is not a text under
// kByMapping, fails when the walk reaches it, after the entries before it were visited.
Result<> ForEachEntry(const YAML::Node& map, std::string_view path, const Dialect& dialect, const EntryVisitor& visit);

// Parses `text` and gives the root node to `decode` (a null node for a document without
// content), returning what `decode` returns. A text is one document: a second one (after "---"
// or "..."), even an empty one, and a quoted text left open at the end are syntax errors, and
// `decode` is not called. yaml-cpp's exceptions, from parsing or from node accessors called
// inside `decode`, and those refusals become errors worded by `dialect.syntax_errors` after the
// prefix; any other std::exception gives the prefix and its own text.
Result<> DecodeDocument(std::string_view text, const Dialect& dialect,
                        const std::function<Result<>(const YAML::Node& root)>& decode);

}  // namespace qb::yaml
