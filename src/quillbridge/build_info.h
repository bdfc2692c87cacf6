// Values fixed when the program is built.
#pragma once

#include <string_view>

namespace qb::quillbridge {

inline constexpr std::string_view kProgramName = "quillbridge";
inline constexpr std::string_view kAppVersion = "0.1.0";

// The OAuth client credentials compiled in by the build (empty unless the build passes them).
// Every configuration load receives them as the layer between the environment and the file.
// Never log or print the secret.
std::string_view BuildClientID();
std::string_view BuildClientSecret();

}  // namespace qb::quillbridge
