// The whole state of the fake as JSON, for tests and people to see what arrived in the cloud.
#pragma once

#include "base/json.h"
#include "fakecloud/server_context.h"

namespace qb::fakecloud {

// Takes the state lock. Holds no password, token or secret.
json::Json DumpState(const ServerContext& ctx);
// Writes the dump, indented, to `Options::dump_file` (replaced atomically, owner-only); an error
// when no file is configured or the write fails.
Result<> WriteDumpFile(const ServerContext& ctx);

}  // namespace qb::fakecloud
