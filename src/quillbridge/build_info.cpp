/*
 * Hands out credentials from macros the build must define, even if empty; leaving either out stops
 * compilation.
 */
#include "quillbridge/build_info.h"

#ifndef QB_BUILD_CLIENT_ID
#error "the build passes QB_BUILD_CLIENT_ID (possibly empty)"
#endif
#ifndef QB_BUILD_CLIENT_SECRET
#error "the build passes QB_BUILD_CLIENT_SECRET (possibly empty)"
#endif

namespace qb::quillbridge {

std::string_view BuildClientID() { return QB_BUILD_CLIENT_ID; }
std::string_view BuildClientSecret() { return QB_BUILD_CLIENT_SECRET; }

}  // namespace qb::quillbridge
