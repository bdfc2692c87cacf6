/*
 * Answers requests to the bucket from the shared object store. HandleOss takes the state lock,
 * ResolveTarget turns the Host header and path into bucket and key, and Put or Get does the rest.
 * A refusal travels as a finished XML Answer inside a variant or optional, and the first one ends
 * the request. Put demands a valid signature made with a temporary grant from ctx.tokens, while
 * Get goes by the object's public flag alone.
 */
#include "fakecloud/oss_api.h"

#include <chrono>
#include <optional>
#include <variant>

#include "base/crypto.h"
#include "base/strings.h"
#include "fakecloud/oss_signature.h"

namespace qb::fakecloud {
namespace {

// Applies in both directions and includes the limit: a Date exactly 15 minutes off still passes.
constexpr auto kMaxClockSkew = std::chrono::minutes(15);

std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RequestId() { return ToUpperASCII(HexEncode(RandomBytes(12))); }

// The same request id goes into the body and the header, so it is drawn once and reused.
Answer OssError(int status, std::string_view code, std::string_view message, std::string_view host) {
  std::string id = RequestId();
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + XmlEscape(code) +
                     "</Code>\n  <Message>" + XmlEscape(message) + "</Message>\n  <RequestId>" + id +
                     "</RequestId>\n  <HostId>" + XmlEscape(host) + "</HostId>\n</Error>\n";
  return Answer{status, body, "application/xml", {{"x-oss-request-id", id}}};
}

struct Target {
  std::string host;
  std::string bucket;
  std::string key;
};

// The bucket named by the Host header ("<bucket>.<endpoint>") and the decoded object key.
std::variant<Target, Answer> ResolveTarget(const ServerContext& ctx, const httplib::Request& req) {
  Target t;
  // Host names ignore case, so both sides are lowered. The header is compared whole: a port sent
  // in Host must also be part of ctx.oss_endpoint.
  t.host = ToLowerASCII(req.get_header_value("Host"));
  std::string suffix = "." + ToLowerASCII(ctx.oss_endpoint);
  // Equal sizes mean the host is just ".<endpoint>", which would give an empty bucket name.
  if (!HasSuffix(t.host, suffix) || t.host.size() == suffix.size()) {
    return OssError(400, "InvalidBucketName", "The request must address a bucket as <bucket>." + ctx.oss_endpoint,
                    t.host);
  }
  // With endpoint "oss.test" the suffix has 9 characters, so host "b1.oss.test" (11) leaves "b1".
  t.bucket = t.host.substr(0, t.host.size() - suffix.size());
  if (t.bucket != ctx.options.bucket) return OssError(404, "NoSuchBucket", "The specified bucket does not exist.", t.host);
  // The leading "/" is dropped here because OssStringToSign puts its own between bucket and key.
  t.key = req.path.size() > 1 ? req.path.substr(1) : "";
  if (t.key.empty()) return OssError(400, "InvalidObjectName", "The object name must not be empty.", t.host);
  return t;
}

// A repeated header stays as separate pairs here; OssStringToSign joins those that count.
std::vector<std::pair<std::string, std::string>> HeaderList(const httplib::Request& req) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : req.headers) out.emplace_back(name, value);
  return out;
}

// Checks the header signature, the temporary credentials it names and the request time.
std::optional<Answer> VerifySignature(const ServerContext& ctx, const httplib::Request& req, const Target& t) {
  // A repeated header is refused like a missing one, since get_header_value would read just one of
  // the values.
  if (req.get_header_value_count("Authorization") != 1) {
    return OssError(403, "AccessDenied", "Anonymous access is forbidden for this operation.", t.host);
  }
  std::string auth = req.get_header_value("Authorization");
  // The signature is Base64 and holds no colon, so the last colon ends the key id. "OSS " fills
  // positions 0 to 3, so a colon at 4 means an empty id.
  size_t colon = auth.rfind(':');
  if (!HasPrefix(auth, "OSS ") || colon == std::string::npos || colon <= 4) {
    return OssError(400, "InvalidArgument", "Authorization header is invalid.", t.host);
  }
  std::string key_id = auth.substr(4, colon - 4);
  std::string signature = auth.substr(colon + 1);
  const StsGrant* grant = ctx.tokens.FindSts(key_id);
  if (grant == nullptr) {
    return OssError(403, "InvalidAccessKeyId", "The OSS Access Key Id you provided does not exist in our records.",
                    t.host);
  }
  TimePoint now = ctx.Now();
  // The instant of expiry already counts as expired.
  if (grant->expires_at <= now) {
    return OssError(403, "SecurityTokenExpired", "The security token you provided has expired.", t.host);
  }
  if (req.get_header_value_count("x-oss-security-token") != 1 ||
      !ConstantTimeEqual(req.get_header_value("x-oss-security-token"), grant->security_token)) {
    return OssError(403, "InvalidSecurityToken", "The security token you provided is invalid.", t.host);
  }
  // The text is kept as received because it is signed verbatim; the parsed time serves the skew
  // check alone.
  std::string date = req.get_header_value("Date");
  auto when = ParseHttpDate(date);
  if (req.get_header_value_count("Date") != 1 || !when) {
    return OssError(403, "AccessDenied", "OSS authentication requires a valid Date.", t.host);
  }
  if (*when - now > kMaxClockSkew || now - *when > kMaxClockSkew) {
    return OssError(403, "RequestTimeTooSkewed",
                    "The difference between the request time and the current time is too large.", t.host);
  }
  // Bucket and key come from the resolved target, so a signature made for one object does not
  // match another.
  OssSignedParts parts{req.method, req.get_header_value("Content-MD5"), req.get_header_value("Content-Type"),
                       date, HeaderList(req), t.bucket, t.key};
  std::string expected = OssSignature(grant->access_key_secret, OssStringToSign(parts));
  if (!ConstantTimeEqual(signature, expected)) {
    return OssError(403, "SignatureDoesNotMatch",
                    "The request signature we calculated does not match the signature you provided.", t.host);
  }
  return std::nullopt;
}

Answer Put(ServerContext& ctx, Exchange& ex, const Target& t) {
  const httplib::Request& req = ex.req;
  // Runs before the body is hashed or stored, so a refused upload leaves the store unchanged.
  if (auto refused = VerifySignature(ctx, req, t)) return *refused;
  // The raw 16 bytes, not hex: they are compared with the decoded header and sent back as Base64.
  std::string digest = Md5(req.body);
  if (req.has_header("Content-MD5")) {
    auto sent = Base64Decode(req.get_header_value("Content-MD5"));
    // Catches a digest sent as hex: its 32 characters are valid Base64 but decode to 24 bytes.
    if (!sent || sent->size() != 16) {
      return OssError(400, "InvalidDigest", "The Content-MD5 you specified is not valid.", t.host);
    }
    if (!ConstantTimeEqual(*sent, digest)) {
      return OssError(400, "InvalidDigest", "The Content-MD5 you specified did not match what we received.", t.host);
    }
  }
  std::string content_type = req.get_header_value("Content-Type");
  // The default is for the stored object; the signature was checked with the header as received,
  // empty if absent.
  if (content_type.empty()) content_type = "application/octet-stream";
  // Uploads are stored as not public, so a later plain GET of this key gets 403.
  const StoredObject& obj = ctx.objects.Put(t.key, req.body, content_type, false);
  json::Json note = {{"key", obj.key},
                     {"size", obj.content.size()},
                     {"md5", obj.md5_hex},
                     {"content_type", obj.content_type},
                     {"content_md5_sent", req.has_header("Content-MD5")}};
  ex.journal_body = json::Dump(note);
  return Answer{200,
                "",
                "",
                {{"ETag", "\"" + ToUpperASCII(obj.md5_hex) + "\""},
                 {"Content-MD5", Base64Encode(digest)},
                 {"x-oss-request-id", RequestId()}}};
}

Answer Get(ServerContext& ctx, const Target& t) {
  const StoredObject* obj = ctx.objects.Find(t.key);
  if (obj == nullptr) return OssError(404, "NoSuchKey", "The specified key does not exist.", t.host);
  if (!obj->is_public) return OssError(403, "AccessDenied", "You have no right to access this object.", t.host);
  return Answer{200, obj->content, obj->content_type, {{"ETag", "\"" + ToUpperASCII(obj->md5_hex) + "\""}}};
}

}  // namespace

std::string OssRouteName(const std::string& method) {
  if (method == "PUT") return "OssPut";
  if (method == "GET") return "OssGet";
  return "Unknown";
}

Answer HandleOss(ServerContext& ctx, Exchange& ex) {
  const httplib::Request& req = ex.req;
  // Held for the whole request, because Put and Get use references into the store until their
  // Answer has copied the data.
  std::lock_guard lock(ctx.mu);
  auto target = ResolveTarget(ctx, req);
  if (auto* refused = std::get_if<Answer>(&target)) return *refused;
  const Target& t = std::get<Target>(target);
  if (req.method == "PUT") return Put(ctx, ex, t);
  if (req.method == "GET") return Get(ctx, t);
  // Reached only after the target has resolved, so a wrong bucket is reported before a wrong
  // method.
  return OssError(405, "MethodNotAllowed", "The specified method is not allowed against this resource.", t.host);
}

}  // namespace qb::fakecloud
