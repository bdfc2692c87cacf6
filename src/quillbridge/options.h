// The command line of the program.
//
// Each option may be written with one or two leading dashes. A text option takes its value
// after "=" or as the next argument (whatever that argument looks like); a bool option is set
// by its bare name or given "=true" / "=false". Parsing stops at the first argument that is not
// an option, or after a lone "--"; the arguments after it are ignored. A repeated option keeps
// its last value. "-h", "-help" and "--help" ask for the usage listing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::quillbridge {

// The parsed options; `version` is held apart, in ParsedCommandLine.
struct CliOptions {
  bool headless = false;
  bool full = false;
  std::string dataDir;
  std::string zoteroDir;
  std::string username;
  std::string password;
  // True when `password` was given on the command line (possibly empty); a sign-in with a user
  // name but no password option asks for it instead.
  bool passwordGiven = false;
  bool resetVault = false;
};

// Where a secret sits in the arguments: argument `index` (0 is the first after the program
// name) from byte `offset` to its end.
struct SecretArg {
  size_t index = 0;
  size_t offset = 0;
};

struct ParsedCommandLine {
  enum class Status { kRun, kHelp, kError };
  Status status = Status::kRun;
  CliOptions options;
  bool version = false;
  // For kError: what is wrong, as one line ("flag provided but not defined: -x").
  std::string error;
  // The bytes holding the password, to be wiped from the process's argument memory.
  std::vector<SecretArg> secrets;
};

// Parses the arguments after the program name. Never fails: a malformed command line gives
// Status::kError with the error line.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args);

// The usage listing: one entry per option with its kind and its help text in the current
// language, each line ending with a line feed.
std::string Usage();

// Overwrites the secret bytes of `argv` (the arguments after the program name, as `main` got
// them) with zeros, so that the password no longer shows in the process's command line.
void WipeSecrets(std::span<char*> argv, const std::vector<SecretArg>& secrets);

}  // namespace qb::quillbridge
