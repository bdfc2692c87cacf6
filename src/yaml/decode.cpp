#include "yaml/decode.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <set>

#include "base/strings.h"

namespace qb::yaml {

std::string_view KindPhrase(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar: return "a text";
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    default: return "nothing";
  }
}

bool IsTextScalar(const YAML::Node& node) {
  // yaml-cpp tags a quoted scalar "!" and a plain one "?".
  return node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str";
}

int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

std::string KeyPath(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string out(path);
  out += '.';
  out += key;
  return out;
}

Error WrongKind(const YAML::Node& node, std::string_view name, std::string_view want, const Dialect& dialect) {
  return Errorf("%s%s (line %d): expected %s, got %s", dialect.prefix, name, LineOf(node), want, KindPhrase(node));
}

Result<int64_t> DecodeInt(const YAML::Node& node, std::string_view name, const Dialect& dialect) {
  if (!node.IsScalar()) return Fail(WrongKind(node, name, "an integer", dialect));
  if (IsTextScalar(node)) {
    return Fail(Errorf("%s%s (line %d): expected an integer, got the quoted text %q", dialect.prefix, name,
                       LineOf(node), node.Scalar()));
  }
  auto value = ParseInt64(node.Scalar());
  if (!value) {
    bool range = value.error().Text().ends_with("value out of range");
    return Fail(Errorf("%s%s (line %d): %q is %s", dialect.prefix, name, LineOf(node), node.Scalar(),
                       range ? dialect.out_of_range : dialect.not_an_integer));
  }
  return *value;
}

Result<> ForEachEntry(const YAML::Node& map, std::string_view path, const Dialect& dialect, const EntryVisitor& visit) {
  if (!map.IsMap()) return Fail(WrongKind(map, path, "a mapping", dialect));
  const bool by_mapping = dialect.key_errors == KeyErrors::kByMapping;
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : map) {
    const YAML::Node key = entry.first;
    if (!key.IsScalar()) {
      if (!by_mapping) continue;
      return Fail(Errorf("%s%s (line %d): a key must be a text, got %s", dialect.prefix, path, LineOf(key),
                         KindPhrase(key)));
    }
    if (!seen.insert(key.Scalar()).second) {
      if (by_mapping) {
        return Fail(Errorf("%s%s (line %d): duplicate key %q", dialect.prefix, path, LineOf(key), key.Scalar()));
      }
      return Fail(Errorf("%s%s (line %d): duplicate key", dialect.prefix, KeyPath(path, key.Scalar()), LineOf(key)));
    }
    if (auto r = visit(key.Scalar(), YAML::Node(entry.second)); !r) return r;
  }
  return {};
}

Result<> DecodeDocument(std::string_view text, const Dialect& dialect,
                        const std::function<Result<>(const YAML::Node& root)>& decode) {
  try {
    return decode(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& e) {
    if (dialect.syntax_errors == SyntaxErrors::kByLine) {
      return Fail(Errorf("%sline %d: %s", dialect.prefix, e.mark.line + 1, e.msg));
    }
    return Fail(Errorf("%s%s", dialect.prefix, e.what()));
  } catch (const std::exception& e) {
    return Fail(Errorf("%s%s", dialect.prefix, e.what()));
  }
}

}  // namespace qb::yaml
