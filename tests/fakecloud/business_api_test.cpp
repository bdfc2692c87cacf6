// The fake's business API: the gateway's checks on every call, and the operations over the
// model with the refusals the service gives.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "fixture.h"

namespace qb::fakecloud::testing {
namespace {

// Prefix that P() puts before the literature and workspace paths. The profile, dedupe and STS
// routes sit under other prefixes and are written out in full where they are used.
constexpr const char* kFolio = "/kelvaron-server-folioscribe";

std::string P(const std::string& path) { return kFolio + path; }

class BusinessApiTest : public FakeCloudTest {
 protected:
  // The order matters: the base fixture is set up first, then the fake starts on the fixture's
  // clock, and Login comes last because it needs a running fake. Every test here therefore begins
  // logged in.
  void SetUp() override {
    FakeCloudTest::SetUp();
    StartFake(StandardOptions(clock_.get()));
    Login();
  }

  // The envelope of a call that the gateway let through (HTTP 200).
  json::Json Envelope(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt) {
    // An operation's refusal travels inside an HTTP 200 as the envelope's `code`, so this checks
    // the HTTP status and leaves `code` to the caller. A request that the gateway itself refuses
    // (401, 415 and so on) has to go through Call or Send instead.
    HttpReply r = Call(method, path, std::move(body));
    EXPECT_EQ(r.status, 200) << r.body;
    // An answer that is not JSON becomes a JSON null, so the caller's comparison fails instead of
    // an empty result being dereferenced.
    auto doc = json::Parse(r.body);
    return doc ? *doc : json::Json();
  }

  // Gives the new folder's id, or 0 when the answer has no `id`, which is why a caller can check
  // for a value above 0. `pid` is the parent, with 0 for the root, and must go out as decimal
  // text: the gateway answers 400 to a JSON number.
  int64_t AddFolder(const std::string& name, int64_t pid) {
    json::Json body = {{"description", ""}, {"name", name}, {"pid", std::to_string(pid)}};
    return Data("POST", P("/literature/folder/add"), json::Dump(body)).value("id", int64_t{0});
  }

  // Stores `content` in the bucket the way the uploader does; gives the object key.
  std::string Upload(const std::string& key, const std::string& content) {
    // Fetches credentials anew for each upload. The key comes back unchanged so that a test can
    // name the object and store it in one statement.
    HttpReply r = SignedPut(Sts(), key, content);
    EXPECT_EQ(r.status, 200) << r.body;
    return key;
  }

  // Builds the body of a literature add for an uploaded file. To be accepted, `size` must equal
  // the stored object's byte count and `file_type` must be the key's extension without its dot.
  // Without `folder` the member is left out and the literature lands at the root; an empty
  // `file_type` is left out as well. The folder id is sent as text, the size as a number.
  static json::Json Document(const std::string& file_name, int64_t size, const std::string& file_type,
                             std::optional<int64_t> folder = std::nullopt) {
    json::Json dto;
    if (folder) dto["folderId"] = std::to_string(*folder);
    dto["type"] = 1;
    dto["fileName"] = file_name;
    dto["name"] = "A paper";
    dto["fileSize"] = size;
    if (!file_type.empty()) dto["fileType"] = file_type;
    dto["description"] = "";
    dto["originalName"] = "paper.pdf";
    return dto;
  }

  // The dump of one workspace (null when missing).
  json::Json Workspace(int64_t id) {
    // Reads the fake's own state instead of asking over HTTP, so the result does not depend on
    // which workspace is selected and shows members the API does not return, such as `tag_links`.
    // The match is returned as a copy because the dump is local.
    json::Json dump = fake_->Dump();
    for (const json::Json& ws : dump["workspaces"]) {
      if (ws["id"] == id) return ws;
    }
    return nullptr;
  }
};

// Each case takes a request that would pass and spoils one thing about it, so the status can be
// traced to that one check. The calls are assembled by hand because the cases need to replace or
// drop headers that a normal call would carry.
TEST_F(BusinessApiTest, GatewayRefusesRequestsTheServiceWouldRefuse) {
  const std::string kAdd = P("/literature/folder/add");
  // The well-formed body. Cases that keep it must fail because of their headers, method or path.
  const std::string kGood = R"({"description":"","name":"New","pid":"0"})";
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::optional<std::string> body;
    std::vector<std::string> headers;  // "Name: value" replaces, "Name:" removes
    long status;
  };
  // The statuses fall into groups: 401 for a missing or wrong token or client credentials, 415 for
  // a body not declared as JSON, 404 and 405 for the route, and 400 for a bad language, a
  // malformed body, or a body or Content-Type where none belongs. The access token is sent bare,
  // so a leading "Bearer" makes it unknown.
  std::vector<Case> cases = {
      {"no access token", "POST", kAdd, kGood, {"Kelvaron-Auth:"}, 401},
      {"token with a scheme word", "POST", kAdd, kGood, {"Kelvaron-Auth: Bearer " + tokens_.access}, 401},
      {"unknown token", "POST", kAdd, kGood, {"Kelvaron-Auth: 0123"}, 401},
      {"no client credentials", "POST", kAdd, kGood, {"Authorization:"}, 401},
      {"wrong client credentials", "POST", kAdd, kGood,
       {"Authorization: Basic " + Base64Encode(std::string(kClientId) + ":wrong")}, 401},
      {"no Accept-Language", "POST", kAdd, kGood, {"Accept-Language:"}, 400},
      {"unsupported language", "POST", kAdd, kGood, {"Accept-Language: fr-FR"}, 400},
      {"text body", "POST", kAdd, kGood, {"Content-Type: text/plain"}, 415},
      {"body without Content-Type", "POST", kAdd, kGood, {"Content-Type:"}, 415},
      {"not JSON", "POST", kAdd, "{name:", {}, 400},
      {"pid as a number", "POST", kAdd, R"({"description":"","name":"New","pid":0})", {}, 400},
      {"pid not decimal", "POST", kAdd, R"({"description":"","name":"New","pid":"root"})", {}, 400},
      {"member missing", "POST", kAdd, R"({"name":"New","pid":"0"})", {}, 400},
      {"unknown member", "POST", kAdd, R"({"description":"","name":"New","pid":"0","parentId":"0"})", {}, 400},
      {"wrong method", "GET", kAdd, std::nullopt, {}, 405},
      {"unknown path", "POST", P("/literature/folder/create"), kGood, {}, 404},
      {"body where none belongs", "GET", P("/literature/tag/list"), "{}", {}, 400},
      {"Content-Type where none belongs", "POST", P("/literature/supplementMetaData/1"), std::nullopt,
       {"Content-Type: application/json"}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpCall call;
    call.method = c.method;
    call.url = Url(c.path);
    call.body = c.body;
    call.headers = {BasicHeader(), "Kelvaron-Auth: " + tokens_.access, "Accept-Language: zh-CN"};
    // Sent only along with a body, since a Content-Type on a route that takes none is itself
    // refused with 400.
    if (c.body) call.headers.push_back("Content-Type: application/json");
    for (const std::string& h : c.headers) {
      // Splits at the first colon and skips the space after it: in "Accept-Language: fr-FR" the
      // colon is at 15 and the value starts at 17. "Kelvaron-Auth:" has its colon at 13 and a size
      // of 14, so nothing follows and the empty value removes the header.
      size_t colon = h.find(':');
      SetHeader(call, h.substr(0, colon), h.size() > colon + 1 ? h.substr(colon + 2) : "");
    }
    HttpReply r = Send(call);
    EXPECT_EQ(r.status, c.status) << r.body;
    auto doc = json::Parse(r.body);
    // Must be an ASSERT, because the next line dereferences `doc`.
    ASSERT_TRUE(doc.has_value()) << r.body;
    // A gateway refusal repeats the HTTP status in the body. The default of 0 makes a missing
    // `code` fail as well.
    EXPECT_EQ(doc->value("code", 0), c.status);
  }
  // None of them reached the model.
  EXPECT_EQ(Workspace(kPersonal)["folders"].size(), 1u);
  // The same call with every header right goes through.
  EXPECT_GT(AddFolder("New", 0), 0);
}

// Follows the selection through a switch that succeeds and two that are refused.
TEST_F(BusinessApiTest, WorkspacesAndTheSelection) {
  json::Json selected = Data("GET", P("/workspace/getSelectedWorkspace"));
  EXPECT_EQ(selected["workspaceId"], kPersonal);
  EXPECT_EQ(selected["workspaceName"], "个人空间");

  json::Json options = Data("GET", P("/workspace/getOptions"));
  ASSERT_EQ(options.size(), 3u);
  // Compares the whole object, so an added, missing or retyped member fails, not just a wrong
  // value.
  EXPECT_EQ(options[1], json::Json({{"id", kTeam}, {"name", "Team"}, {"logo", ""}, {"workspaceType", 2},
                                    {"disbanded", 0}, {"status", 1}}));
  // A disbanded workspace stays in the options, marked by this flag, although switching to it is
  // refused below.
  EXPECT_EQ(options[2]["disbanded"], 1);

  // A GET that changes state: the calls after it work on the team workspace, which has no folders.
  Data("GET", P("/workspace/switch/2"));
  EXPECT_EQ(Data("GET", P("/workspace/getSelectedWorkspace"))["workspaceId"], kTeam);
  EXPECT_EQ(Data("GET", P("/literature/folder/list")).size(), 0u) << "the folder list follows the selection";

  // One workspace that is listed but disbanded, and one id that is not among the options. After
  // each refusal the selection must still be the team workspace.
  for (int64_t refused : {kDisbanded, int64_t{77}}) {
    json::Json env = Envelope("GET", P("/workspace/switch/" + std::to_string(refused)));
    EXPECT_EQ(env["code"], 500) << env;
    EXPECT_EQ(Data("GET", P("/workspace/getSelectedWorkspace"))["workspaceId"], kTeam);
  }
}

// Builds two nested folders and two literatures, then checks the same tree through the folder
// list, the listing by folder and the fake's dump.
TEST_F(BusinessApiTest, FoldersAndLiteraturesBuildTheTree) {
  int64_t top = AddFolder("来自 Zotero", 0);
  int64_t child = AddFolder("Chapter", top);
  // The text is a valid decimal, so the gateway lets it through and the operation refuses the
  // unknown parent inside the envelope.
  EXPECT_EQ(Envelope("POST", P("/literature/folder/add"), R"({"description":"","name":"X","pid":"999999"})")["code"],
            500);

  // The upload has to come before the add, which refuses a file name that the storage does not
  // hold.
  std::string key = Upload("K1abcdefghijklmnopqrs.pdf", "%PDF-1.7 body");
  // 13 is the byte count of the content above: 8 for "%PDF-1.7", 1 for the space and 4 for "body".
  json::Json with_file = Document(key, 13, "pdf", child);
  int64_t lit = Data("POST", P("/literature/add"), json::Dump(with_file));
  json::Json link = {{"type", 0}, {"fileName", ""}, {"name", "A page"}, {"filePath", "https://example.org/a"},
                     {"fileSize", 0}, {"fileType", "web"}, {"description", ""}, {"originalName", "A page"}};
  int64_t page = Data("POST", P("/literature/add"), json::Dump(link));
  EXPECT_GT(lit, 0);
  // Later literatures get larger ids.
  EXPECT_GT(page, lit);

  json::Json list = Data("GET", P("/literature/folder/list"));
  // The list is flat, and `pid` carries the tree. Its order here is the seeded folder, `top`,
  // `child`, then the file and the page, which is what the indexes below rely on.
  ASSERT_EQ(list.size(), 5u);  // three folders, two literatures
  // `sort` is 1 because this is the first node under `top`; numbering starts afresh below each
  // parent.
  EXPECT_EQ(list[2], json::Json({{"id", child}, {"name", "Chapter"}, {"pid", top}, {"type", 0}, {"sort", 1}}));
  EXPECT_EQ(list[3]["id"], lit);
  EXPECT_EQ(list[3]["pid"], child);
  EXPECT_NE(list[3]["type"], 0) << "a literature node is not a folder";
  // The page was added without a folderId, so it hangs from the root.
  EXPECT_EQ(list[4]["pid"], 0);

  json::Json in_child = Data("GET", P("/literature/getByFolder/" + std::to_string(child)));
  ASSERT_EQ(in_child.size(), 1u);
  // The add sent no hash; the MD5 here comes from the content that was uploaded.
  EXPECT_EQ(in_child[0], json::Json({{"id", lit}, {"name", "A paper"}, {"fileName", key},
                                     {"originalName", "paper.pdf"}, {"hash", Md5Hex("%PDF-1.7 body")}}));
  EXPECT_EQ(Envelope("GET", P("/literature/getByFolder/424242"))["code"], 500);

  json::Json ws = Workspace(kPersonal);
  // A reference into `ws`, so `ws` has to stay a named local for as long as `stored` is used.
  const json::Json& stored = ws["literatures"][0];
  // The folder names from the root down, joined by slashes.
  EXPECT_EQ(stored["folder_path"], "来自 Zotero/Chapter");
  EXPECT_EQ(stored["file_name"], key);
  EXPECT_EQ(stored["object"]["size"], 13);
  EXPECT_EQ(ws["literatures"][1]["file_path"], "https://example.org/a");
}

// Holds one uploaded object fixed and varies the body around it, ending with the body that is
// accepted.
TEST_F(BusinessApiTest, LiteratureAddRefusesFilesTheStorageDoesNotHold) {
  std::string key = Upload("K2abcdefghijklmnopqrs.pdf", "twelve bytes");
  struct Case {
    std::string name;
    json::Json dto;
    int code;
  };
  // A body that contradicts itself or the stored object gets 400, while one that names an object
  // or folder that does not exist gets 500. The object holds 12 bytes, so a claimed size of 13 is
  // a mismatch.
  std::vector<Case> cases = {
      {"object never uploaded", Document("Nope1234567890abcdefg.pdf", 12, "pdf"), 500},
      {"size differs from the object", Document(key, 13, "pdf"), 400},
      {"type with its dot", Document(key, 12, ".pdf"), 400},
      {"type of another extension", Document(key, 12, "docx"), 400},
      {"unknown folder", Document(key, 12, "pdf", 555555), 500},
      {"size without a file", Document("", 12, ""), 400},
      {"file type without a file", Document("", 0, "pdf"), 400},
  };
  json::Json bad_type = Document(key, 12, "pdf");
  bad_type["type"] = 9;
  cases.push_back({"unknown literature type", bad_type, 400});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Envelope("POST", P("/literature/add"), json::Dump(c.dto))["code"], c.code);
  }
  // No refused add may leave a literature behind. The next line then shows that the same key is
  // accepted once every member fits, so the refusals came from the varied member.
  EXPECT_EQ(Workspace(kPersonal)["literatures"].size(), 0u);
  EXPECT_GT(Data("POST", P("/literature/add"), json::Dump(Document(key, 12, "pdf"))).get<int64_t>(), 0);
}

// Covers tag creation, linking a tag to a literature, and the metadata requests, then checks in
// the dump what all of these left behind.
TEST_F(BusinessApiTest, TagsLinksAndMetadataRequests) {
  json::Json tags = Data("GET", P("/literature/tag/list"));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0]["name"], "old");
  int64_t tag = Data("POST", P("/literature/tag/add"), R"({"name":"physics"})");
  // A second tag of the same name is a well-formed request in conflict with the model, hence 500.
  // The overlong and the blank name below are refused as bad input with 400.
  EXPECT_EQ(Envelope("POST", P("/literature/tag/add"), R"({"name":"physics"})")["code"], 500);
  EXPECT_EQ(Envelope("POST", P("/literature/tag/add"), json::Dump(json::Json{{"name", std::string(65, 'x')}}))["code"], 400);
  EXPECT_EQ(Envelope("POST", P("/literature/tag/add"), R"({"name":"  "})")["code"], 400);

  // A literature without a file: type 0, an empty fileName and size 0, with fileType left out.
  json::Json link = {{"type", 0}, {"fileName", ""}, {"name", "Page"}, {"fileSize", 0}, {"description", ""},
                     {"originalName", "Page"}};
  int64_t lit = Data("POST", P("/literature/add"), json::Dump(link));
  std::string set = P("/literature/setTag/" + std::to_string(lit));
  // The answer's `data` is the bare value true, not an object.
  EXPECT_EQ(Data("POST", set, json::Dump(json::Json{{"tagId", tag}})), true);
  json::Json again = Envelope("POST", set, json::Dump(json::Json{{"tagId", tag}}));
  EXPECT_EQ(again["code"], 500);
  // An unknown tag is also answered with 500, so the message is what identifies an existing link.
  EXPECT_NE(again["msg"].get<std::string>().find("标签关联已存在"), std::string::npos);
  EXPECT_EQ(Envelope("POST", set, R"({"tagId":424242})")["code"], 500);
  // Uses Call because the gateway refuses this with a real HTTP 400, which Envelope would report
  // as a failure. Unlike pid and folderId, which go out as text, tagId has to be a number.
  EXPECT_EQ(Call("POST", set, json::Dump(json::Json{{"tagId", std::to_string(tag)}})).status, 400)
      << "tagId is a JSON number";

  std::string meta = P("/literature/supplementMetaData/" + std::to_string(lit));
  // Asked twice on purpose: both requests are recorded, as the two equal ids in
  // `metadata_requests` below show.
  Data("POST", meta);
  Data("POST", meta);
  EXPECT_EQ(Envelope("POST", P("/literature/supplementMetaData/424242"))["code"], 500);

  json::Json ws = Workspace(kPersonal);
  EXPECT_EQ(ws["tag_links"], json::Json::array({{{"literature_id", lit}, {"tag_id", tag}, {"tag", "physics"}}}));
  EXPECT_EQ(ws["metadata_requests"], json::Json::array({lit, lit}));
  EXPECT_EQ(ws["literatures"][0]["tags"], json::Json::array({"physics"}));
}

// The literature keeps its id while its file changes, and a refused attempt must leave no trace.
TEST_F(BusinessApiTest, AttachmentReplacementSwapsTheFile) {
  std::string first = Upload("Firstabcdefghijklmnop.pdf", "version one");
  int64_t lit = Data("POST", P("/literature/add"), json::Dump(Document(first, 11, "pdf")));
  std::string second = Upload("Secondbcdefghijklmnop.pdf", "version two!");
  std::string path = P("/literature/attachment/replace/" + std::to_string(lit));
  // Starts with the MD5 of the old file while naming the new one, so the first attempt fails on
  // the hash alone; the size of 12 already fits "version two!".
  json::Json body = {{"fileName", second}, {"originalName", "paper v2.pdf"}, {"fileSize", 12}, {"fileType", "pdf"},
                     {"hash", Md5Hex("version one")}};
  EXPECT_EQ(Envelope("PUT", path, json::Dump(body))["code"], 400) << "a hash that is not the file's";
  body["hash"] = Md5Hex("version two!");
  Data("PUT", path, json::Dump(body));
  // With the hash gone, the unknown literature is still answered with 500, not with a 400 for the
  // absent member.
  body.erase("hash");
  EXPECT_EQ(Envelope("PUT", P("/literature/attachment/replace/424242"), json::Dump(body))["code"], 500);

  json::Json stored = Workspace(kPersonal)["literatures"][0];
  EXPECT_EQ(stored["id"], lit);
  EXPECT_EQ(stored["file_name"], second);
  EXPECT_EQ(stored["original_name"], "paper v2.pdf");
  // One, although two replacements were sent for this literature: the refused one is not counted.
  EXPECT_EQ(stored["attachment_replacements"], 1);
}

// Separates the two kinds of refusal: a quota that does not suffice is a normal answer (code 200,
// `allowed` false and a failCode), while a request outside the per-request limits gets code 400.
TEST_F(BusinessApiTest, PrecheckFollowsTheQuota) {
  struct Case {
    std::string name;
    QuotaSeed quota;
    int64_t files;
    int64_t bytes;
    int code;
    bool allowed;
    std::string fail_code;
  };
  // Leaves room for 10 - 8 = 2 literatures and 1000 - 400 = 600 bytes.
  QuotaSeed tight;
  tight.unlimited = false;
  tight.literature_total = 10;
  tight.literature_used = 8;
  tight.storage_total = 1000;
  tight.storage_used = 400;
  QuotaSeed expired;
  expired.precheck_fail_code = "MEMBER_EXPIRED";
  // The cases sit right on the limits. With `tight`, 2 files of 600 bytes in total still pass,
  // while 3 files or 601 bytes do not. Without a quota, 100 files of 1 GiB in total pass, and one
  // more file or one more byte is refused.
  std::vector<Case> cases = {
      {"unlimited", QuotaSeed{}, 100, int64_t{1} << 30, 200, true, ""},
      {"within the quota", tight, 2, 600, 200, true, ""},
      {"too many literatures", tight, 3, 10, 200, false, "LITERATURE_QUOTA_INSUFFICIENT"},
      {"too many bytes", tight, 1, 601, 200, false, "STORAGE_QUOTA_INSUFFICIENT"},
      {"membership expired", expired, 1, 1, 200, false, "MEMBER_EXPIRED"},
      {"more than 100 files in one request", QuotaSeed{}, 101, 1, 400, false, ""},
      {"more than 1 GiB in one request", QuotaSeed{}, 2, (int64_t{1} << 30) + 1, 400, false, ""},
      {"no file", QuotaSeed{}, 0, 0, 400, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for every case, so no case depends on the one before it.
    ASSERT_TRUE(fake_->SetQuota(kPersonal, c.quota).has_value());
    json::Json env = Envelope("POST", P("/literature/upload/precheck"),
                              json::Dump(json::Json{{"fileCount", c.files}, {"totalFileSize", c.bytes}}));
    EXPECT_EQ(env["code"], c.code) << env;
    // A 400 is checked by its code alone; `allowed` and `fail_code` mean nothing in those cases.
    if (c.code == 200) {
      EXPECT_EQ(env["data"], json::Json({{"allowed", c.allowed}, {"failCode", c.fail_code}}));
    }
  }

  // Needed again because the last case left an unlimited quota in place.
  ASSERT_TRUE(fake_->SetQuota(kPersonal, tight).has_value());
  json::Json quota = Data("GET", P("/literature/upload/quota"));
  EXPECT_EQ(quota, json::Json({{"literature", {{"total", 10}, {"used", 8}, {"remaining", 2}, {"enough", true}}},
                               {"storage", {{"total", 1000}, {"used", 400}, {"remaining", 600}, {"enough", true}}},
                               {"unlimited", false}}));
}

// Shows that an add uses up the quota, which is then enforced on the add itself and not just
// reported by the precheck.
TEST_F(BusinessApiTest, AddsCountAgainstTheQuota) {
  QuotaSeed tight;
  // The used counts keep their defaults, so the numbers below come from the single add.
  tight.unlimited = false;
  tight.literature_total = 1;
  tight.storage_total = 100;
  ASSERT_TRUE(fake_->SetQuota(kPersonal, tight).has_value());
  std::string key = Upload("Quotaabcdefghijklmnop.pdf", std::string(60, 'x'));
  Data("POST", P("/literature/add"), json::Dump(Document(key, 60, "pdf")));
  json::Json used = Data("GET", P("/literature/upload/quota"));
  EXPECT_EQ(used["literature"]["remaining"], 0);
  EXPECT_EQ(used["literature"]["enough"], false);
  EXPECT_EQ(used["storage"]["used"], 60);
  // Both limits are exceeded here: no literature is left, and 60 + 60 = 120 bytes would pass the
  // 100 allowed.
  EXPECT_EQ(Envelope("POST", P("/literature/add"), json::Dump(Document(key, 60, "pdf")))["code"], 500);
}

TEST_F(BusinessApiTest, ProfileCredentialsAndTheDedupeIndex) {
  EXPECT_EQ(Data("GET", "/kelvaron-server-auth/user/getOne"),
            json::Json({{"id", 9001}, {"account", kUser}, {"nickName", "Alice"}, {"realName", "Alice Liddell"},
                        {"avatar", "avatars/alice.png"}}));

  // Kept in a variable so that the second request below can be compared with it.
  json::Json sts = Sts();
  EXPECT_EQ(sts["bucket"], fake_->Bucket());
  EXPECT_EQ(sts["endpoint"], fake_->OssEndpoint());
  for (const char* member : {"accessKeyId", "accessKeySecret", "securityToken", "expiration"}) {
    // An absent member reads as empty text, so it fails here just like an empty one.
    EXPECT_FALSE(sts.value(member, "").empty()) << member;
  }
  EXPECT_NE(Sts()["accessKeyId"], sts["accessKeyId"]) << "fresh credentials for every request";

  const std::string content = "%PDF dedupe me";
  // The file type and the content's MD5 are both part of the path. The answer is null until the
  // content is uploaded; the upload alone makes it a hit, with no literature added.
  std::string exists = "/kelvaron-server-biz/attachment/getAttachmentExists/pdf/" + Md5Hex(content);
  EXPECT_TRUE(Data("GET", exists).is_null());
  std::string key = Upload("Dedupeabcdefghijklmno.pdf", content);
  json::Json hit = Data("GET", exists);
  EXPECT_EQ(hit["fileName"], key);
  EXPECT_TRUE(Data("GET", "/kelvaron-server-biz/attachment/getAttachmentExists/docx/" + Md5Hex(content)).is_null())
      << "the type is part of the question";
}

// One bad item does not fail the batch: the call succeeds, and each item reports its own outcome
// in the order sent.
TEST_F(BusinessApiTest, BatchAddAnswersPerItem) {
  json::Json good = {{"type", 0}, {"fileName", ""}, {"name", "P"}, {"fileSize", 0}, {"description", ""},
                     {"originalName", "P"}};
  json::Json bad = good;
  // A size sent as text spoils this item only. Its code comes back as the text "400", whereas an
  // envelope's own `code` is a number.
  bad["fileSize"] = "0";
  json::Json missing = Document("Nope1234567890abcdefg.pdf", 3, "pdf");
  json::Json result = Data("POST", P("/literature/batchAdd"), json::Dump(json::Json{{"items", {good, bad, missing}}}));
  ASSERT_EQ(result["items"].size(), 3u);
  EXPECT_EQ(result["items"][0]["success"], true);
  EXPECT_GT(result["items"][0]["literatureId"].get<int64_t>(), 0);
  EXPECT_EQ(result["items"][1]["success"], false);
  EXPECT_EQ(result["items"][1]["code"], "400");
  EXPECT_EQ(result["items"][2]["success"], false);
  // `index` is the item's position in the request, counted from 0.
  EXPECT_EQ(result["items"][2]["index"], 2);
}

// Asks the fake for unusual but parseable answers, so that clients can be tested against them.
// Each case names a route, the shape to give it, the call that triggers it and a check of the raw
// answer.
TEST_F(BusinessApiTest, LenientAnswerShapes) {
  json::Json link = {{"type", 0}, {"fileName", ""}, {"name", "P"}, {"fileSize", 0}, {"description", ""},
                     {"originalName", "P"}};
  struct Case {
    std::string route;
    std::string shape;
    std::string method;
    std::string path;
    std::optional<std::string> body;
    // Checks the whole answer text.
    std::function<void(const std::string& answer)> check;
  };
  // An absent `data` and a null one both come out as null here, so the id_absent case looks for
  // the member in the whole answer instead. The bare_bool case bypasses this too, since its answer
  // is just the word false with no envelope around it.
  auto data_of = [](const std::string& answer) { return json::Parse(answer)->value("data", json::Json()); };
  std::vector<Case> cases = {
      {"GetSelectedWorkspace", "ids_as_text", "GET", P("/workspace/getSelectedWorkspace"), std::nullopt,
       [&](const std::string& a) { EXPECT_EQ(data_of(a)["workspaceId"], "1"); }},
      {"LiteratureAdd", "id_text", "POST", P("/literature/add"), json::Dump(link),
       [&](const std::string& a) { EXPECT_TRUE(data_of(a).is_string()); }},
      {"LiteratureAdd", "id_object_text", "POST", P("/literature/add"), json::Dump(link),
       [&](const std::string& a) { EXPECT_TRUE(data_of(a)["literatureId"].is_string()); }},
      {"LiteratureAdd", "id_absent", "POST", P("/literature/add"), json::Dump(link),
       [&](const std::string& a) { EXPECT_FALSE(json::Parse(a)->contains("data")); }},
      {"LiteratureAdd", "id_null", "POST", P("/literature/add"), json::Dump(link),
       [&](const std::string& a) { EXPECT_TRUE(data_of(a).is_null()); }},
      {"LiteratureAdd", "id_object_missing", "POST", P("/literature/add"), json::Dump(link),
       [&](const std::string& a) { EXPECT_EQ(data_of(a), json::Json::object()); }},
      {"FolderList", "bare_ids", "GET", P("/literature/folder/list"), std::nullopt,
       [&](const std::string& a) { EXPECT_EQ(data_of(a), json::Json::array({kExistingFolder})); }},
      {"AttachmentExists", "bare_bool", "GET", "/kelvaron-server-biz/attachment/getAttachmentExists/pdf/" + Md5Hex("x"),
       std::nullopt, [&](const std::string& a) { EXPECT_EQ(a, "false"); }},
      {"GetStsToken", "endpoint_with_scheme", "GET", "/kelvaron-server-biz/aliOss/getStsToken", std::nullopt,
       [&](const std::string& a) { EXPECT_EQ(data_of(a)["endpoint"], "https://" + fake_->OssEndpoint() + "/"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.shape);
    // Has to be set before the call whose answer it shapes. Should the fake not accept the shape,
    // the ASSERT stops the test.
    ASSERT_TRUE(fake_->AddFault(c.route, Fault::Shape(c.shape)).has_value());
    HttpReply r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 200);
    c.check(r.body);
  }
  // Each literature add above still created its literature.
  EXPECT_EQ(Workspace(kPersonal)["literatures"].size(), 5u);

  // A shape is tied to its route: bare_ids is accepted for FolderList above but not for
  // LiteratureAdd. An unknown route name is refused as well.
  EXPECT_FALSE(fake_->AddFault("LiteratureAdd", Fault::Shape("bare_ids")).has_value());
  EXPECT_FALSE(fake_->AddFault("NoSuchRoute", Fault::Status(500)).has_value());
}

// A client that accepts gzip gets it for answers of a kilobyte or more; smaller ones go out as
// they are, with the same content type.
TEST_F(BusinessApiTest, OnlyLargerAnswersAreCompressed) {
  HttpReply small = Call("GET", P("/workspace/getSelectedWorkspace"), std::nullopt, {"Accept-Encoding: gzip"});
  EXPECT_EQ(small.status, 200);
  EXPECT_FALSE(small.headers.contains("content-encoding"));
  EXPECT_EQ(small.headers["content-type"], "application/json");
  EXPECT_TRUE(json::Parse(small.body).has_value()) << small.body;

  // The names alone are enough to pass a kilobyte: 29 characters plus one or two digits, 40 times
  // over, make 1230 bytes.
  for (int i = 0; i < 40; ++i) AddFolder("A folder with a longish name " + std::to_string(i), 0);
  HttpReply large = Call("GET", P("/literature/folder/list"), std::nullopt, {"Accept-Encoding: gzip"});
  EXPECT_EQ(large.status, 200);
  EXPECT_EQ(large.headers["content-encoding"], "gzip");
  EXPECT_EQ(large.headers["content-type"], "application/json");
}

// Changes the model through the fake's own methods, as another client would, and checks that the
// API's answers follow. Moves and deletes come first, then what remains countable and linkable,
// and last the changes that must be refused.
TEST_F(BusinessApiTest, ChangesMadeElsewhereShowInTheAnswers) {
  int64_t top = AddFolder("Top", 0);
  int64_t inner = AddFolder("Inner", top);
  json::Json page = {{"folderId", std::to_string(inner)}, {"type", 0}, {"fileName", ""}, {"name", "P"},
                     {"fileSize", 0}, {"description", ""}, {"originalName", "P"}};
  int64_t deep = Data("POST", P("/literature/add"), json::Dump(page));
  // The same body is used again with another folder, so the two literatures differ only in where
  // they sit.
  page["folderId"] = std::to_string(kExistingFolder);
  int64_t kept = Data("POST", P("/literature/add"), json::Dump(page));
  int64_t tag = Data("POST", P("/literature/tag/add"), R"({"name":"t"})");
  // Links the tag to the literature that will vanish with its folder, so the dump can show that
  // the link goes too.
  Data("POST", P("/literature/setTag/" + std::to_string(deep)), json::Dump(json::Json{{"tagId", tag}}));

  ASSERT_TRUE(fake_->MoveLiterature(kPersonal, kept, 0).has_value());
  // Asks the API afresh on each call, so the same folder can be compared before and after a
  // change.
  auto listed = [&](int64_t folder) {
    json::Json out = json::Json::array();
    for (const json::Json& lit : Data("GET", P("/literature/getByFolder/" + std::to_string(folder)))) out.push_back(lit["id"]);
    return out;
  };
  EXPECT_EQ(listed(kExistingFolder), json::Json::array()) << "a moved literature leaves its folder";
  EXPECT_EQ(listed(0), json::Json::array({kept}));
  // Deleting `top` also takes `inner` and the literature inside it; `kept` survives because it was
  // moved to the root first.
  ASSERT_TRUE(fake_->DeleteFolder(kPersonal, top).has_value());
  json::Json ids = json::Json::array();
  for (const json::Json& node : Data("GET", P("/literature/folder/list"))) ids.push_back({node["id"], node["pid"]});
  EXPECT_EQ(ids, json::Json::array({{kExistingFolder, 0}, {kept, 0}})) << "the subtree went with its literatures";
  EXPECT_TRUE(Workspace(kPersonal)["tag_links"].empty());

  ASSERT_TRUE(fake_->DeleteLiterature(kPersonal, kept).has_value());
  EXPECT_EQ(Data("GET", P("/literature/folder/list")).size(), 1u);
  EXPECT_EQ(listed(0), json::Json::array());
  // What was removed is gone from every lookup: its tag link may be made again, a new node
  // counts only what is left beside it.
  page["folderId"] = "0";
  // `page` now carries folderId "0", which places this one at the root.
  int64_t again = Data("POST", P("/literature/add"), json::Dump(page));
  Data("POST", P("/literature/setTag/" + std::to_string(again)), json::Dump(json::Json{{"tagId", tag}}));
  json::Json nodes = Data("GET", P("/literature/folder/list"));
  ASSERT_EQ(nodes.size(), 2u);
  // One sibling plus one: `top` and `kept` also stood at the root but are deleted, so they no
  // longer count.
  EXPECT_EQ(nodes[1]["sort"], 2) << "beside the one folder left at the root";
  EXPECT_EQ(Workspace(kPersonal)["tag_links"].size(), 1u);
  ASSERT_TRUE(fake_->SelectWorkspace(kUser, kTeam).has_value());
  EXPECT_EQ(Data("GET", P("/workspace/getSelectedWorkspace"))["workspaceId"], kTeam);

  // Each of these names something gone or unusable: `kept` and `top` were deleted, `deep` went
  // with its folder, one workspace is disbanded and one user does not exist.
  EXPECT_FALSE(fake_->DeleteLiterature(kPersonal, kept).has_value());
  EXPECT_FALSE(fake_->DeleteFolder(kPersonal, top).has_value());
  EXPECT_FALSE(fake_->MoveLiterature(kPersonal, deep, 0).has_value());
  EXPECT_FALSE(fake_->SelectWorkspace(kUser, kDisbanded).has_value());
  EXPECT_FALSE(fake_->SelectWorkspace("nobody", kTeam).has_value());
}

class IdsAsTextTest : public FakeCloudTest {
 protected:
  void SetUp() override {
    FakeCloudTest::SetUp();
    // The option has to be set before StartFake, which is why this fixture starts its own fake and
    // does not derive from BusinessApiTest, whose SetUp already starts one with the standard
    // options.
    Options o = StandardOptions(clock_.get());
    o.ids_as_text = true;
    StartFake(o);
    Login();
  }
};

TEST_F(IdsAsTextTest, EveryIdIsADecimalText) {
  json::Json list = Data("GET", P("/literature/folder/list"));
  EXPECT_EQ(list[0]["id"], std::to_string(kExistingFolder));
  EXPECT_EQ(list[0]["pid"], "0");
  EXPECT_EQ(Data("GET", "/kelvaron-server-auth/user/getOne")["id"], "9001");
  // The option reaches beyond ids: the quota's totals turn into text as well.
  EXPECT_EQ(Data("GET", P("/literature/upload/quota"))["literature"]["total"], "0");
}

}  // namespace
}  // namespace qb::fakecloud::testing
