// Settings and seed data of the fake cloud service.
//
// `Options` says how the fake listens and which client, token and captcha rules it applies;
// `Seed` holds the accounts, workspaces (with their folders, tags and quota) and stored objects
// it starts with. Both can be read from one JSON document (`ApplySeedJson`), which is what the
// standalone executable's seed file holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"

namespace qb::fakecloud {

enum class CaptchaPolicy {
  kOptional,  // a captcha result is checked when one is sent; sign-in without one is allowed
  kRequired,  // a password grant without an accepted captcha result is refused
};

struct Options {
  // OAuth client the gateway accepts in the Basic header of every request.
  std::string client_id = "fake-client";
  std::string client_secret = "fake-client-secret";
  // Path prefix of the gateway; the client's base URL is the gateway origin plus this prefix.
  std::string base_path = "/restapi";
  int gateway_port = 0;  // 0: picked by the system
  int oss_port = 0;      // 0: picked by the system
  bool gateway_tls = false;  // serve the gateway over TLS with the same test certificate
  std::string bucket = "fake-bucket";
  // Folder for the test CA certificate; empty: a private temporary folder removed at Stop().
  std::string cert_dir;
  // File that receives the state dump on request and at Stop(); empty: none.
  std::string dump_file;
  // Time source for token, credential and Date checks; nullptr: the system clock.
  const Clock* clock = nullptr;
  std::chrono::seconds access_token_lifetime{7200};
  std::chrono::seconds refresh_token_lifetime{30 * 24 * 3600};
  std::chrono::seconds sts_lifetime{3600};
  CaptchaPolicy captcha = CaptchaPolicy::kOptional;
  // Captcha results accepted; empty: any non-empty result.
  std::vector<std::string> captcha_accept;
  // Answer every id and count as a decimal text instead of a JSON number.
  bool ids_as_text = false;
  // Worker threads of each server (delays and stalls hold one worker each).
  int threads = 32;
  // Seconds an idle kept-alive connection stays open.
  int keep_alive_seconds = 2;
};

struct QuotaSeed {
  bool unlimited = true;
  int64_t literature_total = 0;
  int64_t literature_used = 0;  // used before any literature of this fake was added
  int64_t storage_total = 0;    // bytes
  int64_t storage_used = 0;     // bytes used before any file of this fake was added
  // When set, every upload pre-check is refused with this fail code (as "MEMBER_EXPIRED").
  std::string precheck_fail_code;
};

struct FolderSeed {
  int64_t id = 0;  // 0: assigned
  std::string name;
  int64_t pid = 0;  // 0: the workspace root
};

struct TagSeed {
  int64_t id = 0;  // 0: assigned
  std::string name;
};

struct WorkspaceSeed {
  int64_t id = 0;  // 0: assigned
  std::string name;
  std::string logo;
  int type = 1;  // 1: personal space, 2: team space
  int disbanded = 0;
  int status = 1;
  QuotaSeed quota;
  std::vector<FolderSeed> folders;  // parents before children
  std::vector<TagSeed> tags;
};

struct AccountSeed {
  int64_t id = 0;  // 0: assigned
  std::string username;
  std::string password;  // the typed password; the client sends its MD5
  std::string nickname;
  std::string real_name;
  std::string avatar;  // object key or URL, as the profile reports it
  std::vector<int64_t> workspaces;
  int64_t selected = 0;  // 0: the first of `workspaces`
};

struct ObjectSeed {
  std::string key;
  std::string content;
  std::string content_type = "application/octet-stream";
  bool is_public = false;  // readable by a plain GET (an avatar)
};

struct Seed {
  std::vector<WorkspaceSeed> workspaces;
  std::vector<AccountSeed> accounts;
  std::vector<ObjectSeed> objects;
};

// Reads a seed document onto `options` and `seed`. Members:
//   "settings": {"client_id", "client_secret", "base_path", "bucket", "gateway_tls",
//                "access_token_lifetime_s", "refresh_token_lifetime_s", "sts_lifetime_s",
//                "captcha": "optional"|"required", "captcha_accept": [...], "ids_as_text"}
//   "workspaces": [{"id", "name", "logo", "type", "disbanded", "status",
//                   "quota": {"unlimited", "literature_total", "literature_used",
//                             "storage_total", "storage_used", "precheck_fail_code"},
//                   "folders": [{"id", "name", "pid"}], "tags": [{"id", "name"}]}]
//   "accounts": [{"id", "username", "password", "nickname", "real_name", "avatar",
//                 "workspaces": [ids], "selected"}]
//   "objects": [{"key", "content" or "content_base64", "content_type", "public"}]
// Absent members keep their values; a member of the wrong type or an unknown member is an
// error naming it, and nothing is changed then.
Result<> ApplySeedJson(const json::Json& doc, Options* options, Seed* seed);
// Reads the file at `path` and applies it as above.
Result<> LoadSeedFile(const std::string& path, Options* options, Seed* seed);

}  // namespace qb::fakecloud
