/*
 * StreamBody measures the caller's stream against the declared size, and ProgressBody wraps a body
 * and counts what passes through; in both, 0 bytes for a non-empty buffer means the end.
 */
#include "folioscribe/upload_body.h"

#include <algorithm>
#include <span>

namespace qb::folioscribe {

Result<size_t> StreamBody::Read(char* buffer, size_t n) {
  if (size_ > 0) {
    int64_t left = size_ - sent_;
    if (left <= 0) return size_t{0};
    n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(n)));
  }
  auto got = stream_.Read(std::span<char>(buffer, n));
  if (!got) return Fail(got.error());
  // A read into an empty buffer also gives 0, so n is tested before calling the stream short.
  if (*got == 0 && n > 0 && size_ > 0) {
    return Fail(Errorf("file ended after %d of %d bytes", sent_, size_));
  }
  sent_ += static_cast<int64_t>(*got);
  return *got;
}

Result<size_t> ProgressBody::Read(char* buffer, size_t n) {
  auto got = inner_.Read(buffer, n);
  if (!got || !callback_) return got;
  bool due = false;
  int64_t done = 0;
  {
    std::lock_guard lock(mu_);
    if (*got > 0) {
      done_ += static_cast<int64_t>(*got);
      auto now = clock_.Now();
      bool at_end = total_ > 0 && done_ >= total_;
      due = done_ - last_n_ >= kReportBytes || !last_at_ || now - *last_at_ >= kReportInterval || at_end;
      if (due) {
        last_n_ = done_;
        last_at_ = now;
      }
    } else if (n > 0) {
      // At the end only bytes not yet reported are due, which avoids repeating the last report.
      due = done_ != last_n_;
      last_n_ = done_;
    }
    // Copied under the lock, because the callback runs without it.
    done = done_;
  }
  if (due) callback_(done, total_);
  return got;
}

}  // namespace qb::folioscribe
