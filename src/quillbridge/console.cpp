#include "quillbridge/console.h"

#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/strings.h"
#include "base/unicode_format.h"
#include "i18n/i18n.h"

namespace qb::quillbridge {

void WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

// Characters a terminal must not receive raw: controls drive it, line and paragraph separators
// break the line, and format characters are invisible yet hide, reorder or smuggle text.
bool ShownEscaped(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;
  if (r == 0x2028 || r == 0x2029) return true;
  // The zero-width non-joiner and joiner are part of real words and emoji (Persian spellings,
  // joined emoji such as a woman and a laptop): escaping them would break what they shape.
  if (r == 0x200C || r == 0x200D) return false;
  return IsFormatRune(r);
}
}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    const char32_t r = DecodeRune(text, i, &n);
    const bool invalid = r == 0xFFFD && n == 1;
    if (!invalid && !ShownEscaped(r)) {
      out.append(text.substr(i, n));
    } else {
      // A character of several bytes (U+0080 to U+009F, a format character) shows each of them.
      for (size_t k = i; k < i + n; ++k) {
        const auto byte = static_cast<unsigned char>(text[k]);
        out += "\\x";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
      }
    }
    i += n;
  }
  return out;
}

void PrintError(std::string_view line) { WriteText(STDERR_FILENO, TerminalText(line) + "\n"); }

void PrintOut(std::string_view line) { WriteText(STDOUT_FILENO, TerminalText(line) + "\n"); }

void PrintLogHint(const std::string& data_dir) {
  PrintError(i18n::T("error.seeLogs", {{"path", JoinPath(data_dir, "logs")}}));
}

}  // namespace qb::quillbridge
