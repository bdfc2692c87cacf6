// Every operation of the business client against the fake gateway over loopback: what goes
// out (method, path, body members and their JSON types) and every answer form it reads.
#include <gtest/gtest.h>

#include "auth/errors.h"
#include "base/crypto.h"
#include "base/strings.h"
#include "fixture.h"

namespace qb::folioscribe::testing {
namespace {

using fakecloud::Fault;

// Path prefix of the business routes. The profile, credentials and attachment lookup routes lie
// under other services, so their tests spell the path out.
constexpr const char* kP = "/restapi/kelvaron-server-folioscribe";

// A literature that needs no stored file: a web page linked by its URL.
mapping::AddDocumentDTO WebPage(int64_t folder, std::string name) {
  mapping::AddDocumentDTO dto;
  dto.folder_id = folder;
  // Type 0 goes with file type "web" and no file_name. Documents with a stored file use type 1 and
  // name the object's key instead.
  dto.type = 0;
  dto.name = name;
  dto.file_path = "https://example.org/" + name;
  dto.file_type = "web";
  dto.original_name = name;
  return dto;
}

// Adds request inspection and set-up helpers to the fixture. The helpers work through the same
// client and fake storage as the tests, so what they create is visible to later calls.
class ClientTest : public CloudTest {
 public:
  // The method and path of the only request on `route`.
  std::string Sent(const std::string& route) const {
    auto requests = Requests(route);
    // Any count other than one is returned as text, such as "requests: 2", which makes the
    // caller's comparison fail with the count in view. A test therefore has to call Sent before it
    // uses the same route a second time.
    if (requests.size() != 1) return "requests: " + std::to_string(requests.size());
    return requests[0].method + " " + requests[0].path;
  }

  int64_t AddWebPage(const std::string& name, int64_t folder = kPapersFolder) {
    auto id = client_->LiteratureAdd(ctx_, WebPage(folder, name));
    // A non-fatal check, because gtest's ASSERT macros need a function returning void. The error
    // is read only on failure, since the streamed operands are not evaluated otherwise.
    EXPECT_TRUE(id.has_value()) << id.error().Text();
    // After a failed add the caller goes on with id 0, which is not a usable literature id.
    return id.value_or(0);
  }

  // Stores an object the way an earlier upload would have, and gives its key.
  std::string StoreFile(const std::string& key, const std::string& content) {
    auto ok = fake_->PutObject({key, content, "application/pdf", false});
    EXPECT_TRUE(ok.has_value()) << ok.error().Text();
    return key;
  }
};

TEST_F(ClientTest, Workspaces) {
  auto selected = client_->GetSelectedWorkspace(ctx_);
  ASSERT_TRUE(selected.has_value()) << selected.error().Text();
  EXPECT_EQ(selected->id, kWorkspace);
  EXPECT_EQ(selected->name, "课题组空间");
  EXPECT_EQ(Sent("GetSelectedWorkspace"), std::string("GET ") + kP + "/workspace/getSelectedWorkspace");
  EXPECT_EQ(Requests("GetSelectedWorkspace")[0].accept_language, "zh-CN");

  auto options = client_->GetWorkspaceOptions(ctx_);
  ASSERT_TRUE(options.has_value()) << options.error().Text();
  ASSERT_EQ(options->size(), 2u);
  // Index 1 is workspace 8, the target of the switch below.
  EXPECT_EQ((*options)[1].id, 8);
  EXPECT_EQ((*options)[1].workspace_type, 2);
  EXPECT_EQ((*options)[1].status, 1);

  ASSERT_TRUE(client_->SwitchWorkspace(ctx_, 8).has_value());
  EXPECT_EQ(Sent("SwitchWorkspace"), std::string("GET ") + kP + "/workspace/switch/8");
  // The switch changes state on the server side, so it is confirmed by asking again and not by the
  // answer to the switch.
  EXPECT_EQ(client_->GetSelectedWorkspace(ctx_)->id, 8);

  auto refused = client_->SwitchWorkspace(ctx_, 999);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().As<APIError>(), nullptr);
  EXPECT_EQ(refused.error().As<APIError>()->code, 500);
  // The text has no HTTP part: the refusal came as code 500 inside the envelope, not as HTTP
  // status 500.
  EXPECT_EQ(refused.error().Text(), "folioscribe: business error code=500: 工作空间不存在或无权访问");
}

// Reads six routes twice, first with the fake's normal answers and then with ids written as JSON
// texts, and expects the same values from both.
TEST_F(ClientTest, IdsGivenAsTextsReadTheSame) {
  // Puts a literature next to the folders, so that the tree comparison covers both kinds of node.
  AddWebPage("p1");
  auto plain_ws = client_->GetSelectedWorkspace(ctx_);
  auto plain_opts = client_->GetWorkspaceOptions(ctx_);
  auto plain_tree = client_->FolderList(ctx_, kWorkspace);
  auto plain_tags = client_->TagList(ctx_);
  auto plain_quota = client_->UploadQuota(ctx_);
  auto plain_profile = client_->GetUserProfile(ctx_);
  for (const char* route : {"GetSelectedWorkspace", "GetWorkspaceOptions", "FolderList", "TagList", "UploadQuota",
                            "GetUserProfile"}) {
    // Added after the plain reads, since a fault applies to the next request on its route; set
    // earlier, it would alter the reference values too.
    AddFault(route, Fault::Shape("ids_as_text"));
  }
  auto ws = client_->GetSelectedWorkspace(ctx_);
  auto opts = client_->GetWorkspaceOptions(ctx_);
  auto tree = client_->FolderList(ctx_, kWorkspace);
  auto tags = client_->TagList(ctx_);
  auto quota = client_->UploadQuota(ctx_);
  auto profile = client_->GetUserProfile(ctx_);
  // The results are dereferenced below, so one failed read must end the test here.
  ASSERT_TRUE(ws && opts && tree && tags && quota && profile);
  EXPECT_EQ(ws->id, plain_ws->id);
  ASSERT_EQ(opts->size(), plain_opts->size());
  EXPECT_EQ((*opts)[1].workspace_type, (*plain_opts)[1].workspace_type);
  // Equal sizes are required first, because the loop indexes both lists with the same i.
  ASSERT_EQ(tree->size(), plain_tree->size());
  for (size_t i = 0; i < tree->size(); ++i) {
    EXPECT_EQ((*tree)[i].id, (*plain_tree)[i].id);
    EXPECT_EQ((*tree)[i].pid, (*plain_tree)[i].pid);
    EXPECT_EQ((*tree)[i].sort, (*plain_tree)[i].sort);
    EXPECT_EQ((*tree)[i].type, (*plain_tree)[i].type);
  }
  EXPECT_EQ((*tags)[0].id, kTagML);
  EXPECT_EQ(quota->literature.used, plain_quota->literature.used);
  EXPECT_EQ(profile->id, plain_profile->id);
}

TEST_F(ClientTest, FolderTree) {
  // Literatures and folders come back in one flat list, linked by pid, with IsFolder telling them
  // apart.
  int64_t lit = AddWebPage("in-sub", kSubFolder);
  auto tree = client_->FolderList(ctx_, kWorkspace);
  ASSERT_TRUE(tree.has_value()) << tree.error().Text();
  EXPECT_EQ(Sent("FolderList"), std::string("GET ") + kP + "/literature/folder/list");
  // The Papers folder, its sub-folder and the literature just added, in that order.
  ASSERT_EQ(tree->size(), 3u);
  EXPECT_EQ((*tree)[0].id, kPapersFolder);
  EXPECT_EQ((*tree)[0].name, "Papers");
  EXPECT_TRUE((*tree)[0].IsFolder());
  EXPECT_EQ((*tree)[1].pid, kPapersFolder);
  EXPECT_EQ((*tree)[2].id, lit);
  EXPECT_EQ((*tree)[2].pid, kSubFolder);
  EXPECT_FALSE((*tree)[2].IsFolder());

  AddFault("FolderList", Fault::Shape("bare_ids"));
  auto bare = client_->FolderList(ctx_, kWorkspace);
  ASSERT_TRUE(bare.has_value()) << bare.error().Text();
  ASSERT_EQ(bare->size(), 2u);
  EXPECT_EQ((*bare)[1].id, kSubFolder);
  // In this answer form the parent is not known, so pid reads as 0, although the full answer above
  // gave the same folder kPapersFolder as its parent. The literature is missing from the list as
  // well.
  EXPECT_EQ((*bare)[1].pid, 0);
  EXPECT_TRUE((*bare)[1].IsFolder());
}

TEST_F(ClientTest, FolderAddSendsTheParentAsText) {
  auto node = client_->FolderAdd(ctx_, kWorkspace, "来自 Zotero", kPapersFolder);
  ASSERT_TRUE(node.has_value()) << node.error().Text();
  EXPECT_GT(node->id, 0);
  EXPECT_EQ(node->name, "来自 Zotero");
  EXPECT_EQ(node->pid, kPapersFolder);
  EXPECT_EQ(Sent("FolderAdd"), std::string("POST ") + kP + "/literature/folder/add");
  // Compares the whole body, so an extra member would fail too. The numeric parent 11 goes out as
  // the text "11", and the description is sent although it is empty.
  EXPECT_EQ(LastBody("FolderAdd"), (json::Json{{"description", ""}, {"name", "来自 Zotero"}, {"pid", "11"}}));

  // A collection name with invalid UTF-8 is repaired, not dropped.
  auto repaired = client_->FolderAdd(ctx_, kWorkspace, "Bad\xff name", 0);
  ASSERT_TRUE(repaired.has_value()) << repaired.error().Text();
  // The stray byte 0xFF is replaced by U+FFFD, and the text on both sides of it is kept.
  EXPECT_EQ(repaired->name, "Bad\xEF\xBF\xBD name");
  // Parent 0 is sent as "0"; the member is not left out.
  EXPECT_EQ(LastBody("FolderAdd")["pid"], "0");
}

TEST_F(ClientTest, LiteratureAddSendsTheBodyAsWritten) {
  // The invalid byte 0xFE ends up in the name, the address and the original name, so the body
  // comparison below covers its handling in each.
  mapping::AddDocumentDTO dto = WebPage(kPapersFolder, "Title\xfe");
  auto id = client_->LiteratureAdd(ctx_, dto);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_GT(*id, 0);
  EXPECT_EQ(Sent("LiteratureAdd"), std::string("POST ") + kP + "/literature/add");
  // Compares bytes, not parsed JSON: the client must send the text that AddDocumentBody wrote,
  // without building it anew.
  EXPECT_EQ(Requests("LiteratureAdd")[0].body, mapping::AddDocumentBody(dto));
  json::Json body = LastBody("LiteratureAdd");
  // The folder id is a text while type and size are numbers; the parsed body is used here because
  // the byte comparison alone would not show which types are meant.
  EXPECT_TRUE(body["folderId"].is_string());
  EXPECT_TRUE(body["type"].is_number_integer());
  EXPECT_TRUE(body["fileSize"].is_number_integer());

  // With a stored file: the record names it.
  std::string key = StoreFile("Abcdefghijklmnopqrstu.pdf", "%PDF-1.7 body");
  mapping::AddDocumentDTO with_file;
  with_file.folder_id = kSubFolder;
  with_file.type = 1;
  with_file.file_name = key;
  with_file.name = "Paper";
  // The length of "%PDF-1.7 body": 8 characters, a space and 4 more.
  with_file.file_size = 13;
  with_file.file_type = "pdf";
  with_file.original_name = "paper.pdf";
  auto file_id = client_->LiteratureAdd(ctx_, with_file);
  ASSERT_TRUE(file_id.has_value()) << file_id.error().Text();
  auto listed = client_->LiteratureByFolder(ctx_, kSubFolder);
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  EXPECT_EQ(Sent("LiteratureByFolder"), std::string("GET ") + kP + "/literature/getByFolder/12");
  // One entry, because the web page above went to the other folder.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, *file_id);
  EXPECT_EQ((*listed)[0].file_name, key);
  EXPECT_EQ((*listed)[0].original_name, "paper.pdf");
  // The DTO carries no hash. The listing is expected to give the MD5 of the stored content in
  // lower-level form, that is, as hex text.
  EXPECT_EQ((*listed)[0].hash, HexEncode(Md5("%PDF-1.7 body")));
}

// The fault changes the form of the answer but not the effect: the record is created in every row.
// That lets the test compare the id the client read with the one the listing shows.
TEST_F(ClientTest, LiteratureAddAnswerForms) {
  struct Case {
    const char* shape;
    bool usable;  // an id above 0 comes back
  };
  const Case cases[] = {
      {"ids_as_text", true},   {"id_text", true},  {"id_object", true},          {"id_object_text", true},
      {"id_null", false},      {"id_absent", false}, {"id_object_missing", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    AddFault("LiteratureAdd", Fault::Shape(c.shape));
    // The counter gives every record its own name, so no row depends on how equal names are
    // handled.
    auto id = client_->LiteratureAdd(ctx_, WebPage(kPapersFolder, "shape-" + std::to_string(++n)));
    // The record exists either way; the listing shows which id it has.
    auto listed = client_->LiteratureByFolder(ctx_, kPapersFolder);
    ASSERT_TRUE(listed.has_value());
    // Relies on the listing being in order of creation, with the newest record last.
    int64_t real_id = listed->back().id;
    if (c.usable) {
      ASSERT_TRUE(id.has_value()) << c.shape << ": " << id.error().Text();
      EXPECT_EQ(*id, real_id) << c.shape;
    } else {
      ASSERT_FALSE(id.has_value()) << c.shape << " gave " << *id;
      EXPECT_TRUE(id.error().Is(ErrNoLiteratureID())) << c.shape;
      // The record exists although no id came back, so the error has to count as an unknown
      // outcome and not as a failed add.
      EXPECT_TRUE(IsUncertainResultErr(id.error())) << c.shape;
    }
  }
}

// Separates answers that leave open whether the record was created from those that settle it. The
// difference decides whether a caller may simply take the add as failed.
TEST_F(ClientTest, LiteratureAddOutcomeUnknown) {
  struct Case {
    const char* name;
    Fault fault;
    bool uncertain;
    const char* text_prefix;
  };
  // Gateway statuses 502 and 504 are uncertain, with or without an envelope; HTTP 500 and a
  // refusal inside HTTP 200 are definite. An HTTP 200 answer with code 200 but a useless id is
  // uncertain as well: "-3" parses to -3, which is not above 0.
  const Case cases[] = {
      {"gateway time-out after the effect", Fault::StatusAfterEffect(504, "upstream timed out"), true,
       "folioscribe: business error code=0 (HTTP 504): upstream timed out"},
      {"unreadable id", Fault::Status(200, R"({"code":200,"msg":"ok","data":"id-9"})"), true,
       "folioscribe: literatureId invalid: strconv.ParseInt: parsing \"id-9\": invalid syntax"},
      {"id 0", Fault::Status(200, R"({"code":200,"msg":"ok","data":0})"), true,
       "folioscribe: literature add answered without a usable literature id"},
      {"negative id", Fault::Status(200, R"({"code":200,"msg":"ok","data":{"literatureId":"-3"}})"), true,
       "folioscribe: literature add answered without a usable literature id"},
      {"refused by the service", Fault::Status(200, R"({"code":500,"msg":"文件夹不存在","data":null})"), false,
       "folioscribe: business error code=500: 文件夹不存在"},
      {"server error", Fault::Status(500, "internal"), false, "folioscribe: business error code=0 (HTTP 500): internal"},
      {"server error in the service's envelope",
       Fault::Status(500, R"({"code":500,"msg":"服务器内部错误","data":null})"), false,
       "folioscribe: business error code=500 (HTTP 500): 服务器内部错误"},
      {"gateway time-out in the service's envelope", Fault::StatusAfterEffect(504, R"({"code":504,"msg":""})"), true,
       "folioscribe: business error code=504 (HTTP 504)"},
      {"gateway error without a body", Fault::Status(502, ""), true,
       "folioscribe: business error code=0 (HTTP 502) with an empty body"},
  };
  for (const Case& c : cases) {
    AddFault("LiteratureAdd", c.fault);
    auto id = client_->LiteratureAdd(ctx_, WebPage(kPapersFolder, c.name));
    ASSERT_FALSE(id.has_value()) << c.name;
    EXPECT_EQ(IsUncertainResultErr(id.error()), c.uncertain) << c.name;
    // Compares a prefix, so a row pins the start of the text and leaves room for detail after it.
    EXPECT_TRUE(HasPrefix(id.error().Text(), c.text_prefix)) << c.name << ": " << id.error().Text();
  }
}

TEST_F(ClientTest, BatchAddReportsEachItem) {
  // Folder 9999 does not exist. The batch call still succeeds as a whole, and the failure is
  // reported in the second item alone, so callers must check every item.
  std::vector<mapping::AddDocumentDTO> dtos = {WebPage(kPapersFolder, "b1"), WebPage(9999, "b2")};
  auto result = client_->LiteratureBatchAdd(ctx_, dtos);
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(Sent("LiteratureBatchAdd"), std::string("POST ") + kP + "/literature/batchAdd");
  // The items are the same bytes as for single adds, joined with a comma in the order given.
  EXPECT_EQ(Requests("LiteratureBatchAdd")[0].body,
            "{\"items\":[" + mapping::AddDocumentBody(dtos[0]) + "," + mapping::AddDocumentBody(dtos[1]) + "]}");
  ASSERT_EQ(result->items.size(), 2u);
  EXPECT_TRUE(result->items[0].success);
  EXPECT_GT(result->items[0].literature_id, 0);
  // The index counts from 0 and ties an item back to its place in dtos.
  EXPECT_EQ(result->items[1].index, 1);
  EXPECT_FALSE(result->items[1].success);
  // The code of an item is a text, unlike the numeric code of an APIError.
  EXPECT_EQ(result->items[1].code, "500");
  EXPECT_EQ(result->items[1].message, "文件夹不存在");
}

// Replaces the file of a literature three times: without a hash, with the right one and with a
// wrong one.
TEST_F(ClientTest, AttachmentReplaceMembersInOrder) {
  std::string old_key = StoreFile("Oldoldoldoldoldoldold.pdf", "old");
  std::string new_key = StoreFile("Newnewnewnewnewnewnew.pdf", "new content");
  mapping::AddDocumentDTO dto;
  dto.folder_id = kPapersFolder;
  dto.type = 1;
  dto.file_name = old_key;
  dto.name = "P";
  // The length of "old", the content stored under old_key.
  dto.file_size = 3;
  dto.file_type = "pdf";
  dto.original_name = "p.pdf";
  auto id = client_->LiteratureAdd(ctx_, dto);
  ASSERT_TRUE(id.has_value()) << id.error().Text();

  // The last member, the hash, is left empty at first; 11 is the length of "new content".
  AttachmentReplaceDTO replace{new_key, "p2.pdf", 11, "pdf", ""};
  ASSERT_TRUE(client_->LiteratureAttachmentReplace(ctx_, *id, replace).has_value());
  // Has to come before the second replace, as Sent expects a single request on the route.
  EXPECT_EQ(Sent("LiteratureAttachmentReplace"),
            std::string("PUT ") + kP + "/literature/attachment/replace/" + std::to_string(*id));
  // Raw text pins the order of the members, which a comparison of parsed JSON would not. The empty
  // hash is left out entirely instead of being sent as "".
  EXPECT_EQ(Requests("LiteratureAttachmentReplace")[0].body,
            R"({"fileName":"Newnewnewnewnewnewnew.pdf","originalName":"p2.pdf","fileSize":11,"fileType":"pdf"})");

  replace.hash = HexEncode(Md5("new content"));
  ASSERT_TRUE(client_->LiteratureAttachmentReplace(ctx_, *id, replace).has_value());
  EXPECT_EQ(LastBody("LiteratureAttachmentReplace")["hash"], replace.hash);

  // The stored object still holds "new content", so this hash contradicts it. The service refuses
  // with code 400, which shows that the hash is compared and not just stored.
  replace.hash = HexEncode(Md5("something else"));
  auto refused = client_->LiteratureAttachmentReplace(ctx_, *id, replace);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().As<APIError>()->code, 400);
}

TEST_F(ClientTest, TagsAndTagLinks) {
  auto tags = client_->TagList(ctx_);
  ASSERT_TRUE(tags.has_value()) << tags.error().Text();
  EXPECT_EQ(Sent("TagList"), std::string("GET ") + kP + "/literature/tag/list");
  // The seeded tag alone; the add below comes after this listing.
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_EQ((*tags)[0].name, "ml");

  auto tag = client_->TagAdd(ctx_, "deep learning");
  ASSERT_TRUE(tag.has_value()) << tag.error().Text();
  EXPECT_GT(*tag, 0);
  EXPECT_EQ(LastBody("TagAdd"), (json::Json{{"name", "deep learning"}}));
  // Adding the same name again is a business error that carries no id, so a caller needs another
  // way, such as TagList, to find the existing tag.
  auto dup = client_->TagAdd(ctx_, "deep learning");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().Text(), "folioscribe: business error code=500: 标签已存在");

  int64_t lit = AddWebPage("tagged");
  ASSERT_TRUE(client_->SetLiteratureTag(ctx_, lit, *tag).has_value());
  // Checked before the link is repeated below, while the route has one request.
  EXPECT_EQ(Sent("SetLiteratureTag"), std::string("POST ") + kP + "/literature/setTag/" + std::to_string(lit));
  json::Json body = LastBody("SetLiteratureTag");
  // The tag id goes out as a number, although folder ids are sent as texts.
  EXPECT_TRUE(body["tagId"].is_number_integer());
  EXPECT_EQ(body["tagId"], *tag);
  auto again = client_->SetLiteratureTag(ctx_, lit, *tag);
  ASSERT_FALSE(again.has_value());
  // Ties the classifier to the answer the fake gives for a repeated link, where the classifier
  // tests work on errors made by hand.
  EXPECT_TRUE(IsTagRelationAlreadyExists(again.error())) << again.error().Text();
}

TEST_F(ClientTest, TagAnswerForms) {
  struct Case {
    const char* route;
    std::string data;  // the envelope's data member as written; "" leaves it out
    std::string want;  // "ok", the id, or the error text
  };
  // For a tag link the envelope's code 200 is what counts: true, false, null and a missing member
  // are all accepted, and an object is refused. TagAdd gives 0 without an error when no id came
  // back, unlike LiteratureAdd, which reports ErrNoLiteratureID. Callers must therefore check for
  // 0.
  const Case cases[] = {
      {"SetLiteratureTag", "true", "ok"},
      {"SetLiteratureTag", "false", "ok"},
      {"SetLiteratureTag", "null", "ok"},
      {"SetLiteratureTag", "", "ok"},
      {"SetLiteratureTag", "{}", "folioscribe: data parse failed: cannot read map[string]interface {} as a boolean"},
      {"TagAdd", "\"77\"", "77"},
      {"TagAdd", "78", "78"},
      {"TagAdd", "null", "0"},
      {"TagAdd", "", "0"},
      {"TagAdd", "\"x\"", "folioscribe: tag id invalid: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"TagAdd", "{}", "folioscribe: tag id invalid: folioscribe: numeric id unsupported type: map[string]interface {}"},
  };
  int64_t lit = AddWebPage("forms");
  for (const Case& c : cases) {
    // With data 78 this gives {"code":200,"msg":"ok","data":78}; an empty c.data leaves the member
    // out, which differs from sending null.
    std::string body = c.data.empty() ? R"({"code":200,"msg":"ok"})" : R"({"code":200,"msg":"ok","data":)" + c.data + "}";
    AddFault(c.route, Fault::Status(200, body));
    std::string got;
    // Converted to std::string first, because == on two const char* compares addresses and not
    // characters.
    if (std::string(c.route) == "TagAdd") {
      auto r = client_->TagAdd(ctx_, "t");
      got = r ? std::to_string(*r) : r.error().Text();
    } else {
      auto r = client_->SetLiteratureTag(ctx_, lit, kTagML);
      got = r ? "ok" : r.error().Text();
    }
    EXPECT_EQ(got, c.want) << c.route << " " << c.data;
  }
}

TEST_F(ClientTest, SupplementMetaDataIsABodylessPost) {
  int64_t lit = AddWebPage("meta");
  // The fake refuses a Content-Type or a body on this route.
  auto ok = client_->SupplementMetaData(ctx_, lit);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  auto requests = Requests("SupplementMetaData");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, std::string(kP) + "/literature/supplementMetaData/" + std::to_string(lit));
  // The status shows that the fake accepted the request, so neither a body nor a Content-Type was
  // sent.
  EXPECT_EQ(requests[0].status, 200);
  EXPECT_EQ(requests[0].body, "");
  json::Json dump = fake_->Dump();
  for (const json::Json& ws : dump["workspaces"]) {
    if (ws["id"] == kWorkspace) {
      // The array holds this one id, so the request was recorded once and in the selected
      // workspace.
      EXPECT_EQ(ws["metadata_requests"], json::Json::array({lit}));
    }
  }
}

TEST_F(ClientTest, PrecheckAndQuota) {
  auto allowed = client_->UploadPrecheck(ctx_, 3, 1234567);
  ASSERT_TRUE(allowed.has_value()) << allowed.error().Text();
  EXPECT_TRUE(allowed->allowed);
  EXPECT_EQ(Sent("UploadPrecheck"), std::string("POST ") + kP + "/literature/upload/precheck");
  EXPECT_EQ(LastBody("UploadPrecheck"), (json::Json{{"fileCount", 3}, {"totalFileSize", 1234567}}));
  // The type is checked apart from the value: the byte total must go out as an integer.
  EXPECT_TRUE(LastBody("UploadPrecheck")["totalFileSize"].is_number_integer());

  auto unlimited = client_->UploadQuota(ctx_);
  ASSERT_TRUE(unlimited.has_value()) << unlimited.error().Text();
  EXPECT_TRUE(unlimited->unlimited);
  // Unlimited counts as a known quota, so Known must not depend on totals being given.
  EXPECT_TRUE(unlimited->Known());

  // Literature has room left (100 - 40 = 60) and storage has none (1000 - 1000 = 0), so the two
  // parts of the quota must be judged separately.
  fakecloud::QuotaSeed q;
  q.unlimited = false;
  q.literature_total = 100;
  q.literature_used = 40;
  q.storage_total = 1000;
  q.storage_used = 1000;
  q.precheck_fail_code = "STORAGE_QUOTA_INSUFFICIENT";
  ASSERT_TRUE(fake_->SetQuota(kWorkspace, q).has_value());
  auto denied = client_->UploadPrecheck(ctx_, 1, 10);
  // A denial is a successful call: the reason is in fail_code, and callers have to look at allowed
  // as well as at has_value.
  ASSERT_TRUE(denied.has_value()) << denied.error().Text();
  EXPECT_FALSE(denied->allowed);
  EXPECT_EQ(denied->fail_code, "STORAGE_QUOTA_INSUFFICIENT");
  auto quota = client_->UploadQuota(ctx_);
  ASSERT_TRUE(quota.has_value());
  EXPECT_FALSE(quota->unlimited);
  EXPECT_EQ(quota->literature.total, 100);
  EXPECT_EQ(quota->literature.remaining, 60);
  // Enough is true for 60 remaining and false below for 0.
  EXPECT_TRUE(quota->literature.enough);
  EXPECT_EQ(quota->storage.remaining, 0);
  EXPECT_FALSE(quota->storage.enough);
}

TEST_F(ClientTest, ProfileAndTemporaryCredentials) {
  auto profile = client_->GetUserProfile(ctx_);
  ASSERT_TRUE(profile.has_value()) << profile.error().Text();
  // The profile comes from the auth service and the credentials from the biz service, which is why
  // neither path starts with kP.
  EXPECT_EQ(Sent("GetUserProfile"), "GET /restapi/kelvaron-server-auth/user/getOne");
  EXPECT_EQ(profile->id, 501);
  EXPECT_EQ(profile->account, kUser);
  EXPECT_EQ(profile->nickname, "Carol");
  EXPECT_EQ(profile->real_name, "卡罗尔");
  EXPECT_EQ(profile->avatar, kAvatarKey);

  auto sts = client_->GetStsToken(ctx_);
  ASSERT_TRUE(sts.has_value()) << sts.error().Text();
  EXPECT_EQ(Sent("GetStsToken"), "GET /restapi/kelvaron-server-biz/aliOss/getStsToken");
  // The four credential fields are checked for presence only. Bucket and endpoint are compared
  // exactly, because storage addresses such as the avatar's are built from them.
  EXPECT_FALSE(sts->access_key_id.empty());
  EXPECT_FALSE(sts->access_key_secret.empty());
  EXPECT_FALSE(sts->security_token.empty());
  EXPECT_FALSE(sts->expiration.empty());
  EXPECT_EQ(sts->bucket, fake_->Bucket());
  EXPECT_EQ(sts->endpoint, fake_->OssEndpoint());
}

// Asks about the same MD5 before and after the file is stored, then reads the other forms the
// answer can take.
TEST_F(ClientTest, AttachmentExists) {
  const std::string md5 = HexEncode(Md5("stored pdf"));
  auto miss = client_->AttachmentExists(ctx_, "pdf", md5);
  // A miss is a successful answer with hit false; has_value alone says nothing about the file.
  ASSERT_TRUE(miss.has_value()) << miss.error().Text();
  EXPECT_FALSE(miss->hit);
  // The suffix and the MD5 are path segments, in this order, which is why the suffix needs the
  // check tested at the end.
  EXPECT_EQ(Sent("AttachmentExists"), "GET /restapi/kelvaron-server-biz/attachment/getAttachmentExists/pdf/" + md5);

  StoreFile("Storedstoredstored01.pdf", "stored pdf");
  auto hit = client_->AttachmentExists(ctx_, "pdf", md5);
  ASSERT_TRUE(hit.has_value()) << hit.error().Text();
  EXPECT_TRUE(hit->hit);
  EXPECT_EQ(hit->file_name, "Storedstoredstored01.pdf");

  AddFault("AttachmentExists", Fault::Shape("bare_bool"));
  // A bare boolean tells whether the file exists but gives no name, so just hit is checked here.
  EXPECT_TRUE(client_->AttachmentExists(ctx_, "pdf", md5)->hit);
  AddFault("AttachmentExists", Fault::Shape("bare_bool"));
  // The content is stored as pdf. The same MD5 under docx is a miss, so the suffix is part of the
  // lookup.
  EXPECT_FALSE(client_->AttachmentExists(ctx_, "docx", md5)->hit);
  AddFault("AttachmentExists", Fault::Shape("exists_object"));
  EXPECT_TRUE(client_->AttachmentExists(ctx_, "pdf", md5)->hit);
  AddFault("AttachmentExists", Fault::Shape("exists_object"));
  // In this form true is read as a hit, but {"exists":false} is refused as an unknown format and
  // not taken as a miss. Callers must be ready for an error here.
  auto exists_false = client_->AttachmentExists(ctx_, "epub", md5);
  ASSERT_FALSE(exists_false.has_value());
  EXPECT_EQ(exists_false.error().Text(), "folioscribe: dedupe response format unrecognized: {\"exists\":false}");

  // Segments that would change which path is asked for are refused before anything is sent.
  fake_->ClearJournal();
  // With ".." the path "attachment/getAttachmentExists/../<md5>" would resolve to
  // "attachment/<md5>", which is another route.
  for (const char* suffix : {"", ".", ".."}) {
    auto refused = client_->AttachmentExists(ctx_, suffix, md5);
    ASSERT_FALSE(refused.has_value()) << suffix;
    EXPECT_EQ(refused.error().Text(), Sprintf("folioscribe: attachment-exists suffix invalid: %q", suffix));
  }
  EXPECT_TRUE(fake_->Journal().empty());
}

TEST_F(ClientTest, AnAbsoluteCredentialsPathIsUsedAsItStands) {
  // The third argument is a full URL here. The expected path contains it once, so the client must
  // not put its own base address in front.
  auto client = NewClient(mgr_, nullptr, fake_->GatewayURL() + "/kelvaron-server-biz/aliOss/getStsToken");
  auto sts = client->GetStsToken(ctx_);
  ASSERT_TRUE(sts.has_value()) << sts.error().Text();
  EXPECT_EQ(Sent("GetStsToken"), "GET /restapi/kelvaron-server-biz/aliOss/getStsToken");
}

// Makes one route fail in different ways and checks that the error keeps its type, its text and
// its classification on the way up through the client.
TEST_F(ClientTest, FailuresKeepTheirKind) {
  struct Case {
    const char* name;
    Fault fault;
    std::string text;  // prefix of the error text
    bool api;          // carries an APIError
    bool network;      // carries an auth::NetworkError
    bool uncertain;
  };
  // The columns separate three sources: an answer with an error in it carries an APIError, a
  // broken connection carries a NetworkError, and an answer that cannot be read carries neither.
  const Case cases[] = {
      {"gateway 502", Fault::Status(502, "<html>502 Bad Gateway</html>", "text/html"),
       "folioscribe: business error code=0 (HTTP 502): <html>502 Bad Gateway</html>", true, false, true},
      {"business refusal", Fault::Status(200, R"({"code":403,"msg":"无权限","data":null})"),
       "folioscribe: business error code=403: 无权限", true, false, false},
      {"answer that is no envelope", Fault::Status(200, "<html>maintenance</html>", "text/html"),
       "folioscribe: response parse failed: json: ", false, false, false},
      {"data of another form", Fault::Status(200, R"({"code":200,"msg":"ok","data":{"id":1}})"),
       "folioscribe: data parse failed: cannot read map[string]interface {} as a list", false, false, false},
      // A GET whose reused connection closes before any answer is sent once more on a new one (as
      // any HTTP client does for a repeatable request), so the fault must hit both attempts.
      {"connection closed", Fault::Close().Times(2), "auth: network request failed (http://127.0.0.1:", false, true,
       false},
      {"a 10 MiB error page", Fault::Status(500, std::string(10 * 1024 * 1024, 'E'), "text/html"),
       "folioscribe: business error code=0 (HTTP 500): EEEE", true, false, false},
  };
  for (const Case& c : cases) {
    AddFault("TagList", c.fault);
    auto r = client_->TagList(ctx_);
    ASSERT_FALSE(r.has_value()) << c.name;
    const Error& e = r.error();
    EXPECT_TRUE(HasPrefix(e.Text(), c.text)) << c.name << ": " << e.Text().substr(0, 300);
    // The limit holds for every row but matters for the 10 MiB page, whose body must not end up
    // whole in the error text.
    EXPECT_LE(e.Text().size(), 600u) << c.name;
    EXPECT_EQ(e.As<APIError>() != nullptr, c.api) << c.name;
    EXPECT_EQ(e.As<auth::NetworkError>() != nullptr, c.network) << c.name;
    EXPECT_EQ(IsUncertainResultErr(e), c.uncertain) << c.name;
    // For these rows retryable follows from the other two columns: the closed connection is
    // retryable though not uncertain, and the 502 is both. The 500, the refusal and the unreadable
    // answers are neither.
    EXPECT_EQ(IsRetryableNetErr(e), c.network || c.uncertain) << c.name;
    fake_->ClearFaults();  // a fault meant for a resent attempt must not reach the next case
  }
}

// Covers the two ends of a session: an expired token is renewed without the caller noticing, and a
// missing session stops the call early.
TEST_F(ClientTest, SessionHandling) {
  // An expired access token is renewed once and the call goes through.
  fake_->ExpireAccessTokens();
  auto tags = client_->TagList(ctx_);
  ASSERT_TRUE(tags.has_value()) << tags.error().Text();
  // The first request was refused with the old token and the second went out after the renewal, so
  // the caller sees one successful call.
  EXPECT_EQ(Requests("TagList").size(), 2u);

  // Without a session nothing is sent.
  ASSERT_TRUE(mgr_->Logout().has_value());
  // Clears what was recorded up to here, the renewal and the logout included, so that the empty
  // journal below proves that the next call sent nothing.
  fake_->ClearJournal();
  auto none = client_->GetSelectedWorkspace(ctx_);
  ASSERT_FALSE(none.has_value());
  // The sentinel must stay recognisable with Is after passing through the client, because callers
  // tell a missing session from a network failure by it.
  EXPECT_TRUE(none.error().Is(auth::ErrNoSession()));
  EXPECT_TRUE(fake_->Journal().empty());
}

}  // namespace
}  // namespace qb::folioscribe::testing
