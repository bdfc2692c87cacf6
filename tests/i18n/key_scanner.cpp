/*
 * Finds translation calls with a small lexer and a pattern match over its tokens. Lex cuts the
 * source into names, strings, punctuation and other literals and drops blanks and comments;
 * ScanKeys then looks for a call name, an opening parenthesis and a string. Matching on tokens
 * keeps calls written inside comments or strings from counting. Names are not resolved, so a
 * function of any namespace with a matching name counts. Lex and DecodeString move one shared
 * position and line counter, which gives each key its line.
 */
#include "key_scanner.h"

#include <cctype>
#include <set>

#include "base/strings.h"

namespace qb::i18n::check {
namespace {

// kOther marks tokens that matter only by being there, such as numbers and wide strings. If they
// were dropped, T(L"a" "b") would look like T("b").
enum class Kind { kIdent, kString, kPunct, kOther };

struct Token {
  Kind kind;
  std::string text;  // identifier name, decoded string value, or the punctuation
  // For a string that runs over several lines this is the line it starts on.
  int line;
};

// The cast is needed because the bytes of UTF-8 text are negative where char is signed, and
// std::isalpha is undefined for such values.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the body of an ordinary string literal starting after its opening quote; `i` ends
// after the closing quote.
std::string DecodeString(std::string_view s, size_t& i, int& line) {
  std::string out;
  while (i < s.size() && s[i] != '"') {
    char c = s[i++];
    if (c == '\n') ++line;
    // A backslash that is the very last character has nothing to escape and is kept as it is.
    if (c != '\\' || i >= s.size()) {
      out.push_back(c);
      continue;
    }
    char e = s[i++];
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      case 'x': {
        int v = 0;
        while (i < s.size() && HexValue(s[i]) >= 0) v = v * 16 + HexValue(s[i++]);
        out.push_back(static_cast<char>(v));
        break;
      }
      case 'u':
      case 'U': {
        size_t digits = e == 'u' ? 4 : 8;
        char32_t v = 0;
        for (size_t k = 0; k < digits && i < s.size() && HexValue(s[i]) >= 0; ++k) v = v * 16 + HexValue(s[i++]);
        AppendRune(out, v);
        break;
      }
      case '\n': ++line; break;  // line continuation
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          // At most two more digits follow the first, as in C++: \101 gives 1, then 8, then 65,
          // the letter A.
          for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + (s[i++] - '0');
          out.push_back(static_cast<char>(v));
        } else {
          out.push_back(e);  // \" \\ \' \?
        }
    }
  }
  if (i < s.size()) ++i;
  return out;
}

std::vector<Token> Lex(std::string_view s) {
  // L is both a literal prefix and a call name. Only a quote directly after the word makes it a
  // prefix, so L"x" is a wide string and L("x") a call.
  static const std::set<std::string, std::less<>> kPrefixes = {"L", "u", "U", "u8", "R", "LR", "uR", "UR", "u8R"};
  std::vector<Token> tokens;
  int line = 1;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (s.substr(i).starts_with("//")) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s.substr(i).starts_with("/*")) {
      size_t end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? s.size() : end + 2;
      for (size_t k = i; k < end; ++k) line += s[k] == '\n';
      i = end;
    } else if (IsIdentStart(c)) {
      size_t start = i;
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      std::string_view word = s.substr(start, i - start);
      if (i < s.size() && s[i] == '"' && kPrefixes.contains(word)) {
        int at = line;
        ++i;
        if (word.ends_with('R')) {
          size_t paren = s.find('(', i);
          // For R"raw(text)raw" the delimiter is raw and the closing mark )raw", so a quote or
          // parenthesis inside the body does not end it.
          std::string close = ")" + std::string(s.substr(i, paren - i)) + "\"";
          size_t end = s.find(close, paren);
          // A raw string that never closes ends the lexing; the tokens found so far are still
          // returned.
          if (paren == std::string_view::npos || end == std::string_view::npos) break;
          std::string body(s.substr(paren + 1, end - paren - 1));
          for (char b : body) line += b == '\n';
          i = end + close.size();
          // Only plain literals can be keys; a prefixed one is kept as another token.
          tokens.push_back({word == "R" ? Kind::kString : Kind::kOther, body, at});
        } else {
          std::string body = DecodeString(s, i, line);
          tokens.push_back({word == "u8" ? Kind::kString : Kind::kOther, body, at});
        }
      } else {
        tokens.push_back({Kind::kIdent, std::string(word), line});
      }
    } else if (c == '"') {
      // Taken before decoding, which moves the line counter past line feeds in the literal.
      int at = line;
      ++i;
      tokens.push_back({Kind::kString, DecodeString(s, i, line), at});
    } else if (c == '\'') {
      // An escape is skipped as two characters, so the quote in '\'' does not end the literal, and
      // a '"' does not open a string.
      ++i;
      while (i < s.size() && s[i] != '\'') i += s[i] == '\\' ? 2 : 1;
      ++i;
      tokens.push_back({Kind::kOther, "'", line});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Numbers, including digit separators (1'000) and suffixes.
      while (i < s.size() && (IsIdentChar(s[i]) || s[i] == '.' || (s[i] == '\'' && i + 1 < s.size() && std::isalnum(static_cast<unsigned char>(s[i + 1])))))
        ++i;
      // The value is not needed. Reading the separator in 1'000 as part of the number keeps it
      // from opening a character literal.
      tokens.push_back({Kind::kOther, "0", line});
    } else if (s.substr(i).starts_with("->")) {
      tokens.push_back({Kind::kPunct, "->", line});
      i += 2;
    } else {
      tokens.push_back({Kind::kPunct, std::string(1, c), line});
      ++i;
    }
  }
  return tokens;
}

bool IsPunct(const std::vector<Token>& t, size_t i, std::string_view p) {
  // The bounds check lets ScanKeys look at places past the last token.
  return i < t.size() && t[i].kind == Kind::kPunct && t[i].text == p;
}

}  // namespace

std::vector<KeyUse> ScanKeys(std::string_view source) {
  static const std::set<std::string, std::less<>> kFunctions = {"T", "Tr", "Tf", "L"};
  std::vector<Token> t = Lex(source);
  std::vector<KeyUse> uses;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].kind != Kind::kIdent || !kFunctions.contains(t[i].text) || !IsPunct(t, i + 1, "(")) continue;
    // Only the token before the name is looked at, so i18n::T still counts: its neighbour is a
    // colon.
    if (i > 0 && (IsPunct(t, i - 1, ".") || IsPunct(t, i - 1, "->"))) continue;
    size_t k = i + 2;
    if (t[i].text == "Tr") {
      // Skip the language argument up to the first comma at the call's own depth.
      int depth = 0;
      while (k < t.size() && !(depth == 0 && (IsPunct(t, k, ",") || IsPunct(t, k, ")")))) {
        if (IsPunct(t, k, "(") || IsPunct(t, k, "{") || IsPunct(t, k, "[")) ++depth;
        if (IsPunct(t, k, ")") || IsPunct(t, k, "}") || IsPunct(t, k, "]")) --depth;
        ++k;
      }
      if (!IsPunct(t, k, ",")) continue;
      ++k;
    }
    if (k >= t.size() || t[k].kind != Kind::kString) continue;
    KeyUse use{t[i].text, "", t[k].line};
    while (k < t.size() && t[k].kind == Kind::kString) use.key += t[k++].text;
    // The literals must fill the whole argument. T("prefix" + key) stops at the plus sign and is
    // dropped, as its key is known only at run time.
    if (IsPunct(t, k, ",") || IsPunct(t, k, ")")) uses.push_back(std::move(use));
  }
  return uses;
}

}  // namespace qb::i18n::check
