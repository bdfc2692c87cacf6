// Records of the cloud business API and of the object-storage credentials it hands out, and
// the classifiers callers use on the client's errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace qb::folioscribe {

// The workspace currently selected on the server for the signed-in user.
struct Workspace {
  int64_t id = 0;
  std::string name;
};

struct WorkspaceOption {
  int64_t id = 0;
  std::string name;
  std::string logo;
  int64_t workspace_type = 0;
  int64_t disbanded = 0;
  int64_t status = 0;
};

// One node of a workspace's tree: type 0 is a folder, any other type a literature filed in the
// folder `pid`; pid 0 is the workspace root.
struct Folder {
  int64_t id = 0;
  std::string name;
  int64_t pid = 0;
  int64_t type = 0;
  int64_t sort = 0;
  bool IsFolder() const { return type == 0; }
};

struct LiteratureBrief {
  int64_t id = 0;
  std::string name;
  std::string file_name;
  std::string original_name;
  std::string hash;
};

struct TagVO {
  int64_t id = 0;
  std::string name;
};

// The answer of the upload pre-check.
struct Precheck {
  bool allowed = false;
  std::string fail_code;
};

struct BatchItem {
  int64_t index = 0;
  bool success = false;
  std::string code;
  std::string message;
  int64_t literature_id = 0;
};

struct BatchAddResult {
  std::vector<BatchItem> items;
};

struct UserProfile {
  int64_t id = 0;
  std::string account;
  std::string nickname;
  std::string real_name;
  std::string avatar;
};

// The answer of the attachment-exists test: whether the service holds a file of that type and
// MD5, and under which stored file name (may be empty).
struct DedupeResult {
  bool hit = false;
  std::string file_name;
};

struct QuotaItem {
  int64_t total = 0;
  int64_t used = 0;
  int64_t remaining = 0;
  bool enough = false;
};

struct Quota {
  QuotaItem literature;
  QuotaItem storage;
  bool unlimited = false;
  bool Known() const { return unlimited || literature.total > 0 || storage.total > 0; }
};

// Temporary object-storage credentials and the upload target.
struct StsCredentials {
  std::string access_key_id;
  std::string access_key_secret;
  std::string security_token;
  std::string bucket;
  std::string endpoint;
  std::string expiration;
};

// The body of an attachment replacement; `hash` is omitted when empty.
struct AttachmentReplaceDTO {
  std::string file_name;
  std::string original_name;
  int64_t file_size = 0;
  std::string file_type;
  std::string hash;
};

// A failed business call: a non-200 HTTP answer (http_status set; code and message from the
// service's envelope when the answer holds one, else code 0 and the answer text as message) or
// an envelope code other than 200 in an HTTP 200 answer (http_status 0, message = msg).
struct APIError {
  int http_status = 0;
  int64_t code = 0;
  std::string message;
};
// "folioscribe: business error code=%d: %s", carrying APIError; an HTTP failure names its status
// after the code ("folioscribe: business error code=0 (HTTP 502): <answer>"), and an empty
// message leaves no colon ("folioscribe: business error code=40001"; an HTTP failure without an
// envelope and with a blank answer ends "with an empty body"). The message is cut to a few
// hundred bytes (an error page can be megabytes long) and invalid UTF-8 in it is replaced.
Error MakeAPIError(int http_status, int64_t code, std::string message);
// The APIError of an answer with HTTP status `http_status` other than 200: the code and message
// of the service's envelope when `body` is one (an object whose code is not 0), else code 0 and
// `body` as the message.
Error MakeHTTPError(int http_status, std::string body);

// "folioscribe: literature add answered without a usable literature id": the service accepted
// a literature add but its answer held no id above 0 (absent, null, unreadable, 0 or below). The
// record may exist, so callers verify it like a lost answer and never record literature 0.
const Error& ErrNoLiteratureID();

// The outcome of the call cannot be told: a network time-out, HTTP 502/503/504, or a literature
// add answered without a usable id (ErrNoLiteratureID).
bool IsUncertainResultErr(const Error& e);
// A network failure anywhere in the chain, or an uncertain result.
bool IsRetryableNetErr(const Error& e);
// The service says the tag is already linked to the literature.
bool IsTagRelationAlreadyExists(const Error& e);

}  // namespace qb::folioscribe
