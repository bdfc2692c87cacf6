// What the configuration takes from its layers, before normalisation repairs what it can.
//
// Every text is UTF-8 without a NUL character and at most kMaxTextBytes bytes long (a list of
// texts counts as its entries joined by ","). Every integer lies within the bounds of its key:
// normalisation turns values just outside its limits into the nearest sensible one (a batch
// size of 500 becomes 100, retries of -1 become 0), and the bounds here refuse those that it
// cannot repair, such as a million retries or a size limit that overflows when counted in bytes.
//
// A value outside is refused where it is written: the override file fails to load with an error
// naming the key. Where a bad value must not stop the program, in the environment and in the
// stored user settings, it is ignored and the earlier layer's value stays (Load reports it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace qb::config {

inline constexpr size_t kMaxTextBytes = 4096;

// Why a text is refused.
enum class TextFault { kNone, kNotUTF8, kNUL, kTooLong };

TextFault CheckText(std::string_view text);

// The fault as errors word it after the key: "is not UTF-8 text", "holds a NUL character",
// "is longer than 4096 bytes". Never quotes the text, which may be a secret.
std::string TextFaultPhrase(TextFault fault);

struct IntBounds {
  int64_t min = std::numeric_limits<int64_t>::min();
  int64_t max = std::numeric_limits<int64_t>::max();

  bool Contains(int64_t value) const { return value >= min && value <= max; }
};

// The bounds of the integer setting `key` ("sync.max_retries", lower-case); nullopt for a key
// that is not an integer setting.
std::optional<IntBounds> IntegerBounds(std::string_view key);

// "1000000 is out of range (at most 10)", or "(0 to 1048576)" when there is a lower bound.
std::string OutOfRangePhrase(int64_t value, IntBounds bounds);

// Folder names as the cloud gets them: runs of white space (tabs and line ends included) become
// one blank, the ends are trimmed, and the name is cut to its first kMaxFolderNameRunes
// characters (code points); invalid UTF-8 becomes U+FFFD. nullopt when nothing is left.
inline constexpr size_t kMaxFolderNameRunes = 64;
std::optional<std::string> CleanFolderName(std::string_view name);

}  // namespace qb::config
