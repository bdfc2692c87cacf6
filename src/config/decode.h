// Decoding a YAML document onto an existing Config.
#pragma once

#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace qb::config {

// Decodes `text` onto `cfg` field by field: keys present replace earlier values, absent or null
// keys keep them, unknown keys are ignored. A syntax error, a duplicate key, a value of the wrong
// kind, an integer outside the 64-bit range or the bounds of its key, or a text that limits.h
// refuses is an error naming the key and its line, and may
// leave `cfg` partly decoded (callers drop it). Values of text fields are never quoted in
// errors, so a secret does not end up in a log.
Result<> DecodeYAML(std::string_view text, Config& cfg);

}  // namespace qb::config
