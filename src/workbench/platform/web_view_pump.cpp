/*
 * Splits each turn of a GLib main loop over two threads: the owner prepares, queries, checks and
 * dispatches, while the watcher only polls. The phase passes the turn between them, from watching
 * to ready to idle and back, so the watched set is not replaced during a poll. The mutex covers
 * just the hand-over; poll and dispatch run without it.
 */
#include "workbench/platform/web_view_pump.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qb::workbench::platform {

GlibPump::GlibPump(GMainContext* context, std::function<void()> wake) : context_(context), wake_(std::move(wake)) {
  if (!g_main_context_acquire(context_)) {
    error_ = "the toolkit's main context is owned by another thread";
    return;
  }
  acquired_ = true;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    error_ = "no event file for the main context's watcher";
    return;
  }
  watcher_ = std::thread([this] { Watch(); });
  PrepareAndWatch();
}

GlibPump::~GlibPump() {
  // The watcher may be waiting on cv_ or inside poll: the notify ends the first, the eventfd write
  // the second.
  if (watcher_.joinable()) {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    watcher_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (acquired_) g_main_context_release(context_);
}

void GlibPump::Service() {
  if (!error_.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (phase_ != Phase::kReady) return;
    for (size_t i = 0; i < records_.size() && i < watched_.size(); ++i) records_[i].revents = watched_[i].revents;
    // Set before dispatch, so a source that calls Service again returns at the phase check.
    phase_ = Phase::kIdle;
  }
  if (g_main_context_check(context_, max_priority_, records_.data(), static_cast<gint>(records_.size()))) {
    g_main_context_dispatch(context_);
  }
  PrepareAndWatch();
}

void GlibPump::Kick() { g_main_context_wakeup(context_); }

void GlibPump::PrepareAndWatch() {
  gboolean due = g_main_context_prepare(context_, &max_priority_);
  gint timeout = -1;
  if (records_.empty()) records_.resize(8);
  for (;;) {
    // Returns the number of records needed even when they do not fit: with 8 slots and 11 needed,
    // it grows to 11 and asks again.
    gint n = g_main_context_query(context_, max_priority_, &timeout, records_.data(), static_cast<gint>(records_.size()));
    if (static_cast<size_t>(n) <= records_.size()) {
      records_.resize(static_cast<size_t>(n));
      break;
    }
    records_.resize(static_cast<size_t>(n));
  }
  // A source already due makes the poll return at once, so it is still dispatched through wake and
  // Service.
  if (due) timeout = 0;
  {
    std::lock_guard lock(mu_);
    watched_ = records_;
    timeout_ms_ = timeout;
    phase_ = Phase::kWatching;
  }
  cv_.notify_all();
}

void GlibPump::Watch() {
  std::vector<pollfd> fds;
  for (;;) {
    int timeout = -1;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || phase_ == Phase::kWatching; });
      if (stopping_) return;
      fds.clear();
      for (const GPollFD& r : watched_) fds.push_back({r.fd, static_cast<short>(r.events), 0});
      timeout = timeout_ms_;
    }
    // Goes last, so the indices of fds and watched_ match when results are copied back.
    fds.push_back({stop_fd_, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno == EINTR) continue;  // watch the same set again
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      for (size_t i = 0; i < watched_.size(); ++i) watched_[i].revents = static_cast<gushort>(fds[i].revents);
      phase_ = Phase::kReady;
    }
    wake_();
  }
}

}  // namespace qb::workbench::platform
