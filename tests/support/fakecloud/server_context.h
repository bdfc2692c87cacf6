// What both servers of the fake share: the settings, the model behind one lock, the scripted
// faults, the journal and the stop signal.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "fakecloud/fault_script.h"
#include "fakecloud/hold.h"
#include "fakecloud/journal.h"
#include "fakecloud/model.h"
#include "fakecloud/object_store.h"
#include "fakecloud/seed.h"
#include "fakecloud/stop_signal.h"
#include "fakecloud/token_book.h"

namespace qb::fakecloud {

struct ServerContext {
  explicit ServerContext(Options opts)
      : options(std::move(opts)),
        clock(options.clock != nullptr ? options.clock : &Clock::System()),
        tokens(options.access_token_lifetime, options.refresh_token_lifetime, options.sts_lifetime) {}

  TimePoint Now() const { return clock->Now(); }

  const Options options;
  const Clock* clock;

  // Guards model, objects and tokens; held only while a request is applied, never while one
  // waits.
  mutable std::mutex mu;
  Model model;
  ObjectStore objects;
  TokenBook tokens;

  FaultScript faults;
  HoldBook holds;
  Journal journal;
  StopSignal stop;
  std::atomic<int> in_flight{0};

  // Filled once both servers listen, before the first request is served.
  std::string oss_endpoint;  // "localhost:<port>"
  std::string control_key;
};

}  // namespace qb::fakecloud
