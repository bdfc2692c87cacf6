/*
 * Classifies errors as network failures and counts them in a row; a success or a failure of
 * another kind starts the count again.
 */
#include "syncengine/outage.h"

#include "auth/errors.h"
#include "http/client.h"

namespace qb::syncengine {

bool IsNetworkFailure(const Error& err) {
  return err.As<auth::NetworkError>() != nullptr || http::IsNetworkFailure(err);
}

bool OutageWatch::Note(const std::optional<Error>& failure) {
  if (!failure || !IsNetworkFailure(*failure)) {
    in_a_row_ = 0;
    return false;
  }
  // Counted before comparing, so the fifth failure in a row already gives true.
  return ++in_a_row_ >= kUnitsInARow;
}

Error OutageError(int units, const Error& last_failure) {
  return Errorf("syncengine: service unreachable, run stopped after %d units in a row failed: %w", units,
                last_failure);
}

}  // namespace qb::syncengine
