// The object-storage uploader: one signed HTTP PUT per file and attempt, streamed from the
// caller's file, with the temporary credentials and the upload target the cloud service hands
// out. Every object goes up in one PUT whatever its size.
//
// Thread safety: one Uploader may serve several threads; each Put uses only its arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "datasource/stream.h"
#include "folioscribe/types.h"
#include "folioscribe/upload_body.h"
#include "http/client.h"

namespace qb::folioscribe {

class Uploader {
 public:
  // A null `http` is replaced by a client with a 600-second time-out for the whole exchange; a
  // null `clock` by the system clock (it stamps the Date header and paces progress reports).
  explicit Uploader(std::shared_ptr<http::Client> http = nullptr, const Clock* clock = nullptr);

  // Puts `body` as the object `key` (leading "/" removed) into the bucket the credentials name,
  // at "https://<bucket>.<endpoint>/<key>". `size` above 0 is declared as Content-Length and
  // exactly that many bytes are sent; 0 or less sends the stream to its end without a declared
  // length. `content_md5` (Base64 of the 16-byte digest) is sent and signed when not empty;
  // `content_type` defaults to "application/octet-stream". `progress` (may be empty) gets
  // (bytes sent, size), at most one report per 256 KiB or 200 ms plus a final one. The stream is
  // read in pieces and never held whole; the caller keeps and closes it.
  //
  // Success means HTTP 200 from the storage service. Errors begin with "oss: ": the credential,
  // target and key checks of BuildSignedPut (nothing is sent), "oss: direct upload failed: %w"
  // for a transport failure, a failed read of the stream or cancellation (ErrCanceled() stays
  // testable), and "oss: direct upload returned %d: %s" with at most 512 bytes of any other
  // answer.
  Result<> Put(const Context& ctx, const StsCredentials& creds, std::string_view key, datasource::ReadStream& body,
               int64_t size, std::string_view content_md5, std::string_view content_type,
               const ProgressFunc& progress) const;

 private:
  std::shared_ptr<http::Client> http_;
  const Clock& clock_;
};

// An uploader with its own HTTP client (600-second time-out).
std::shared_ptr<Uploader> NewUploader();

}  // namespace qb::folioscribe
