/*
 * Prepares an object-storage upload without sending it. BuildSignedPut first checks the
 * credentials, the target and the key, then fills the headers and the string to sign from the same
 * local values, and SignV1 turns that string into the Authorization header. Changing a signed
 * header afterwards makes the signature wrong.
 */
#include "folioscribe/oss_request.h"

#include "base/crypto.h"
#include "base/strings.h"
#include "folioscribe/oss_target.h"
#include "http/url.h"

namespace qb::folioscribe {

std::string SignV1(std::string_view secret, std::string_view string_to_sign) {
  return Base64Encode(HmacSha1(secret, string_to_sign));
}

Result<SignedPut> BuildSignedPut(const StsCredentials& creds, std::string_view key, int64_t size,
                                 std::string_view content_md5, std::string_view content_type, SystemTime now) {
  const std::string key_id = TrimSpaceCopy(creds.access_key_id);
  const std::string secret = TrimSpaceCopy(creds.access_key_secret);
  const std::string token = TrimSpaceCopy(creds.security_token);
  if (key_id.empty() || secret.empty()) {
    return Fail(Error("oss: incomplete STS credentials (accessKeyId/accessKeySecret missing)"));
  }
  // These values go into headers and the signature: a line break would split a header.
  const std::pair<std::string_view, const std::string*> secrets[] = {
      {"accessKeyId", &key_id}, {"accessKeySecret", &secret}, {"securityToken", &token}};
  for (const auto& [name, value] : secrets) {
    if (HasControlChar(*value)) return Fail(Errorf("oss: STS credential %s contains control characters", name));
  }

  const std::string bucket = TrimSpaceCopy(creds.bucket);
  const std::string endpoint = NormalizeEndpoint(creds.endpoint);
  if (bucket.empty() || endpoint.empty()) {
    return Fail(Errorf("oss: STS response missing upload target (bucket=%q endpoint=%q); server must return "
                       "bucket/endpoint with the STS token",
                       bucket, endpoint));
  }
  // Both become the host name: anything but host-name characters could redirect the upload.
  if (!ValidBucketName(bucket) || !ValidEndpoint(endpoint)) {
    return Fail(Errorf("oss: STS response holds an invalid upload target (bucket=%q endpoint=%q)", bucket, endpoint));
  }

  // The key is checked after its slashes are gone, so "//a/x.pdf" is judged, sent and signed as
  // "a/x.pdf".
  std::string_view object = key;
  while (!object.empty() && object.front() == '/') object.remove_prefix(1);
  if (auto ok = ValidateObjectKey(object); !ok) return Fail(ok.error());

  SignedPut out;
  http::Request& req = out.request;
  req.method = "PUT";
  req.url = "https://" + bucket + "." + endpoint + "/" + http::EscapePath(object);
  req.body_size = size > 0 ? size : -1;
  const std::string type = content_type.empty() ? "application/octet-stream" : std::string(content_type);
  // Formatted once, because the Date header and the signed date must be the same text.
  const std::string date = HttpDate(now);
  req.headers.Set("Content-Type", type);
  if (!content_md5.empty()) req.headers.Set("Content-MD5", content_md5);
  req.headers.Set("Date", date);
  if (!token.empty()) req.headers.Set("x-oss-security-token", token);

  std::string& sts = out.string_to_sign;
  // Without an MD5 the header is left out, but its line stays in the string as an empty one, which
  // keeps the later lines in place.
  sts = "PUT\n" + std::string(content_md5) + "\n" + type + "\n" + date + "\n";
  // The token must be both sent and signed, or neither; both places test the same trimmed value.
  if (!token.empty()) sts += "x-oss-security-token:" + token + "\n";
  // The key is signed unescaped although the URL carries it escaped: bucket "b" and key "a x.pdf"
  // sign as "/b/a x.pdf".
  sts += "/" + bucket + "/" + std::string(object);
  req.headers.Set("Authorization", "OSS " + key_id + ":" + SignV1(secret, sts));
  return out;
}

}  // namespace qb::folioscribe
