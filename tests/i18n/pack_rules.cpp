/*
 * Holds pack files to one fixed layout and takes from their texts the parts that translations must
 * share. ReadPackLayout goes through the pack line by line and has ReadQuoted read the key and
 * then the text, both moving one position along the line. The first broken rule ends the reading,
 * and its error gets the line number in front. The remaining functions work on a single text or
 * key and keep no state.
 */
#include "pack_rules.h"

#include <cctype>

#include "base/format.h"
#include "base/strings.h"

namespace qb::i18n::check {
namespace {

// Reads a double-quoted text at line[i], allowing only \" and \\; `i` ends after the quote.
Result<std::string> ReadQuoted(std::string_view line, size_t& i) {
  if (i >= line.size() || line[i] != '"') return Fail(Error("expected a double quote"));
  std::string out;
  for (++i; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      ++i;
      if (out.empty()) return Fail(Error("empty text"));
      if (!ValidUTF8(out)) return Fail(Error("text is not valid UTF-8"));
      return out;
    }
    // Without the cast the bytes of UTF-8 text would be negative where char is signed and be
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return Fail(Error("control character in a text"));
    if (c == '\\') {
      if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\'))
        return Fail(Error("only the escapes \\\" and \\\\ are allowed"));
      // Steps onto the escaped character here, so that an escaped quote is stored and not taken
      // for the closing one.
      c = line[++i];
    }
    out.push_back(c);
  }
  return Fail(Error("unterminated text"));
}

}  // namespace

Result<Entries> ReadPackLayout(std::string_view bytes) {
  if (!bytes.ends_with("\n}\n")) return Fail(Error("the pack must end with a line \"}\" and a line feed"));
  // The final line feed is cut off first; otherwise the split would end in an empty line instead
  // of "}".
  std::vector<std::string> lines = Split(bytes.substr(0, bytes.size() - 1), "\n");
  if (lines.size() < 3 || lines.front() != "{") return Fail(Error("line 1: expected \"{\" and at least one entry"));
  Entries entries;
  for (size_t n = 1; n + 1 < lines.size(); ++n) {
    std::string_view line = lines[n];
    // The index n counts from 0, so the line people see is n + 1.
    auto fail = [&](const Error& why) { return Fail(Errorf("line %d: %v", n + 1, why)); };
    if (!line.starts_with("  ")) return fail(Error("an entry starts with two blanks"));
    size_t i = 2;
    auto key = ReadQuoted(line, i);
    if (!key) return fail(key.error());
    if (line.substr(i, 2) != ": ") return fail(Error("expected \": \" after the key"));
    i += 2;
    auto text = ReadQuoted(line, i);
    if (!text) return fail(text.error());
    std::string_view rest = line.substr(i);
    // With four lines the entries are at 1 and 2, and 2 + 2 == 4 marks the second as the last.
    bool last = n + 2 == lines.size();
    if (rest != (last ? "" : ",")) return fail(Error(last ? "the last entry has no comma" : "expected a comma after the entry"));
    entries.emplace_back(std::move(*key), std::move(*text));
  }
  return entries;
}

std::vector<std::string> Placeholders(std::string_view text) {
  std::vector<std::string> out;
  // The search goes on one character after the brace, not after the name, so "{{a}}" still yields
  // {a}.
  for (size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    size_t j = i + 1;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
    if (j > i + 1 && j < text.size() && text[j] == '}') out.emplace_back(text.substr(i, j - i + 1));
  }
  return out;
}

std::vector<std::string> Verbs(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Flags come first, then width and precision, then one character as the verb: "%-5.2f" is read
    // as "-", "5.2" and "f".
    size_t j = i + 1;
    while (j < text.size() && std::string_view("+-# 0").find(text[j]) != std::string_view::npos) ++j;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.' ||
                               text[j] == '*' || text[j] == '[' || text[j] == ']'))
      ++j;
    size_t end = j < text.size() ? j + 1 : j;
    out.emplace_back(text.substr(i, end - i));
    // The loop's own step then lands just after the verb, so the second sign of "%%" does not
    // start another one.
    i = end - 1;
  }
  return out;
}

// Needs two or more parts, each of them ASCII letters in the default C locale and none empty;
// "a..b" fails on its middle part.
bool IsDottedKey(std::string_view key) {
  std::vector<std::string> parts = Split(key, ".");
  if (parts.size() < 2) return false;
  for (const auto& part : parts) {
    if (part.empty()) return false;
    for (char c : part)
      if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace qb::i18n::check
