// Telling that the service has become unreachable in the middle of a run, so that the run ends
// instead of trying every remaining unit against a service that is not there.
#pragma once

#include <optional>

#include "base/error.h"

namespace qb::syncengine {

// True when `err` holds a failure of the network itself: the cloud client's NetworkError, or a
// transport failure of the network (as an upload to object storage gives).
bool IsNetworkFailure(const Error& err);

// Counts the units in a row whose add path failed on the network. Every retried call of such a
// unit has already used all its attempts and waits, so a handful of them in a row, with no unit
// getting through in between, means the service is gone for now rather than one file or one
// call having trouble; the units after them would only fail the same way, each after the same
// waits. Units that never called the service (skipped ones) leave the count as it is.
class OutageWatch {
 public:
  // Units in a row that end the run.
  static constexpr int kUnitsInARow = 5;

  // Notes the outcome of a unit that called the service: nullopt when it went through, else its
  // failure. Gives true when the run must stop.
  bool Note(const std::optional<Error>& failure);
  void Reset() { in_a_row_ = 0; }
  int InARow() const { return in_a_row_; }

 private:
  int in_a_row_ = 0;
};

// The error that ends a run stopped by an outage, wrapping the last unit's failure:
// "syncengine: service unreachable, run stopped after %d units in a row failed: %w".
Error OutageError(int units, const Error& last_failure);

}  // namespace qb::syncengine
