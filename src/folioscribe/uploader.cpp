/*
 * Sends one object to storage per call. Put has the request built and signed, puts the caller's
 * stream behind a StreamBody and, if progress is wanted, a ProgressBody, then reduces the answer
 * to success or an error text.
 */
#include "folioscribe/uploader.h"

#include <chrono>

#include "base/strings.h"
#include "folioscribe/oss_request.h"

namespace qb::folioscribe {
namespace {

constexpr size_t kMaxErrorAnswer = 512;

std::shared_ptr<http::Client> DefaultUploadClient() {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(600);
  return std::make_shared<http::Client>(options);
}

}  // namespace

Uploader::Uploader(std::shared_ptr<http::Client> http, const Clock* clock)
    : http_(http ? std::move(http) : DefaultUploadClient()), clock_(clock ? *clock : Clock::System()) {}

std::shared_ptr<Uploader> NewUploader() { return std::make_shared<Uploader>(); }

Result<> Uploader::Put(const Context& ctx, const StsCredentials& creds, std::string_view key,
                       datasource::ReadStream& body, int64_t size, std::string_view content_md5,
                       std::string_view content_type, const ProgressFunc& progress) const {
  auto signed_put = BuildSignedPut(creds, key, size, content_md5, content_type, clock_.Now());
  if (!signed_put) return Fail(signed_put.error());
  http::Request& req = signed_put->request;

  StreamBody stream(body, size);
  // The reporter refers to `stream` and the request points at one of the two, so both are declared
  // here to outlive Do.
  std::optional<ProgressBody> reporting;
  if (progress) reporting.emplace(stream, size, progress, clock_);
  req.body_stream = reporting ? static_cast<http::BodySource*>(&*reporting) : &stream;
  req.max_response_bytes = kMaxErrorAnswer;

  auto res = http_->Do(ctx, req);
  if (!res) return Fail(Errorf("oss: direct upload failed: %w", res.error()));
  if (res->status == 200) return {};
  // The client may cut the answer at the limit in the middle of a character, so the text is
  // repaired before it enters the error.
  std::string answer = ToValidUTF8(TrimSpace(res->body));
  return Fail(Errorf("oss: direct upload returned %d: %s", res->status, answer));
}

}  // namespace qb::folioscribe
