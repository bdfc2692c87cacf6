/*
 * Turns an AddTrace into bracketed text at the end of a message and reads it back. Writing and
 * reading apply the same checks to folder id, file name and digest, so a value the reader would
 * reject is not written. Stripping and display both ask ParseAddTrace first, so text that merely
 * resembles a trace is left alone.
 */
#include "syncengine/add_trace.h"

#include <map>

#include "base/format.h"
#include "base/strings.h"

namespace qb::syncengine {

namespace {

constexpr std::string_view kOpen = "[pending-add ";

// Leaves out blank, '=' and brackets, so a file name cannot split a field or end the trace early.
// Callers allow the empty name separately.
bool SafeToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool HexDigest(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Fields may come in any order, unknown names are ignored and a repeated name keeps its last
// value, but all five must be present.
std::optional<AddTrace> ParseBody(std::string_view body) {
  std::map<std::string, std::string, std::less<>> fields;
  for (const std::string& part : Split(body, " ")) {
    size_t eq = part.find('=');
    if (eq == std::string::npos) return std::nullopt;
    fields[part.substr(0, eq)] = part.substr(eq + 1);
  }
  auto field = [&](std::string_view name) -> std::optional<std::string> {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return it->second;
  };
  auto folder = field("folder");
  auto file = field("file");
  auto known = field("known");
  auto fresh = field("fresh");
  auto md5 = field("md5");
  if (!folder || !file || !known || !fresh || !md5) return std::nullopt;
  auto folder_id = ParseInt64(*folder);
  auto known_id = ParseInt64(*known);
  if (!folder_id || *folder_id <= 0 || !known_id) return std::nullopt;
  if ((!file->empty() && !SafeToken(*file)) || (!md5->empty() && !HexDigest(*md5))) return std::nullopt;
  if (*fresh != "0" && *fresh != "1") return std::nullopt;
  return AddTrace{*folder_id, *file, *known_id, *fresh == "1", *md5};
}

}  // namespace

std::optional<std::string> FormatAddTrace(const AddTrace& trace) {
  if (trace.folder_id <= 0) return std::nullopt;
  if (!trace.file_name.empty() && !SafeToken(trace.file_name)) return std::nullopt;
  if (!trace.md5_hex.empty() && !HexDigest(trace.md5_hex)) return std::nullopt;
  return Sprintf("%sfolder=%d file=%s known=%d fresh=%d md5=%s]", kOpen, trace.folder_id, trace.file_name,
                 trace.known_max_id, trace.fresh_name ? 1 : 0, trace.md5_hex);
}

std::string WithTrace(std::string_view message, const AddTrace& trace) {
  auto marker = FormatAddTrace(trace);
  // The fallback still matters: `message` itself might end in something that parses as a trace.
  if (!marker) return WithoutTrace(message);
  std::string out(message);
  if (!out.empty()) out += ' ';
  out += *marker;
  return out;
}

std::string WithoutTrace(std::string_view message) {
  std::string out(message);
  // One dot is enough, because ParseAddTrace requires ']' as the last character.
  if (ParseAddTrace(out)) out += '.';
  return out;
}

std::string WithoutTraceForDisplay(std::string_view message) {
  if (!ParseAddTrace(message)) return std::string(message);
  std::string_view text = message.substr(0, message.rfind(kOpen));
  while (text.ends_with(' ')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<AddTrace> ParseAddTrace(std::string_view message) {
  if (!message.ends_with(']')) return std::nullopt;
  size_t at = message.rfind(kOpen);
  if (at == std::string_view::npos) return std::nullopt;
  // kOpen has 13 characters, so a 60-character message with the opening at 20 has a body of 60 - 1
  // - 20 - 13 = 26. The length cannot underflow: kOpen ends in a blank, so the closing ']' lies
  // after it.
  return ParseBody(message.substr(at + kOpen.size(), message.size() - 1 - at - kOpen.size()));
}

}  // namespace qb::syncengine
