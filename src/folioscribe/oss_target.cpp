/*
 * Checks, on text alone, whether an endpoint, a bucket name and an object key may go into an
 * upload URL. NormalizeEndpoint strips and judges nothing; ValidEndpoint expects its result, since
 * a scheme or slash left in place is refused there. Host checks answer true or false, while the
 * key check names the rule that was broken.
 */
#include "folioscribe/oss_target.h"

#include "base/strings.h"

namespace qb::folioscribe {
namespace {

bool IsHostLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool ValidHostName(std::string_view host) {
  // 253 and 63 are the DNS length limits for a whole name and for one label.
  if (host.empty() || host.size() > 253) return false;
  for (const std::string& label : Split(host, ".")) {
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      if (!IsHostLabelChar(c)) return false;
    }
  }
  return true;
}

bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string NormalizeEndpoint(std::string_view endpoint) {
  std::string_view s = TrimSpace(endpoint);
  if (HasPrefix(s, "https://")) s.remove_prefix(8);
  if (HasPrefix(s, "http://")) s.remove_prefix(7);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool ValidBucketName(std::string_view bucket) {
  if (bucket.empty() || bucket.size() > 63) return false;
  for (char c : bucket) {
    if (!IsHostLabelChar(c)) return false;
  }
  return true;
}

bool ValidEndpoint(std::string_view endpoint) {
  // "a.b:443" splits into "a.b" and "443"; "a.b:" fails on its empty port.
  size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return ValidHostName(endpoint);
  return ValidHostName(endpoint.substr(0, colon)) && ValidPort(endpoint.substr(colon + 1));
}

bool HasControlChar(std::string_view s) {
  for (char c : s) {
    // Where char is signed, UTF-8 bytes above 127 would be negative and pass for control
    // characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return true;
  }
  return false;
}

Result<> ValidateObjectKey(std::string_view key) {
  if (key.empty()) return Fail(Error("oss: empty object key"));
  if (TrimSpace(key).size() != key.size()) {
    return Fail(Errorf("oss: object key has leading/trailing space: %q", key));
  }
  if (key.find_first_of("\\?#%") != std::string_view::npos) {
    return Fail(Errorf("oss: object key contains illegal character (\\ ? # %%): %q", key));
  }
  if (HasControlChar(key)) return Fail(Errorf("oss: object key contains control character: %q", key));
  for (const std::string& segment : Split(key, "/")) {
    if (segment.empty() || segment == "." || segment == "..") {
      return Fail(Errorf("oss: object key contains empty or relative path segment: %q", key));
    }
  }
  return {};
}

}  // namespace qb::folioscribe
