// The error of a source that none of its channels could read.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace qb::datasource {

// Carried as the payload of the error `MakeSourceUnavailableError` builds; callers find it with
// `err.As<SourceUnavailableError>()`.
struct SourceUnavailableError {
  std::string source_id;
  std::string source_name;
  std::string dir;       // the data directory that was tried
  bool missing = false;  // the data directory or its database file does not exist
  std::optional<Error> api_err;   // the local-API channel's error
  std::optional<Error> snap_err;  // the snapshot channel's error
};

// "datasource: <id> unavailable (data directory missing|unreadable): dir=<dir> api=<err>
// snapshot=<err>" (an absent error reads "<nil>"). Its causes are the present channel errors,
// the API's first, so `Is` finds either.
Error MakeSourceUnavailableError(SourceUnavailableError details);

}  // namespace qb::datasource
