/*
 * Walks the arguments once from left to right, looks each option up in a table that also drives
 * the usage listing, and copies the values into the result. On the way it notes where each
 * password value sits, as an argument index and a byte offset. The wiping step relies on those
 * positions, so it needs the same argument list, and it must run after parsing, which still reads
 * the bytes it clears.
 */
#include "quillbridge/options.h"

#include <string.h>

#include <array>

#include "base/format.h"
#include "i18n/i18n.h"
#include "quillbridge/build_info.h"

namespace qb::quillbridge {

namespace {

enum class Kind { kBool, kText };

struct OptionSpec {
  std::string_view name;
  Kind kind;
  std::string_view help_key;
};

// In the order the usage listing shows them.
constexpr std::array<OptionSpec, 8> kOptions = {{
    {"headless", Kind::kBool, "cli.headless"},
    {"full", Kind::kBool, "cli.full"},
    {"data-dir", Kind::kText, "cli.dataDir"},
    {"zotero-dir", Kind::kText, "cli.zoteroDir"},
    {"username", Kind::kText, "cli.username"},
    {"password", Kind::kText, "cli.password"},
    {"version", Kind::kBool, "cli.version"},
    {"reset-vault", Kind::kBool, "cli.resetVault"},
}};

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid for the whole run.
const OptionSpec* FindOption(std::string_view name) {
  for (const auto& declared : kOptions) {
    if (declared.name == name) return &declared;
  }
  return nullptr;
}

// Names are compared again here, so a new bool entry in kOptions also needs a branch; without one
// it would parse and set nothing.
void SetBool(ParsedCommandLine& out, std::string_view name, bool value) {
  CliOptions& o = out.options;
  if (name == "headless") o.headless = value;
  else if (name == "full") o.full = value;
  else if (name == "version") out.version = value;
  else if (name == "reset-vault") o.resetVault = value;
}

void SetText(ParsedCommandLine& out, std::string_view name, std::string_view value) {
  CliOptions& o = out.options;
  if (name == "data-dir") o.dataDir = value;
  else if (name == "zotero-dir") o.zoteroDir = value;
  else if (name == "username") o.username = value;
  else if (name == "password") {
    o.password = value;
    o.passwordGiven = true;
  }
}

// Keeps what was parsed so far, including the secret positions, so a password given before the
// faulty argument can still be wiped.
ParsedCommandLine Failed(ParsedCommandLine out, std::string error) {
  out.status = ParsedCommandLine::Status::kError;
  out.error = std::move(error);
  return out;
}

}  // namespace

ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args) {
  ParsedCommandLine out;
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // A lone "-" is too short to be an option and ends the parsing too.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends the options
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = arg.substr(dashes);
    // Rejects forms such as "---x" and "-=x", which leave no usable name after the dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') return Failed(std::move(out), "bad flag syntax: " + std::string(arg));
    ++i;

    bool has_value = false;
    std::string_view value;
    size_t value_offset = 0;
    // Only the first "=" splits, so a value may contain more of them. For "--password=abc", dashes
    // is 2 and eq is 8, which gives offset 11, where "abc" starts in the whole argument.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      value_offset = dashes + eq + 1;
      name = name.substr(0, eq);
      has_value = true;
    }

    const OptionSpec* declared = FindOption(name);
    if (declared == nullptr) {
      if (name == "help" || name == "h") {
        out.status = ParsedCommandLine::Status::kHelp;
        return out;
      }
      return Failed(std::move(out), "flag provided but not defined: -" + std::string(name));
    }

    // A bool option does not take the next argument: in "-full false" the word "false" is a
    // non-option and ends the parsing.
    if (declared->kind == Kind::kBool) {
      if (!has_value || value == "true") {
        SetBool(out, name, true);
      } else if (value == "false") {
        SetBool(out, name, false);
      } else {
        return Failed(std::move(out), Sprintf("invalid boolean value %q for -%s: parse error", value, name));
      }
      continue;
    }

    // i has already moved past the option, so i - 1 is the option's own argument, which holds an
    // inline value.
    size_t value_index = i - 1;
    if (!has_value) {
      if (i >= args.size()) return Failed(std::move(out), "flag needs an argument: -" + std::string(name));
      value = args[i];
      value_index = i;
      value_offset = 0;
      ++i;
    }
    // Recorded at each occurrence: a repeated password keeps only its last value, but the earlier
    // ones must be wiped as well.
    if (name == "password") out.secrets.push_back({value_index, value_offset});
    SetText(out, name, value);
  }
  return out;
}

std::string Usage() {
  std::string text = "Usage of " + std::string(kProgramName) + ":\n";
  for (const auto& declared : kOptions) {
    text += "  -" + std::string(declared.name);
    if (declared.kind == Kind::kText) text += " string";
    text += "\n        " + i18n::T(declared.help_key) + "\n";
  }
  return text;
}

void WipeSecrets(std::span<char*> argv, const std::vector<SecretArg>& secrets) {
  for (const SecretArg& secret : secrets) {
    if (secret.index >= argv.size() || argv[secret.index] == nullptr) continue;
    char* arg = argv[secret.index];
    size_t length = strlen(arg);
    // An offset at the end means an empty value, as in "--password=", with nothing to clear.
    if (secret.offset >= length) continue;
    // explicit_bzero is not optimised away as a plain memset might be. The bytes before the
    // offset, such as "--password=", stay.
    explicit_bzero(arg + secret.offset, length - secret.offset);
  }
}

}  // namespace qb::quillbridge
