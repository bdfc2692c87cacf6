// oss_upload_bench [--mib N] [--small-mib N] [--runs N]
//
// Runs the fake cloud (gateway and object storage over TLS on loopback) in a child process,
// writes an N MiB file (200 by default) and uploads it
//   - with the uploader, in this process;
//   - with `curl -T`, sending the same signed headers to the same server.
// Each is run --runs times (2 by default), alternately, and the best time is kept. The fake
// keeps every object in memory, which is why it runs in a process of its own: this process's
// peak resident memory (getrusage ru_maxrss) is taken after uploading a --small-mib file (16 by
// default) and again after the large ones, to show that it does not grow with the file's size.
// Needs `curl` on the PATH.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "auth/manager.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "datasource/stream.h"
#include "fakecloud/fake_cloud.h"
#include "folioscribe/client.h"
#include "folioscribe/oss_request.h"
#include "folioscribe/uploader.h"
#include "http/client.h"
#include "http/url.h"
#include "logging/logger.h"

extern char** environ;

namespace qb::bench {
namespace {

constexpr const char* kClientId = "bench-client";
constexpr const char* kClientSecret = "bench-client-secret";
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pass";
constexpr const char* kTokenPath = "/kelvaron-server-auth/oauth2/token";
constexpr int64_t kMiB = 1024 * 1024;

[[noreturn]] void Die(const std::string& what) {
  std::cerr << "oss_upload_bench: " << what << "\n";
  std::exit(1);
}

// A signed-in business client against the gateway at `gateway`.
std::shared_ptr<folioscribe::Client> SignIn(const std::string& gateway) {
  auto mgr = auth::NewManager(gateway, kTokenPath, kClientId, kClientSecret, std::make_shared<auth::MemoryTokenStore>());
  if (auto ok = mgr->Login(Context::Background(), kUser, kPassword, ""); !ok) Die(ok.error().Text());
  return folioscribe::NewClient(mgr);
}

folioscribe::StsCredentials Credentials(const folioscribe::Client& client) {
  auto creds = client.GetStsToken(Context::Background());
  if (!creds) Die(creds.error().Text());
  return *creds;
}

// Writes `mib` MiB of varied bytes in 1 MiB pieces and gives the Base64 MD5 of the file.
std::string WriteFile(const std::string& path, int64_t mib) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Die("cannot create " + path);
  std::string piece(kMiB, '\0');
  Digest md5(Digest::Kind::kMd5);
  for (int64_t i = 0; i < mib; ++i) {
    for (size_t j = 0; j < piece.size(); j += 16) {
      uint64_t v = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ULL + j;
      std::memcpy(&piece[j], &v, sizeof v);
    }
    md5.Update(piece);
    if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) Die("cannot write " + path);
  }
  if (std::fclose(f) != 0) Die("cannot write " + path);
  return Base64Encode(md5.Finish());
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A child process with pipes to its standard input and output.
struct Child {
  pid_t pid = 0;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

Child Spawn(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) Die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child c;
  int rc = posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) Die("cannot start " + argv[0] + ": " + std::strerror(rc));
  c.in = in[1];
  c.out = out[0];
  return c;
}

// Reads the child's output up to a line feed (or its end).
std::string ReadLine(int fd) {
  std::string line;
  char ch;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  return line;
}

int Wait(Child& c) {
  if (c.in >= 0) close(c.in);
  if (c.out >= 0) close(c.out);
  c.in = c.out = -1;
  int status = 0;
  waitpid(c.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Serve mode: runs the fake, prints "<gateway URL> <CA file> <control key>" once it accepts
// connections, and stops when standard input is closed.
int Serve() {
  fakecloud::Options options;
  options.client_id = kClientId;
  options.client_secret = kClientSecret;
  fakecloud::Seed seed;
  fakecloud::WorkspaceSeed ws;
  ws.id = 1;
  ws.name = "bench";
  seed.workspaces = {ws};
  fakecloud::AccountSeed account;
  account.username = kUser;
  account.password = kPassword;
  account.workspaces = {1};
  seed.accounts = {account};
  auto fake = fakecloud::FakeCloud::Start(options, seed);
  if (!fake) Die(fake.error().Text());
  std::cout << (*fake)->GatewayURL() << " " << (*fake)->CaFile() << " " << (*fake)->ControlKey() << std::endl;
  char buf[256];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return (*fake)->Stop() ? 0 : 1;
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double UploaderRun(const folioscribe::Uploader& uploader, const folioscribe::Client& client, const std::string& path,
                   const std::string& key, const std::string& md5) {
  folioscribe::StsCredentials creds = Credentials(client);
  auto file = datasource::FileReadStream::Open(path);
  if (!file) Die(file.error().Text());
  auto size = (*file)->Size();
  if (!size) Die(size.error().Text());
  int64_t reported = 0;
  auto start = std::chrono::steady_clock::now();
  auto put = uploader.Put(Context::Background(), creds, key, **file, *size, md5, "application/pdf",
                          [&](int64_t done, int64_t) { reported = done; });
  double elapsed = Seconds(std::chrono::steady_clock::now() - start);
  if (!put) Die(put.error().Text());
  if (reported != *size) Die("progress ended at " + std::to_string(reported));
  return elapsed;
}

double CurlRun(const folioscribe::Client& client, const std::string& ca_file, const std::string& dir,
               const std::string& path, int64_t size, const std::string& key, const std::string& md5) {
  auto put = folioscribe::BuildSignedPut(Credentials(client), key, size, md5, "application/pdf",
                                         std::chrono::system_clock::now());
  if (!put) Die(put.error().Text());
  // The headers go through an owner-only file, so no token stands on a command line.
  std::string headers;
  for (const auto& [name, value] : put->request.headers.All()) headers += name + ": " + value + "\n";
  headers += "Expect:\n";
  const std::string header_file = JoinPath(dir, "headers.txt");
  if (auto ok = WriteFileAtomic(header_file, headers); !ok) Die(ok.error().Text());
  auto start = std::chrono::steady_clock::now();
  Child curl = Spawn({"curl", "-sS", "--cacert", ca_file, "-H", "@" + header_file, "-T", path, "-o", "/dev/null",
                      "-w", "%{http_code}", put->request.url});
  std::string code = ReadLine(curl.out);
  int status = Wait(curl);
  double elapsed = Seconds(std::chrono::steady_clock::now() - start);
  (void)RemoveFile(header_file);
  if (status != 0 || code != "200") Die("curl upload failed: status " + std::to_string(status) + ", HTTP " + code);
  return elapsed;
}

// The size of the stored object `key`, from the fake's state.
int64_t StoredSize(const std::string& gateway, const std::string& control_key, const std::string& key) {
  http::Client http;
  http::Request req;
  http::UrlParts parts;
  if (!http::SplitURL(gateway, parts)) Die("bad gateway URL");
  req.url = parts.scheme + "://" + parts.host + "/__fake/state";
  req.headers.Set("X-Fake-Control", control_key);
  req.max_response_bytes = 64 * kMiB;
  auto res = http.Do(Context::Background(), req);
  if (!res || res->status != 200) Die("cannot read the fake's state");
  auto doc = json::Parse(res->body);
  if (!doc) Die(doc.error().Text());
  for (const json::Json& obj : (*doc)["objects"]) {
    if (obj["key"] == key) return obj["size"].get<int64_t>();
  }
  return -1;
}

int64_t IntOption(int argc, char** argv, const char* name, int64_t fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) {
      auto v = Atoi(argv[i + 1]);
      if (!v || *v < 1) Die(std::string(name) + " needs a positive number");
      return *v;
    }
  }
  return fallback;
}

int Main(int argc, char** argv) {
  // Sign-in lines would only clutter the report.
  logging::SetDefault(std::make_shared<logging::Logger>(logging::Level::kWarn,
                                                        [](std::string_view record) { std::cerr << record; }));
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return Serve();
  const int64_t mib = IntOption(argc, argv, "--mib", 200);
  const int64_t small_mib = IntOption(argc, argv, "--small-mib", 16);
  const int64_t runs = IntOption(argc, argv, "--runs", 2);

  Child server = Spawn({"/proc/self/exe", "--serve"});
  std::vector<std::string> fields = Split(ReadLine(server.out), " ");
  if (fields.size() != 3) Die("the fake did not start");
  const std::string& gateway = fields[0];
  const std::string& ca_file = fields[1];
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);

  const std::string dir = JoinPath(TempDir(), "qb-oss-bench-" + HexEncode(RandomBytes(6)));
  if (auto ok = MakeDirs(dir); !ok) Die(ok.error().Text());
  const std::string big = JoinPath(dir, "big.pdf");
  const std::string small = JoinPath(dir, "small.pdf");
  const std::string big_md5 = WriteFile(big, mib);
  const std::string small_md5 = WriteFile(small, small_mib);
  auto client = SignIn(gateway);
  folioscribe::Uploader uploader;

  (void)UploaderRun(uploader, *client, small, "bench-small.pdf", small_md5);
  const long peak_small = PeakKiB();
  double ours = 1e300;
  double curl = 1e300;
  for (int64_t i = 0; i < runs; ++i) {
    ours = std::min(ours, UploaderRun(uploader, *client, big, "bench-big.pdf", big_md5));
    curl = std::min(curl, CurlRun(*client, ca_file, dir, big, mib * kMiB, "bench-big.pdf", big_md5));
  }
  const long peak_big = PeakKiB();
  (void)RemoveAll(dir);
  if (StoredSize(gateway, fields[2], "bench-big.pdf") != mib * kMiB) Die("stored object has the wrong size");
  if (Wait(server) != 0) Die("the fake did not stop cleanly");

  const double ours_mibs = static_cast<double>(mib) / ours;
  const double curl_mibs = static_cast<double>(mib) / curl;
  std::printf("file                 %lld MiB, best of %lld runs, TLS on loopback\n", static_cast<long long>(mib),
              static_cast<long long>(runs));
  std::printf("uploader             %8.1f MiB/s  (%.3f s)\n", ours_mibs, ours);
  std::printf("curl -T              %8.1f MiB/s  (%.3f s)\n", curl_mibs, curl);
  std::printf("ratio uploader/curl  %8.2f  (goal >= 0.90)\n", ours_mibs / curl_mibs);
  std::printf("peak RSS (ru_maxrss) %8.1f MiB after %lld MiB, %.1f MiB after %lld MiB\n", peak_small / 1024.0,
              static_cast<long long>(small_mib), peak_big / 1024.0, static_cast<long long>(mib));
  return 0;
}

}  // namespace
}  // namespace qb::bench

int main(int argc, char** argv) { return qb::bench::Main(argc, argv); }
