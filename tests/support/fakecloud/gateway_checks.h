// Header checks that the gateway applies to every request.
#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

#include "fakecloud/seed.h"

namespace qb::fakecloud {

enum class ClientAuth { kValid, kMissing, kWrong };

// The request's Authorization header against "Basic " + Base64(client id ":" client secret).
ClientAuth CheckClientBasic(const Options& options, const httplib::Request& req);
// "zh-CN" or "en-US", the languages the service answers in.
bool AcceptLanguageValid(const httplib::Request& req);
// The media type of Content-Type is application/json (parameters such as a charset allowed).
bool IsJsonContentType(std::string_view content_type);

}  // namespace qb::fakecloud
