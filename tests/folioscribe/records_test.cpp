// Lenient reading of the business API's answers.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "folioscribe/lenient.h"
#include "folioscribe/records.h"

namespace qb::folioscribe {
namespace {

// The check is an EXPECT because the function returns a value; text that does not parse is
// recorded as a failure and the test goes on with a JSON null.
json::Json J(std::string_view text) {
  auto doc = json::Parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc.value_or(nullptr);
}

// The result of a decoder as one comparable text: the value, or "error: <text>".
std::string Outcome(const Result<int64_t>& r) { return r ? std::to_string(*r) : "error: " + r.error().Text(); }

// Ids and integers differ on blank text: an id of "" or "  " is an error, while an integer reads
// it as 0. Absent and null members give 0 for both, and a fraction is cut off, so 12.9 becomes 12.
TEST(LenientTest, IdsAndIntegersFromNumbersOrTexts) {
  struct Case {
    const char* json;  // the member's value; "absent" for none
    std::string id;
    std::string integer;
  };
  // The wanted errors are compared letter by letter, Go-style type names included, so changing the
  // wording in the decoders breaks this table.
  const Case cases[] = {
      {"absent", "0", "0"},
      {"null", "0", "0"},
      {"42", "42", "42"},
      {"-7", "-7", "-7"},
      {"12.9", "12", "12"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {"\"42\"", "42", "42"},
      {"\" 42 \"", "42", "42"},
      {"\"\"", "error: strconv.ParseInt: parsing \"\": invalid syntax", "0"},
      {"\"  \"", "error: strconv.ParseInt: parsing \"\": invalid syntax", "0"},
      {"\"4x\"", "error: strconv.ParseInt: parsing \"4x\": invalid syntax",
       "error: strconv.ParseInt: parsing \"4x\": invalid syntax"},
      {"\"99999999999999999999\"", "error: strconv.ParseInt: parsing \"99999999999999999999\": value out of range",
       "error: strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"true", "error: folioscribe: numeric id unsupported type: bool", "error: folioscribe: int unsupported type: bool"},
      {"{}", "error: folioscribe: numeric id unsupported type: map[string]interface {}",
       "error: folioscribe: int unsupported type: map[string]interface {}"},
      {"[1]", "error: folioscribe: numeric id unsupported type: []interface {}",
       "error: folioscribe: int unsupported type: []interface {}"},
  };
  for (const Case& c : cases) {
    // For "absent" the document is an empty object, so the member is really missing and not
    // present as null; the next row covers null.
    json::Json doc = std::string(c.json) == "absent" ? json::Json::object() : J(std::string("{\"v\":") + c.json + "}");
    const json::Json* v = json::Member(doc, "v");
    EXPECT_EQ(Outcome(FlexibleID(v)), c.id) << c.json;
    EXPECT_EQ(Outcome(FlexibleInt(v)), c.integer) << c.json;
  }
  // Beyond the 64-bit range a number is refused, never converted with overflow.
  for (const char* huge : {"1e300", "-1e19", "18446744073709551615"}) {
    // The last value is 2^64-1, which fits an unsigned 64-bit integer but is above the signed
    // maximum of 9223372036854775807, so a check for doubles alone would not catch it.
    json::Json v = J(huge);
    EXPECT_FALSE(FlexibleID(&v).has_value()) << huge;
  }
}

// Unlike the id and integer decoders, these have no way to report an error: text that is no number
// and an object both become 0. A flag given as text is true for " TRUE ", so blanks and case do
// not matter, but "yes" is false.
TEST(LenientTest, LooseNumbersAndFlags) {
  json::Json doc = J(R"({"n":"12","f":3.7,"bad":"x","b":" TRUE ","t":true,"s":"yes","o":{}})");
  EXPECT_EQ(NumberValue(json::Member(doc, "n")), 12);
  EXPECT_EQ(NumberValue(json::Member(doc, "f")), 3);
  EXPECT_EQ(NumberValue(json::Member(doc, "bad")), 0);
  EXPECT_EQ(NumberValue(json::Member(doc, "o")), 0);
  EXPECT_EQ(NumberValue(nullptr), 0);
  EXPECT_TRUE(BoolValue(json::Member(doc, "b")));
  EXPECT_TRUE(BoolValue(json::Member(doc, "t")));
  EXPECT_FALSE(BoolValue(json::Member(doc, "s")));
  EXPECT_FALSE(BoolValue(json::Member(doc, "o")));
}

TEST(RecordsTest, RecordsReadIdsLeniently) {
  // The member name matches whatever its case, so WORKSPACEID is read as workspaceId.
  auto ws = DecodeWorkspace(J(R"({"WORKSPACEID":"7","workspaceName":"组"})"));
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  EXPECT_EQ(ws->id, 7);
  EXPECT_EQ(ws->name, "组");

  // The blank "disbanded" takes the integer rule and becomes 0; the same blank in "id" would be an
  // error.
  auto opt = DecodeWorkspaceOption(J(R"({"id":8,"name":"n","logo":"l","workspaceType":"2","disbanded":" ","status":1})"));
  ASSERT_TRUE(opt.has_value()) << opt.error().Text();
  EXPECT_EQ(opt->workspace_type, 2);
  EXPECT_EQ(opt->disbanded, 0);
  EXPECT_EQ(opt->status, 1);

  auto brief = DecodeLiteratureBrief(J(R"({"id":"9","name":"n","fileName":"f.pdf","originalName":"o","hash":"h"})"));
  ASSERT_TRUE(brief.has_value());
  EXPECT_EQ(brief->id, 9);
  EXPECT_EQ(brief->file_name, "f.pdf");

  auto profile = DecodeUserProfile(J(R"({"id":"5","account":" a ","nickName":"\u3000Nick ","realName":"r","avatar":" k "})"));
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->id, 5);
  EXPECT_EQ(profile->account, "a");
  EXPECT_EQ(profile->nickname, "Nick");
  EXPECT_EQ(profile->avatar, "k");

  auto batch = DecodeBatchAddResult(J(R"({"items":[{"index":0,"success":true,"code":"200","message":"ok","literatureId":"31"}]})"));
  ASSERT_TRUE(batch.has_value()) << batch.error().Text();
  // The size check is fatal because the lines below index the first item.
  ASSERT_EQ(batch->items.size(), 1u);
  EXPECT_EQ(batch->items[0].literature_id, 31);
  EXPECT_TRUE(batch->items[0].success);

  // A null in place of a record gives an empty record with id 0, not an error.
  auto empty = DecodeTagVO(J("null"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->id, 0);
}

TEST(RecordsTest, FirstBadMemberNamesTheRecord) {
  struct Case {
    const char* name;
    // The decoders return different record types, so each lambda reduces its record to one id and
    // passes the error on unchanged. That lets a single table drive them all.
    Result<int64_t> (*decode)(const json::Json&);
    const char* json;
    const char* want;
  };
  auto folder = [](const json::Json& v) -> Result<int64_t> {
    auto f = DecodeFolder(v);
    return f ? Result<int64_t>(f->id) : Fail(f.error());
  };
  auto option = [](const json::Json& v) -> Result<int64_t> {
    auto o = DecodeWorkspaceOption(v);
    return o ? Result<int64_t>(o->id) : Fail(o.error());
  };
  auto workspace = [](const json::Json& v) -> Result<int64_t> {
    auto w = DecodeWorkspace(v);
    return w ? Result<int64_t>(w->id) : Fail(w.error());
  };
  auto batch_item = [](const json::Json& v) -> Result<int64_t> {
    auto b = DecodeBatchItem(v);
    return b ? Result<int64_t>(b->literature_id) : Fail(b.error());
  };
  // Each text names the record's member first and then the inner decoder's reason. In "option
  // order" both id and status are bad and the id is reported, so members are read in a fixed order
  // that stops at the first fault. A bare true as a folder is turned into the text "true" and then
  // fails as a number.
  const Case cases[] = {
      {"workspace", workspace, R"({"workspaceId":"x"})",
       "folioscribe: workspaceId invalid: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"option type", option, R"({"id":1,"workspaceType":true})",
       "folioscribe: workspace option workspaceType invalid: folioscribe: int unsupported type: bool"},
      {"option order", option, R"({"id":"","status":"x"})",
       "folioscribe: workspace option id invalid: strconv.ParseInt: parsing \"\": invalid syntax"},
      {"folder pid", folder, R"({"id":1,"pid":"p"})",
       "folioscribe: folder pid invalid: strconv.ParseInt: parsing \"p\": invalid syntax"},
      {"folder sort", folder, R"({"id":1,"sort":[]})",
       "folioscribe: folder sort invalid: folioscribe: int unsupported type: []interface {}"},
      {"folder scalar", folder, "true", "folioscribe: folder id scalar invalid: strconv.ParseInt: parsing \"true\": "
                                        "invalid syntax"},
      {"batch item", batch_item, R"({"literatureId":{}})",
       "folioscribe: literatureId invalid: folioscribe: numeric id unsupported type: map[string]interface {}"},
      {"text member of another type", workspace, R"({"workspaceId":1,"workspaceName":5})",
       "member \"workspaceName\": cannot read float64 as a string"},
  };
  for (const Case& c : cases) {
    auto r = c.decode(J(c.json));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
  }
}

TEST(RecordsTest, BareFolderIdsCountAsFolders) {
  // A null entry keeps its place as an empty record, so five entries give five records and the
  // later indexes do not shift.
  auto list = DecodeList<Folder>(J(R"([5, "6", " 7 ", null, {"id":8,"name":"x","pid":5,"type":1}])"), &DecodeFolder);
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((*list)[0].id, 5);
  EXPECT_EQ((*list)[1].id, 6);
  EXPECT_EQ((*list)[2].id, 7);
  // A bare id carries no type, and a folder without one counts as a folder; the last entry is
  // excluded by its type 1.
  EXPECT_TRUE((*list)[0].IsFolder());
  EXPECT_EQ((*list)[3].id, 0);
  EXPECT_FALSE((*list)[4].IsFolder());
  // A lone object is not taken as a list of one, while a null list is read as empty.
  EXPECT_FALSE(DecodeList<Folder>(J(R"({"id":1})"), &DecodeFolder).has_value());
  EXPECT_TRUE(DecodeList<Folder>(J("null"), &DecodeFolder).value().empty());
}

TEST(RecordsTest, NewLiteratureIdFromAnyAnswerForm) {
  struct Case {
    std::optional<std::string> data;  // raw `data`; nullopt: absent
    std::string want;
  };
  // The scalar is parsed from its text, so 12.5 is refused here, although FlexibleID would cut
  // 12.9 down to 12. An answer with no id in it gives 0, not an error, so a caller has to treat 0
  // as "no id".
  const Case cases[] = {
      {"31", "31"},
      {"\"31\"", "31"},
      {"\" 31 \"", "31"},
      {R"({"literatureId":31})", "31"},
      {R"({"literatureId":"31"})", "31"},
      {R"({"literatureId":null})", "0"},
      {"{}", "0"},
      {"null", "0"},
      {std::nullopt, "0"},
      {"12.5", "error: strconv.ParseInt: parsing \"12.5\": invalid syntax"},
      {"true", "error: strconv.ParseInt: parsing \"true\": invalid syntax"},
      {R"({"literatureId":"x"})", "error: strconv.ParseInt: parsing \"x\": invalid syntax"},
  };
  for (const Case& c : cases) {
    // The optional keeps an absent `data` apart from a JSON null; both end as 0.
    std::optional<json::Json> data;
    if (c.data) data = J(*c.data);
    EXPECT_EQ(Outcome(ScalarID(data)), c.want) << c.data.value_or("<absent>");
  }
}

TEST(RecordsTest, QuotaFromALooseMap) {
  // The numbers follow the loose rules: "100" becomes 100, 3.9 becomes 3 and "True" is true. A
  // "storage" that is text and not an object leaves that part at zero without failing the rest.
  auto q = QuotaFromMap(J(R"({"literature":{"total":"100","used":3.9,"remaining":97,"enough":"True"},
                             "storage":"none","unlimited":false})"));
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->literature.total, 100);
  EXPECT_EQ(q->literature.used, 3);
  EXPECT_EQ(q->literature.remaining, 97);
  EXPECT_TRUE(q->literature.enough);
  EXPECT_EQ(q->storage.total, 0);
  EXPECT_TRUE(q->Known());
  // A null answer succeeds but yields a quota that is not Known, so callers can tell "nothing
  // reported" from a real quota of zero. An array is an error instead.
  auto zero = QuotaFromMap(J("null"));
  ASSERT_TRUE(zero.has_value());
  EXPECT_FALSE(zero->Known());
  EXPECT_TRUE(QuotaFromMap(J(R"({"unlimited":"true"})"))->Known());
  EXPECT_FALSE(QuotaFromMap(J("[1]")).has_value());
}

TEST(RecordsTest, DedupeAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;  // "hit:<name>", "miss" or "error: <text>"
  };
  // A hit needs a true, an object with a file name or "exists": true; the name stays empty when
  // the answer holds none. A miss needs an empty body, null, false or an envelope without data.
  // Anything else is an error, "exists": false included, so an odd answer is never mistaken for
  // "not stored yet". Inside an envelope the error quotes just the data, so {"code":200,"data":5}
  // is reported as 5.
  const Case cases[] = {
      {"envelope with a stored file", 200, R"({"code":200,"msg":"ok","data":{"id":3,"fileName":"Abcdefgh.pdf"}})",
       "hit:Abcdefgh.pdf"},
      {"envelope with null data", 200, R"({"code":200,"msg":"ok","data":null})", "miss"},
      {"envelope without data", 200, R"({"code":200,"msg":"ok"})", "miss"},
      {"envelope with true", 200, R"({"code":200,"data":true})", "hit:"},
      {"envelope with false", 200, R"({"code":200,"data":false})", "miss"},
      {"bare true", 200, "true", "hit:"},
      {"bare false", 200, " false ", "miss"},
      {"empty answer", 200, "  ", "miss"},
      {"bare null", 200, "null", "miss"},
      {"bare object with a file name", 200, R"({"fileName":"Abcdefgh.pdf","id":"4"})", "hit:Abcdefgh.pdf"},
      {"exists true", 200, R"({"exists":true})", "hit:"},
      {"code 0 with data", 200, R"({"code":0,"data":{"exists":true}})", "hit:"},
      {"exists false is not a miss", 200, R"({"code":200,"data":{"exists":false}})",
       "error: folioscribe: dedupe response format unrecognized: {\"exists\":false}"},
      {"a number", 200, R"({"code":200,"data":5})", "error: folioscribe: dedupe response format unrecognized: 5"},
      {"not JSON", 200, "<html>", "error: folioscribe: dedupe response format unrecognized: <html>"},
      {"refused by code", 200, R"({"code":500,"msg":"busy"})", "error: folioscribe: business error code=500: busy"},
      {"HTTP failure", 503, "down", "error: folioscribe: business error code=0 (HTTP 503): down"},
      {"HTTP failure in the service's envelope", 400, R"({"code":40001,"msg":""})",
       "error: folioscribe: business error code=40001 (HTTP 400)"},
  };
  for (const Case& c : cases) {
    auto r = ParseDedupeResponse(c.status, c.body);
    // The error case is tested first because r may be dereferenced only when it holds a value.
    std::string got = !r ? "error: " + r.error().Text() : r->hit ? "hit:" + r->file_name : "miss";
    EXPECT_EQ(got, c.want) << c.name;
  }
  // A long unrecognised payload is quoted only in part.
  auto long_payload = ParseDedupeResponse(200, "\"" + std::string(5000, 'x') + "\"");
  ASSERT_FALSE(long_payload.has_value());
  // The payload alone is 5000 characters, so staying under 200 with the fixed wording included
  // proves that it was cut.
  EXPECT_LT(long_payload.error().Text().size(), 200u);
}

TEST(RecordsTest, EnvelopeForms) {
  // Envelope members match in any case, and the code may be text: "200" is read as 200.
  auto env = DecodeEnvelope(R"({"Code":"200","MSG":"ok","data":[1]})");
  ASSERT_TRUE(env.has_value()) << env.error().Text();
  EXPECT_EQ(env->code, 200);
  EXPECT_EQ(env->msg, "ok");
  ASSERT_TRUE(env->data.has_value());
  EXPECT_TRUE(env->data->is_array());
  // The top level has to be an object, and a code or msg of the wrong type spoils the whole
  // envelope; msg is not converted from an object.
  for (const char* bad : {"[]", "\"x\"", "{\"code\":true}", "{\"code\":200,\"msg\":{}}", "not json"}) {
    EXPECT_FALSE(DecodeEnvelope(bad).has_value()) << bad;
  }
  // The parser's message quotes what it read; a huge answer is not carried whole.
  auto huge = DecodeEnvelope("\"" + std::string(1 << 20, 'a'));
  // The text opens a string that is never closed, so the parser fails after reading about a
  // million characters, all of which its message could quote.
  ASSERT_FALSE(huge.has_value());
  EXPECT_LE(huge.error().Text().size(), 600u);
}

}  // namespace
}  // namespace qb::folioscribe
