/*
 * Talks to the local HTTP API below one base address. Probe is the way to obtain a client: it
 * returns one only after a 200 answer that names a server id. GetJSON then fetches a document and
 * hands it to the caller's decoder, while ItemFileLocation turns an item key into a local path.
 * Both build their addresses on base_, which NormalizeApiBase ends in exactly one slash.
 */
#include "datasource/zotero/api_client.h"

#include "base/strings.h"
#include "http/url.h"

namespace qb::datasource::zotero {
namespace {

// A file URL answer is a path of at most a few KiB; anything longer is not one.
constexpr size_t kMaxLocationBytes = 64 * 1024;

// An http(s) URL with a host; anything else cannot be requested.
Result<> CheckURL(std::string_view url) {
  http::UrlParts parts;
  // The scheme is compared in lower case, so "HTTP" passes too. The error shows the address only
  // in its redacted form.
  if (!http::SplitURL(url, parts) || parts.host.empty() ||
      (ToLowerASCII(parts.scheme) != "http" && ToLowerASCII(parts.scheme) != "https"))
    return Fail(Errorf("invalid address %q", http::RedactURL(url)));
  return {};
}

// A key as one path element: every byte but an ASCII letter or digit is escaped, so that a key
// can never reach another path or add a query.
std::string EscapeKey(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : key) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain) {
      out.push_back(c);
      continue;
    }
    // Made unsigned first, because a negative char would give a negative table index after the
    // shift. A "/" is 0x2F, so its halves 2 and 15 give "%2F".
    auto b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace

const Error& ErrLocalAPIDisabled() {
  static const Error e("zotero: local API is disabled");
  return e;
}

// Strips all trailing slashes before adding one, so paths can be appended without a leading slash.
// An empty base becomes "/", which CheckURL refuses for want of a host.
std::string NormalizeApiBase(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/";
}

std::string FileURLToPath(std::string_view text) {
  constexpr std::string_view kScheme = "file://";
  if (!HasPrefix(text, kScheme)) return std::string(text);
  std::string_view rest = text.substr(kScheme.size());
  std::string decoded;
  if (!http::PercentDecode(rest, decoded)) return std::string(rest);
  return decoded;
}

// The NUL test matters after decoding, since "%00" becomes a real NUL and C file functions would
// stop reading the path there.
bool IsLocalAbsolutePath(std::string_view path) {
  return HasPrefix(path, "/") && path.find('\0') == std::string_view::npos;
}

ApiClient::ApiClient(std::string base, std::chrono::milliseconds timeout)
    : base_(std::move(base)), timeout_(timeout), http_(http::ClientOptions{.timeout = timeout}) {}

// Asks for a single item to learn whether the API answers, and fills server_id_ and api_version_
// from the headers of that answer.
Result<std::unique_ptr<ApiClient>> ApiClient::Probe(const Context& ctx, std::string_view base,
                                                    std::chrono::milliseconds timeout) {
  std::unique_ptr<ApiClient> client(new ApiClient(NormalizeApiBase(base), timeout));
  http::Request request;
  request.url = client->base_ + "users/0/items?limit=1";
  if (auto r = CheckURL(request.url); !r) return Fail(Errorf("zotero: build probe request failed: %w", r.error()));
  request.max_response_bytes = 0;  // only the status and the headers count
  auto response = client->http_.Do(ctx, request);
  if (!response) return Fail(Errorf("zotero: local API did not respond: %w", response.error()));
  // Returned without wrapping and before the general status test, so a disabled API stays distinct
  // from other refusals.
  if (response->status == 403) return Fail(ErrLocalAPIDisabled());
  if (response->status != 200) return Fail(Errorf("zotero: probe returned %d", response->status));
  client->server_id_ = response->headers.Get("Zotero-Server-ID").value_or("");
  client->api_version_ = response->headers.Get("Zotero-API-Version").value_or("");
  // A 200 is not enough, as another program could be answering at this address. A missing version
  // header is tolerated and leaves api_version_ empty.
  if (client->server_id_.empty()) return Fail(Error("zotero: response missing Zotero-Server-ID header"));
  return client;
}

// The path is appended as it stands, so it must be relative to the base and already escaped. The
// parsed document lives only for the duration of this call; decode has to copy what it wants to
// keep.
Result<> ApiClient::GetJSON(const Context& ctx, std::string_view path,
                            const std::function<Result<>(const json::Json&)>& decode) {
  http::Request request;
  request.url = base_ + std::string(path);
  if (auto r = CheckURL(request.url); !r) return Fail(Errorf("zotero: build request failed: %w", r.error()));
  request.max_response_bytes = kMaxJsonBytes;
  auto response = http_.Do(ctx, request);
  if (!response) return Fail(Errorf("zotero: request failed: %w", response.error()));
  if (response->status != 200) return Fail(Errorf("zotero: %s returned %d", path, response->status));
  auto parsed = json::Parse(response->body);
  if (!parsed) return Fail(Errorf("zotero: response parse failed (%s): %w", path, parsed.error()));
  // An error from decode is reported in the same words as malformed JSON, with the cause wrapped.
  if (auto r = decode(*parsed); !r) return Fail(Errorf("zotero: response parse failed (%s): %w", path, r.error()));
  return {};
}

// Accepts the location either as the body of a 200 or as the Location header of a 302, then
// reduces both to a path by the same checks.
Result<std::string> ApiClient::ItemFileLocation(const Context& ctx, std::string_view key) {
  http::Request request;
  request.url = base_ + "users/0/items/" + EscapeKey(key) + "/file/view/url";
  request.max_response_bytes = kMaxLocationBytes;
  // Puts timeout_ on the context as well, so this call has a deadline even when the caller's
  // context has none.
  Context bounded = ctx.WithTimeout(timeout_);
  auto response = http_.Do(bounded, request);
  if (!response) return Fail(Errorf("zotero: attachment location request failed: %w", response.error()));

  std::string location;
  if (response->status == 200) {
    // A cut-off answer could still look like a valid path while naming a different file.
    if (response->truncated) return Fail(Error("zotero: attachment location answer too long"));
    location = TrimSpaceCopy(response->body);
  } else if (response->status == 302) {
    location = TrimSpaceCopy(response->headers.Get("Location").value_or(""));
    if (location.empty()) return Fail(Error("zotero: attachment location missing Location header"));
  } else {
    return Fail(Errorf("zotero: attachment location returned %d (expected 200)", response->status));
  }
  std::string path = HasPrefix(location, "file://") ? FileURLToPath(location) : std::string();
  if (!IsLocalAbsolutePath(path)) return Fail(Errorf("zotero: attachment location %q is not a local file", location));
  return path;
}

}  // namespace qb::datasource::zotero
