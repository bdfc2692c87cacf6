// The body of an upload: the caller's stream read in pieces, with throttled progress reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "datasource/stream.h"
#include "http/client.h"

namespace qb::folioscribe {

// Receives the bytes sent so far and the size given by the caller (0 or less when unknown).
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

// The caller's stream as a request body. With `size` above 0 exactly `size` bytes are sent:
// reading stops there, and a stream that ends earlier is an error (a request that declared a
// length and then ran dry would otherwise wait for the server's time-out). With `size` 0 or
// less the stream is sent to its end. The stream is not owned.
class StreamBody final : public http::BodySource {
 public:
  StreamBody(datasource::ReadStream& stream, int64_t size) : stream_(stream), size_(size) {}
  Result<size_t> Read(char* buffer, size_t n) override;

 private:
  datasource::ReadStream& stream_;
  const int64_t size_;
  int64_t sent_ = 0;
};

// Wraps a body and reports progress: after a read when at least 256 KiB came since the last
// report, or 200 ms passed since it (always after the first read that gave bytes); and once
// more at the end (the inner body's end, or `total` bytes when `total` is above 0) when bytes
// came after the last report. Reads and their errors pass through unchanged.
//
// The counters sit behind a lock because the HTTP client may read on a thread of its own; the
// callback runs after the lock is released, since it may take locks of its own.
class ProgressBody final : public http::BodySource {
 public:
  static constexpr int64_t kReportBytes = 256 * 1024;
  static constexpr std::chrono::milliseconds kReportInterval{200};

  ProgressBody(http::BodySource& inner, int64_t total, ProgressFunc callback, const Clock& clock)
      : inner_(inner), total_(total), callback_(std::move(callback)), clock_(clock) {}
  Result<size_t> Read(char* buffer, size_t n) override;

 private:
  http::BodySource& inner_;
  const int64_t total_;
  const ProgressFunc callback_;
  const Clock& clock_;
  std::mutex mu_;
  int64_t done_ = 0;
  int64_t last_n_ = 0;
  std::optional<std::chrono::system_clock::time_point> last_at_;
};

}  // namespace qb::folioscribe
