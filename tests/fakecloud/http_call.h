// A small libcurl client for the fake's own tests: one request, one fresh connection.
#pragma once

#include <curl/curl.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qb::fakecloud::testing {

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes a header curl would add
  std::optional<std::string> body;   // sent with Content-Length unless `chunked`
  bool chunked = false;
  std::string ca_file;  // trust for HTTPS; empty: the system's default
  long timeout_ms = 10000;
};

struct HttpReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  bool ok() const { return code == CURLE_OK; }
};

HttpReply Send(const HttpCall& call);

}  // namespace qb::fakecloud::testing
