// Ends the connection of the request being handled without an answer: the peer sees the
// connection closed, as when a proxy or the network drops it.
#pragma once

#include <httplib.h>

namespace qb::fakecloud {

// Shuts the request's socket down in both directions; the server's later write fails and it
// drops the connection. False when the socket could not be found.
bool CloseConnection(const httplib::Request& req);

}  // namespace qb::fakecloud
