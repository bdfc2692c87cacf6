// The layers of Load after the YAML documents, and the final normalisation.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace qb::config {

// The integer rule of the environment and the stored settings: the trimmed text as a decimal
// integer with an optional sign; when it does not parse, the field keeps its earlier value.
// Values that limits.h refuses keep the earlier value too. Each value passed over is added to
// `ignored` (when given) as an error naming its variable or key.

// Applies the environment variables that are not empty (texts unchanged, untrimmed).
void ApplyEnv(Config& cfg, const EnvLookup& env, std::vector<Error>* ignored = nullptr);

// Applies the stored settings in ascending byte order of their keys, each key lower-cased
// before matching; keys of other names are ignored.
void ApplySettings(Config& cfg, const std::map<std::string, std::string>& settings,
                   std::vector<Error>* ignored = nullptr);

// Sets the effective client credentials: the first non-blank of the environment's value, the
// caller's value and the Auth section's value, unchanged.
void ChooseCredentials(Config& cfg, const EnvLookup& env, std::string_view client_id, std::string_view client_secret,
                       std::vector<Error>* ignored = nullptr);

// Fills defaults and enforces limits.
void Normalize(Config& cfg);

// The extension rule: lower-case, trim, put a leading "." where missing, drop empty entries;
// an empty result, or one equal as a set to a former default, becomes the current default.
std::vector<std::string> NormalizeExtensions(const std::vector<std::string>& list);

}  // namespace qb::config
