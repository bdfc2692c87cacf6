// The user settings as the service stores them: checked and cleaned as the settings form checks
// and cleans them, so that nothing the configuration would have to refuse is ever stored.
#pragma once

#include <map>
#include <string>

#include "base/error.h"

namespace qb::appsvc {

// `values` as they are to be stored, or the refusal of the first bad one in key order (an error
// whose text is the translated sentence, naming the setting):
// - a key is letters, digits, ".", "_" and "-", at most 128 of them;
// - a value is UTF-8 text without a NUL character, at most config::kMaxTextBytes bytes;
// - upload concurrency 1–4, batch size 1–100 and retries 0–10, as the form says; the maximum
//   attachment size 0 to 1048576 MB and the multipart threshold 1 to 1048576 MB; each stored as
//   its plain decimal;
// - the attachment whitelist holds at least one extension;
// - the default folder name is cleaned as folder names are (config::CleanFolderName); a blank
//   one is stored empty, which stands for the default name.
// Keys are matched without regard to case, as the configuration matches them.
Result<std::map<std::string, std::string>> CheckedSettings(const std::map<std::string, std::string>& values);

}  // namespace qb::appsvc
