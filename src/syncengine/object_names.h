// Object names, content types and digests of uploaded attachment files.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "datasource/stream.h"

namespace qb::syncengine {

// 21 characters drawn uniformly from "A-Za-z0-9_-" with the system's secure random source.
std::string NanoID();

// True when a stored file name the service reports may be reused as it is: 8 to 64 letters,
// digits, "_" or "-", then any number of parts of a "." and 1 to 10 letters or digits.
bool ReusableObjectName(std::string_view name);

// The content type of a lower-case extension with its dot; "application/octet-stream" for any
// other extension or none.
std::string_view ContentTypeFor(std::string_view ext);

struct StreamDigest {
  std::string md5_hex;     // 32 lower-case hex digits
  std::string md5_base64;  // standard Base64 with padding of the 16 digest bytes
  int64_t bytes = 0;       // bytes read
};

// Reads `stream` to its end in pieces and digests it. A cancelled context stops the read with
// the context's error; a read error is returned as it is.
Result<StreamDigest> StreamMD5(const Context& ctx, datasource::ReadStream& stream);

}  // namespace qb::syncengine
