#include "yaml/decode.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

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

namespace {

// The documents of a text and the scalars of its first one, as the parser meets them.
class DocumentEvents final : public YAML::EventHandler {
 public:
  struct Scalar {
    YAML::Mark mark;
    std::string value;
  };

  std::vector<YAML::Mark> starts;  // where each document begins
  std::vector<Scalar> scalars;     // of the first document

  void OnDocumentStart(const YAML::Mark& mark) override { starts.push_back(mark); }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t, const std::string& value) override {
    if (starts.size() == 1) scalars.push_back({mark, value});
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// Parses the first document of `text` and, when there is one, the second.
DocumentEvents ParseEvents(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  DocumentEvents events;
  if (parser.HandleNextDocument(events)) (void)parser.HandleNextDocument(events);
  return events;
}

// A text in UTF-16 or UTF-32 (a zero byte among its first four, or a UTF-16 byte-order mark),
// which the parser reads but to which nothing can be appended byte by byte.
bool WideEncoding(std::string_view text) {
  if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) return true;
  return text.substr(0, 4).find('\0') != std::string_view::npos;
}

// A line the parser reads as a comment unless it is still inside a quoted text.
constexpr std::string_view kProbe = "#qb-end-of-text-probe";

std::optional<YAML::ParserException> CheckWholeDocument(const std::string& text) {
  const DocumentEvents events = ParseEvents(text);
  if (events.starts.size() > 1) {
    return YAML::ParserException(events.starts[1], "a second document begins here; the text may hold one");
  }
  // The parser ends a quoted text that is never closed at the end of the input, as if it were
  // closed there. A comment line added after the text then shows up inside one of its values.
  if (WideEncoding(text)) return std::nullopt;
  auto probed = [](const std::vector<DocumentEvents::Scalar>& scalars) {
    return std::find_if(scalars.begin(), scalars.end(),
                        [](const DocumentEvents::Scalar& s) { return s.value.find(kProbe) != std::string::npos; });
  };
  std::string extended = text;
  extended += '\n';
  extended += kProbe;
  extended += '\n';
  std::optional<DocumentEvents> with_probe;
  try {
    with_probe = ParseEvents(extended);
  } catch (const YAML::Exception&) {
    return std::nullopt;  // nothing more to learn than what the text says by itself
  }
  auto open = probed(with_probe->scalars);
  if (open == with_probe->scalars.end() || probed(events.scalars) != events.scalars.end()) return std::nullopt;
  return YAML::ParserException(open->mark, "a quoted text is not closed before the end");
}

Error SyntaxError(const YAML::Exception& e, const Dialect& dialect) {
  if (dialect.syntax_errors == SyntaxErrors::kByLine) {
    return Errorf("%sline %d: %s", dialect.prefix, e.mark.line + 1, e.msg);
  }
  return Errorf("%s%s", dialect.prefix, e.what());
}

}  // namespace

Result<> DecodeDocument(std::string_view text, const Dialect& dialect,
                        const std::function<Result<>(const YAML::Node& root)>& decode) {
  try {
    const std::string whole(text);
    if (auto refused = CheckWholeDocument(whole)) return Fail(SyntaxError(*refused, dialect));
    return decode(YAML::Load(whole));
  } catch (const YAML::Exception& e) {
    return Fail(SyntaxError(e, dialect));
  } catch (const std::exception& e) {
    return Fail(Errorf("%s%s", dialect.prefix, e.what()));
  }
}

}  // namespace qb::yaml
