// The engine's cloud interfaces fulfilled by the real cloud client and object-storage uploader,
// so the process entry and the application service hand the engine what they built.
#pragma once

#include <memory>

#include "folioscribe/client.h"
#include "folioscribe/uploader.h"
#include "syncengine/cloud.h"

namespace qb::syncengine {

// Calls `client` for every operation, passing its results and errors through unchanged.
// `client` must not be null; it is shared, so the engine keeps it alive for the run.
std::shared_ptr<ServerAPI> NewServerAPI(std::shared_ptr<folioscribe::Client> client);

// Calls `uploader` for every upload. `uploader` must not be null.
std::shared_ptr<Uploader> NewUploader(std::shared_ptr<folioscribe::Uploader> uploader);

}  // namespace qb::syncengine
