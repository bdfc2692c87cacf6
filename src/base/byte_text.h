// Byte counts as people read them.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

// "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB" ... up to TB; a negative count reads as "0 B".
std::string BytesText(int64_t bytes);

}  // namespace qb
