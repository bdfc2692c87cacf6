// Services a GLib main context from a loop that is not GLib's own (the window's SDL loop).
//
// The owner thread prepares the context and hands its file descriptors and time-out to a
// watcher thread, which waits on them with poll(2) and, once one is ready or the time-out has
// passed, asks the owner's loop to come back (`wake`). The owner's loop then calls Service on
// its own thread, which dispatches what is ready and hands the watcher the next set. While
// nothing is due both threads sleep, so an idle window stays idle.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::workbench::platform {

class GlibPump {
 public:
  // Acquires `context` for the calling thread, which alone calls Service, Kick and the
  // destructor. `wake` is called on the watcher thread; it must be thread-safe and may be
  // coalesced, as long as Service follows. Check `error()` before use.
  GlibPump(GMainContext* context, std::function<void()> wake);
  ~GlibPump();
  GlibPump(const GlibPump&) = delete;
  GlibPump& operator=(const GlibPump&) = delete;

  // Why the pump could not start (the context is owned by another thread, no event file);
  // empty when it runs.
  const std::string& error() const { return error_; }

  // Owner thread, after a wake: dispatches the sources that are ready and watches again. A call
  // while the watcher still waits does nothing.
  void Service();

  // Owner thread: sources were added or changed outside Service (a window was shown, a page was
  // loaded), which GLib does not announce to the thread that owns the context: look again.
  void Kick();

 private:
  enum class Phase { kIdle, kWatching, kReady };
  void PrepareAndWatch();
  void Watch();

  GMainContext* context_;
  std::function<void()> wake_;
  std::string error_;
  bool acquired_ = false;
  int stop_fd_ = -1;  // an eventfd that ends the watcher's poll

  // The owner's copy of the records GLib asked for, with the results of the last poll.
  std::vector<GPollFD> records_;
  int max_priority_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  Phase phase_ = Phase::kIdle;  // guarded by mu_
  bool stopping_ = false;       // guarded by mu_
  std::vector<GPollFD> watched_;  // guarded by mu_: what the watcher polls, then its results
  int timeout_ms_ = -1;           // guarded by mu_
  std::thread watcher_;
};

}  // namespace qb::workbench::platform
