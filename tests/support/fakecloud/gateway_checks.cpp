/*
 * Judges single request headers for the gateway and hands back a verdict; turning a bad header
 * into an answer is left to the caller.
 */
#include "fakecloud/gateway_checks.h"

#include "base/crypto.h"
#include "base/strings.h"

namespace qb::fakecloud {

ClientAuth CheckClientBasic(const Options& options, const httplib::Request& req) {
  if (!req.has_header("Authorization")) return ClientAuth::kMissing;
  std::string expected = "Basic " + Base64Encode(options.client_id + ":" + options.client_secret);
  // A repeated header is wrong even when one copy is right, because get_header_value reads only
  // the first.
  if (req.get_header_value_count("Authorization") != 1) return ClientAuth::kWrong;
  return ConstantTimeEqual(req.get_header_value("Authorization"), expected) ? ClientAuth::kValid : ClientAuth::kWrong;
}

bool AcceptLanguageValid(const httplib::Request& req) {
  if (req.get_header_value_count("Accept-Language") != 1) return false;
  std::string value = req.get_header_value("Accept-Language");
  return value == "zh-CN" || value == "en-US";
}

bool IsJsonContentType(std::string_view content_type) {
  // Without a ";" find returns npos and substr keeps the whole value.
  std::string_view media = content_type.substr(0, content_type.find(';'));
  return EqualFoldASCII(TrimSpace(media), "application/json");
}

}  // namespace qb::fakecloud
