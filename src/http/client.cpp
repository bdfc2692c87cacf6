/*
 * Runs HTTP exchanges over libcurl and turns each outcome into a Response or an error. Client::Do
 * borrows a handle from the Pool and sets it up from the Request; libcurl then calls back into
 * OnHeader, OnBody, OnRead and OnProgress, which share one Transfer living on Do's stack. The
 * handle is returned before the outcome is judged. An HTTP status, whatever its value, is not an
 * error here; a failed transfer is, and it is sorted into context, body-read and transport errors,
 * in that order.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/files.h"
#include "base/strings.h"
#include "http/url.h"

namespace qb::http {

void Headers::Set(std::string_view name, std::string_view value) {
  // Drops every entry of that name in any letter case, so one remains, now at the end of the list.
  // Neither argument may point into an entry dropped here.
  Remove(name);
  entries_.emplace_back(std::string(name), std::string(value));
}

void Headers::Add(std::string_view name, std::string_view value) {
  entries_.emplace_back(std::string(name), std::string(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return EqualFoldASCII(e.first, name); });
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  // After repeated Add calls with one name, the first value wins.
  for (const auto& [k, v] : entries_)
    if (EqualFoldASCII(k, name)) return v;
  return std::nullopt;
}

bool IsTimeout(const Error& e) {
  auto t = e.As<TransportError>();
  return t && t->timeout;
}

bool IsNetworkFailure(const Error& e) {
  auto t = e.As<TransportError>();
  return t && t->Network();
}

bool IsCertificateFailure(const Error& e) {
  auto t = e.As<TransportError>();
  return t && t->tls_certificate;
}

namespace {

std::once_flag g_curl_init;

// Go names the failed operation after the method: "Get", "Post", "Put".
std::string OpName(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op = ToLowerASCII(method);
  // Relies on the method starting with a letter: 'g' - 'a' + 'A' gives 'G'.
  op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

// What the callbacks need during one exchange. It owns none of the things it points to, so they
// must stay alive until curl_easy_perform returns. If both memory and stream are set, OnRead uses
// memory.
struct Transfer {
  const Context* ctx = nullptr;
  Response* response = nullptr;
  size_t max_bytes = 0;
  const std::string* memory = nullptr;
  size_t memory_offset = 0;
  BodySource* stream = nullptr;
  std::optional<Error> read_error;
};

// libcurl passes one header line at a time, not null-terminated, and aborts the transfer unless
// the full n is returned, so lines without a colon are skipped but still counted.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (HasPrefix(line, "HTTP/")) {
    t->response->headers = Headers{};  // a new answer (after 100 Continue, for one)
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    t->response->headers.Add(TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string& body = t->response->body;
  // With a limit of 512 and 500 bytes held, a piece of 20 adds 12 and sets truncated. Returning 0
  // makes libcurl end with CURLE_WRITE_ERROR, which Do accepts because of that flag. A body of
  // exactly 512 bytes is not cut.
  if (body.size() + n > t->max_bytes) {
    body.append(data, t->max_bytes - body.size());
    t->response->truncated = true;
    return 0;  // stop reading: the rest is not wanted
  }
  body.append(data, n);
  return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->memory) {
    size_t left = t->memory->size() - t->memory_offset;
    size_t take = std::min(left, n);
    std::memcpy(buffer, t->memory->data() + t->memory_offset, take);
    t->memory_offset += take;
    return take;
  }
  if (t->stream) {
    auto got = t->stream->Read(buffer, n);
    if (!got) {
      // libcurl can only be told to abort, so the cause is kept here for Do to report.
      t->read_error = got.error();
      return CURL_READFUNC_ABORT;
    }
    return *got;
  }
  // Zero bytes tell libcurl that the body is complete.
  return 0;
}

// A non-zero result makes libcurl abort. It calls this also while no data moves, so a stop request
// ends a stalled exchange too.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->StopToken().stop_requested() ? 1 : 0;
}

// The connection was reset or closed under the exchange. A reused connection that turned out
// closed ends as a failed rewind: the body is never sent a second time by the transport. A TLS
// handshake that the peer broke off by resetting the connection counts too; one that failed on
// its own terms does not.
bool ConnectionLost(CURLcode code, long os_errno) {
  switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_SSL_CONNECT_ERROR:
      return os_errno == ECONNRESET || os_errno == EPIPE || os_errno == ECONNABORTED;
    default:
      return false;
  }
}

bool CertificateRefused(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

std::string NoProxyList() {
  std::string list = Getenv("no_proxy");
  if (list.empty()) list = Getenv("NO_PROXY");
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.1,::1";
}

}  // namespace

// Idle handles and the caches they share, so that connections, DNS answers and TLS sessions can be
// reused across handles. The environment is read once, at construction; later changes have no
// effect on this client.
struct Client::Pool {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by the kind libcurl passes to Lock and Unlock.
  // They are separate from `mu`, which guards only the idle list.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex mu;
  std::vector<CURL*> idle;
  std::string ca_file = Getenv("SSL_CERT_FILE");
  std::string ca_dir = Getenv("SSL_CERT_DIR");
  std::string no_proxy = NoProxyList();

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  Pool() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::Unlock);
    // The callbacks get this address back, so a Pool must stay where it was built.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Pool() {
    // Handles go first, since libcurl refuses to free a share that is still in use. Only idle
    // handles are freed here, so no Do may be running at this point.
    for (CURL* h : idle) curl_easy_cleanup(h);
    curl_share_cleanup(share);
  }

  CURL* Take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        // Clears the options of the previous exchange, among them the pointers to its Transfer,
        // while live connections are kept.
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  void Give(CURL* h) {
    std::lock_guard lock(mu);
    idle.push_back(h);
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)) {
  // The global set-up must come before other libcurl calls and run once, however many clients are
  // built on different threads.
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  pool_ = std::make_unique<Pool>();
}

// Defined here because destroying the unique_ptr needs the complete Pool type.
Client::~Client() = default;

Result<Response> Client::Do(const Context& ctx, const Request& request) {
  std::string op = OpName(request.method);
  // Error texts reach logs and terminals: they name the address as it may be shown.
  const std::string shown_url = RedactURL(request.url);
  auto context_error = [&](const Error& cause) { return Errorf("%s %q: %w", op, shown_url, cause); };
  if (auto err = ctx.Err()) return Fail(context_error(*err));

  long timeout_ms = static_cast<long>(options_.timeout.count());
  bool deadline_bound = false;  // the context's deadline, not the client's time-out, limits this exchange
  // The shorter limit wins: with a client time-out of 600000 ms and 2000 ms left to the deadline,
  // 2000 is used and deadline_bound is set, which later decides how a time-out is reported. A
  // client time-out of 0 or less sets no limit of its own.
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now()).count();
    // Less than one millisecond rounds down to 0 and counts as expired; libcurl would take 0 as no
    // limit.
    if (left <= 0) return Fail(context_error(ErrDeadlineExceeded()));
    if (timeout_ms <= 0 || left < timeout_ms) {
      timeout_ms = static_cast<long>(left);
      deadline_bound = true;
    }
  }

  Response response;
  Transfer transfer;
  transfer.ctx = &ctx;
  transfer.response = &response;
  transfer.max_bytes = request.max_response_bytes;

  CURL* h = pool_->Take();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // gzip only: the transport offers more ("" would send "deflate, gzip, br, zstd"), and a peer
  // that picks brotli spends milliseconds compressing every small answer.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_NOPROXY, pool_->no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  if (!pool_->ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, pool_->ca_file.c_str());
  if (!pool_->ca_dir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, pool_->ca_dir.c_str());
  if (timeout_ms > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    // Without this, libcurl's default of 300 seconds for connecting would cut short a longer
    // time-out.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // OnProgress is called only when progress is switched on, and cancellation depends on it.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const std::string method = request.method.empty() ? "GET" : ToUpperASCII(request.method);
  bool sends_body = request.body.has_value() || request.body_stream != nullptr || method == "POST" ||
                    method == "PUT" || method == "PATCH";
  // Static, so the pointer stays valid; a POST, PUT or PATCH without a body then sends a body of
  // length 0.
  static const std::string kEmpty;
  if (method == "HEAD") {
    // Tells libcurl not to wait for a body, which the method word alone would not do.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    transfer.memory = request.body ? &*request.body : (request.body_stream ? nullptr : &kEmpty);
    transfer.stream = request.body_stream;
    curl_off_t size = transfer.memory ? static_cast<curl_off_t>(transfer.memory->size())
                                      : static_cast<curl_off_t>(request.body_size);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    // A size of -1 means unknown: the stream is sent until OnRead gives 0, without a declared
    // length.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size < 0 ? static_cast<curl_off_t>(-1) : size);
  }
  // Changes only the method word; how bodies are handled was settled by the options above.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers.All()) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // An empty value removes the header, so libcurl does not hold back a large body waiting for 100
  // Continue.
  headers = curl_slist_append(headers, "Expect:");
  if (sends_body && !request.headers.Has("Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode code = curl_easy_perform(h);

  long status = 0;
  // All figures are read before Give, after which another thread may take and reset the handle.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  long connects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  long request_size = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_size);
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  // The handle outlives this call, so it must let go of the local buffer and of the header list
  // before that is freed.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  pool_->Give(h);

  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && response.truncated)) {
    response.status = static_cast<int>(status);
    response.new_connections = connects;
    return response;
  }
  // A stop request shows up in libcurl as an aborted callback, so the context is asked before the
  // code is interpreted.
  if (auto err = ctx.Err()) return Fail(context_error(*err));
  // libcurl's timer can fire just before the context sees its deadline pass; the caller still gets
  // the deadline error.
  if (code == CURLE_OPERATION_TIMEDOUT && deadline_bound) return Fail(context_error(ErrDeadlineExceeded()));
  if (transfer.read_error) return Fail(Errorf("%s %q: %w", op, shown_url, *transfer.read_error));

  TransportError t;
  t.method = method;
  t.url = request.url;
  t.curl_code = static_cast<int>(code);
  t.timeout = code == CURLE_OPERATION_TIMEDOUT;
  t.name_resolution = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
  t.unreachable = code == CURLE_COULDNT_CONNECT;
  // If no request bytes went out, for instance after a failed TLS handshake, the server cannot
  // have acted on the request.
  t.connect_failed = t.unreachable || t.name_resolution || request_size == 0;
  t.connection_lost = ConnectionLost(code, os_errno);
  t.tls_certificate = CertificateRefused(code);
  t.tls_handshake = code == CURLE_SSL_CONNECT_ERROR && !t.connection_lost;
  // libcurl does not fill the buffer for every failure, so the general text for the code steps in.
  t.detail = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  std::string text = Sprintf("%s %q: %s%s", op, shown_url, t.timeout ? "timeout: " : "", t.detail);
  return Fail(Error::Typed(std::move(t), std::move(text)));
}

}  // namespace qb::http
