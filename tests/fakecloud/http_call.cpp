/*
 * Performs one blocking HTTP request on a libcurl easy handle and gathers the answer in an
 * HttpReply. Send builds the header list, chooses between streaming the body and handing it over
 * whole, then runs the transfer. During the transfer curl calls OnBody and OnHeader, which fill
 * the reply, and OnRead, which drains a chunked body. The callbacks work through raw pointers to
 * Send's locals, so the handle must not outlive that call.
 */
#include "http_call.h"

#include <algorithm>
#include <cstring>

namespace qb::fakecloud::testing {
namespace {

// curl may deliver the body in several pieces, hence the append. Returning anything but the full
// size would abort the transfer.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Gets one header line per call. The status line and the closing blank line have no colon and are
// skipped; a repeated name keeps its last value.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * n;
}

struct Upload {
  const std::string* data;
  size_t offset = 0;
};

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  // Once offset reaches the body's size this gives 0, which tells curl that the upload is
  // complete.
  size_t len = std::min(size * n, up->data->size() - up->offset);
  std::memcpy(buf, up->data->data() + up->offset, len);
  up->offset += len;
  return len;
}

}  // namespace

HttpReply Send(const HttpCall& call) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  std::vector<std::string> lines = call.headers;
  bool has_content_type = false;
  for (const std::string& h : lines) has_content_type = has_content_type || strncasecmp(h.c_str(), "content-type:", 13) == 0;
  // curl would add a form Content-Type to a body the caller did not type.
  if (call.body && !has_content_type) lines.push_back("Content-Type:");
  if (call.chunked) lines.push_back("Transfer-Encoding: chunked");
  // An empty Expect header stops curl from announcing a larger body and waiting for "100
  // Continue".
  lines.push_back("Expect:");
  for (const std::string& h : lines) headers = curl_slist_append(headers, h.c_str());

  Upload upload{call.body ? &*call.body : nullptr};
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  // Replaces just the method word; the body options below would otherwise choose PUT or POST
  // themselves.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (call.body && call.chunked) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  } else if (call.body) {
    // curl keeps this pointer without copying, and the explicit size lets the body hold zero
    // bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  if (!call.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, call.ca_file.c_str());
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // curl does not copy the list either, so it is freed after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace qb::fakecloud::testing
