/*
 * Reads the data directory out of a prefs.js file: a bounded read, a split into lines, a pattern
 * match for each line, and then the unquoting of the value. Nothing is executed; lines that don't
 * match are skipped, so comments and unknown content do no harm to the rest. The unquoting is
 * strict first and falls back to a lenient form when an escape is invalid.
 */
#include "datasource/zotero/prefs.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.h"

namespace qb::datasource::zotero {
namespace {

// Bytes are matched one by one (Latin-1), so a line with invalid UTF-8 still matches.
const RE2& UserPrefPattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    // The value group is lazy but the whole line must match, so it grows until only the closing
    // parenthesis and optional semicolon remain. For user_pref("a", "b)"); the value is "b)" with
    // its quotes, not cut at the first parenthesis.
    return RE2(R"re(\s*user_pref\(\s*"([^"]+)"\s*,\s*(.*?)\s*\)\s*;?\s*)re", options);
  }();
  return pattern;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at s[i..]; false when there are fewer.
bool ReadHex(std::string_view s, size_t i, size_t digits, uint32_t& value) {
  if (i + digits > s.size()) return false;
  value = 0;
  for (size_t k = 0; k < digits; ++k) {
    int d = HexDigit(s[i + k]);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// Surrogates (D800 to DFFF) are not characters by themselves and have no valid UTF-8 form, so an
// escape naming one is refused.
bool ValidRune(uint32_t r) { return r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF); }

// The body of a double-quoted string literal (between the quotes) with its escapes resolved,
// by the rules of Go's strconv.Unquote; false for an unescaped quote or line feed, or an
// invalid escape. Invalid UTF-8 outside escapes becomes U+FFFD.
bool UnescapeBody(std::string_view s, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '\n') return false;
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t n = 0;
      char32_t r = DecodeRune(s, i, &n);
      // A genuine U+FFFD takes three bytes in UTF-8, so a width of 1 marks a byte that did not
      // decode.
      if (r == 0xFFFD && n == 1) AppendRune(out, r);
      else out.append(s.substr(i, n));
      i += n;
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (i + 1 >= s.size()) return false;
    char e = s[i + 1];
    // From here i stands just after the escape letter, where the digit readers start; each of them
    // then advances i by the digits it used.
    i += 2;
    uint32_t value = 0;
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'x':
        if (!ReadHex(s, i, 2, value)) return false;
        // The byte is not encoded as a character: \xC3\xA9 yields two bytes that together form one
        // UTF-8 character.
        out.push_back(static_cast<char>(value));  // a raw byte
        i += 2;
        break;
      case 'u':
      case 'U': {
        size_t digits = e == 'u' ? 4 : 8;
        if (!ReadHex(s, i, digits, value) || !ValidRune(value)) return false;
        AppendRune(out, static_cast<char32_t>(value));
        i += digits;
        break;
      }
      // Exactly three octal digits are required, the first already held in e. \101 gives 1*64 +
      // 0*8 + 1 = 65, "A"; \400 would be 256 and is refused as too large for a byte.
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        if (i + 2 > s.size()) return false;
        value = static_cast<uint32_t>(e - '0');
        for (size_t k = 0; k < 2; ++k) {
          char d = s[i + k];
          if (d < '0' || d > '7') return false;
          value = value * 8 + static_cast<uint32_t>(d - '0');
        }
        if (value > 255) return false;
        out.push_back(static_cast<char>(value));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// At most `limit` bytes of a regular file; nothing when it cannot be opened or read. A fifo or
// device is refused without blocking.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t limit) {
  // O_NONBLOCK keeps the open of a fifo from waiting for a writer. The type is then checked on the
  // descriptor, so the check applies to the very file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buffer[64 * 1024];
  while (data.size() < limit) {
    // The last request shrinks to what is left of the limit, so the result cannot exceed it.
    size_t want = std::min(sizeof(buffer), limit - data.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      // A read interrupted by a signal is repeated; other errors discard what was read so far.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

bool MatchUserPref(std::string_view line, std::string& name, std::string& value) {
  return RE2::FullMatch(line, UserPrefPattern(), &name, &value);
}

std::optional<std::string> UnquoteJSString(std::string_view value) {
  std::string_view v = TrimSpace(value);
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  std::string_view body = v.substr(1, v.size() - 2);
  std::string out;
  if (UnescapeBody(body, out)) return out;
  // The partial output is dropped and the raw body used. For example D:\\a\q fails at \q and
  // becomes D:\a\q.
  return ReplaceAll(body, "\\\\", "\\");
}

std::optional<std::string> ReadPrefsDataDir(const std::string& path) {
  auto text = ReadRegularFile(path, kMaxPrefsBytes);
  if (!text) return std::nullopt;
  std::string dir;
  std::string name, value;
  // The lines are views into `text`, which must outlive the loop.
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = TrimSpace(rest.substr(0, end));
    // A last line without a line feed is still handled, after which the rest is empty and the loop
    // ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || !MatchUserPref(line, name, value)) continue;
    if (name == "extensions.zotero.dataDir") {
      // A value that is not a quoted string leaves an earlier directory standing, while a later
      // empty string replaces it and leads to no result.
      if (auto unquoted = UnquoteJSString(value)) dir = TrimSpaceCopy(*unquoted);
    } else if (name == "extensions.zotero.useDataDir" && value == "false") {
      // Returning at once makes this setting win whether it stands before or after the directory
      // line.
      return std::nullopt;
    }
  }
  if (dir.empty()) return std::nullopt;
  return dir;
}

}  // namespace qb::datasource::zotero
