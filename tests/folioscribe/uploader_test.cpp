// The uploader against the fake object storage over TLS on loopback.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"
#include "datasource/stream.h"
#include "fixture.h"

namespace qb::folioscribe::testing {
namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

class UploaderTest : public CloudTest {
 public:
  void SetUp() override {
    CloudTest::SetUp();
    if (HasFatalFailure()) return;
    uploader_ = std::make_shared<Uploader>(nullptr, &clock_);
  }

  void TearDown() override {
    uploader_.reset();
    CloudTest::TearDown();
  }

  // The journal note the fake keeps of the last stored object.
  json::Json LastPut() const { return LastBody("OssPut"); }

  ManualClock clock_;
  std::shared_ptr<Uploader> uploader_;
};

TEST_F(UploaderTest, StreamsAFileLargerThanTheBufferWithProgress) {
  const std::string content = Pattern(3 * 1024 * 1024 + 12345);
  const std::string dir = JoinPath(TempDir(), "qb-folio-" + HexEncode(RandomBytes(6)));
  ASSERT_TRUE(MakeDirs(dir).has_value());
  const std::string path = JoinPath(dir, "paper.pdf");
  ASSERT_TRUE(WriteFileAtomic(path, content).has_value());
  auto file = datasource::FileReadStream::Open(path);
  ASSERT_TRUE(file.has_value()) << file.error().Text();

  std::vector<std::pair<int64_t, int64_t>> reports;
  const int64_t size = static_cast<int64_t>(content.size());
  auto put = uploader_->Put(ctx_, Sts(), "Abcdefghijklmnopqrstu.pdf", **file, size, Base64Encode(Md5(content)),
                            "application/pdf", [&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
  (void)RemoveAll(dir);
  ASSERT_TRUE(put.has_value()) << put.error().Text();

  EXPECT_EQ(fake_->ObjectContent("Abcdefghijklmnopqrstu.pdf"), content);
  json::Json note = LastPut();
  EXPECT_EQ(note["content_type"], "application/pdf");
  EXPECT_EQ(note["content_md5_sent"], true);
  EXPECT_EQ(Requests("OssPut").size(), 1u);

  // The clock stands still: a report for the first piece, one per 256 KiB, and the last one.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_LE(reports.size(), static_cast<size_t>(size / ProgressBody::kReportBytes) + 2);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, size);
    if (i == 0) continue;
    EXPECT_GT(reports[i].first, reports[i - 1].first);
    if (i + 1 < reports.size()) {
      EXPECT_GE(reports[i].first - reports[i - 1].first, ProgressBody::kReportBytes);
    }
  }
  EXPECT_EQ(reports.back().first, size);
}

TEST_F(UploaderTest, UploadsWhatTheCallerDescribes) {
  struct Case {
    const char* name;
    std::string key;      // as passed
    std::string stored;   // key the object is stored under
    int64_t size;         // -1: the content's size
    bool with_md5;
    std::string content_type;
    std::string sts_shape;  // lenient form of the credentials' endpoint, or ""
    std::string want_type;
  };
  const Case cases[] = {
      {"known size, MD5 and type", "k1.pdf", "k1.pdf", -1, true, "application/pdf", "", "application/pdf"},
      {"unknown size is sent without a length", "k2.pdf", "k2.pdf", 0, false, "", "", "application/octet-stream"},
      {"leading slashes are not part of the key", "//dir/k3.docx", "dir/k3.docx", -1, true, "", "",
       "application/octet-stream"},
      {"endpoint handed out with a scheme and a slash", "k4.epub", "k4.epub", -1, true, "application/epub+zip",
       "endpoint_with_scheme", "application/epub+zip"},
      {"an empty file", "k5.pdf", "k5.pdf", 0, true, "application/pdf", "", "application/pdf"},
  };
  for (const Case& c : cases) {
    const std::string content = c.stored == "k5.pdf" ? std::string() : Pattern(70000) + c.name;
    if (!c.sts_shape.empty()) AddFault("GetStsToken", fakecloud::Fault::Shape(c.sts_shape));
    StsCredentials creds = Sts();
    MemoryStream stream(content, 40000);
    int64_t size = c.size < 0 ? static_cast<int64_t>(content.size()) : c.size;
    auto put = uploader_->Put(ctx_, creds, c.key, stream, size, c.with_md5 ? Base64Encode(Md5(content)) : "",
                              c.content_type, nullptr);
    ASSERT_TRUE(put.has_value()) << c.name << ": " << put.error().Text();
    EXPECT_EQ(fake_->ObjectContent(c.stored), content) << c.name;
    json::Json note = LastPut();
    EXPECT_EQ(note["key"], c.stored) << c.name;
    EXPECT_EQ(note["content_type"], c.want_type) << c.name;
    EXPECT_EQ(note["content_md5_sent"], c.with_md5) << c.name;
  }
}

TEST_F(UploaderTest, RefusalsAndFailuresAreErrorsWithoutAStoredObject) {
  struct Case {
    const char* name;
    void (*prepare)(UploaderTest&, StsCredentials&);
    const char* prefix;
    const char* contains;
  };
  const Case cases[] = {
      {"signature refused", [](UploaderTest&, StsCredentials& c) { c.access_key_secret = "not-the-secret"; },
       "oss: direct upload returned 403: <?xml", "<Code>SignatureDoesNotMatch</Code>"},
      {"expired credentials", [](UploaderTest& t, StsCredentials&) { t.fake_->ExpireStsCredentials(); },
       "oss: direct upload returned 403: ", "SecurityTokenExpired"},
      {"digest does not match", [](UploaderTest&, StsCredentials&) {}, "oss: direct upload returned 400: ",
       "InvalidDigest"},
      {"connection closed", [](UploaderTest& t, StsCredentials&) { t.AddFault("OssPut", fakecloud::Fault::Close()); },
       "oss: direct upload failed: Put \"https://fake-bucket.localhost:", ""},
      {"a huge error page is cut",
       [](UploaderTest& t, StsCredentials&) {
         t.AddFault("OssPut", fakecloud::Fault::Status(503, "<Error>" + std::string(100000, 'E') + "</Error>",
                                                       "application/xml"));
       },
       "oss: direct upload returned 503: <Error>EEEE", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    StsCredentials creds = Sts();
    c.prepare(*this, creds);
    const std::string key = "fail-" + std::to_string(++n) + ".pdf";
    const std::string content = Pattern(5000);
    std::string md5 = Base64Encode(Md5(std::string(c.name) == "digest does not match" ? "other" : content));
    MemoryStream stream(content);
    auto put = uploader_->Put(ctx_, creds, key, stream, static_cast<int64_t>(content.size()), md5, "application/pdf",
                              nullptr);
    ASSERT_FALSE(put.has_value()) << c.name;
    const std::string& text = put.error().Text();
    EXPECT_TRUE(HasPrefix(text, c.prefix)) << c.name << ": " << text;
    EXPECT_NE(text.find(c.contains), std::string::npos) << c.name << ": " << text;
    EXPECT_LE(text.size(), 600u) << c.name;
    EXPECT_EQ(text.find(creds.access_key_secret), std::string::npos) << c.name;
    EXPECT_EQ(text.find(creds.security_token), std::string::npos) << c.name;
    EXPECT_FALSE(fake_->ObjectContent(key).has_value()) << c.name;
  }
}

TEST_F(UploaderTest, CancelledMidwayReportsNoSuccess) {
  const std::string content = Pattern(8 * 1024 * 1024);
  Context ctx = Context::Background().WithCancel();
  MemoryStream stream(content, 64 * 1024);
  stream.on_read = [&](size_t handed_out) {
    if (handed_out >= 1024 * 1024) ctx.Cancel();
  };
  int64_t last_done = 0;
  auto put = uploader_->Put(ctx, Sts(), "cancelled.pdf", stream, static_cast<int64_t>(content.size()),
                            Base64Encode(Md5(content)), "application/pdf",
                            [&](int64_t done, int64_t) { last_done = done; });
  ASSERT_FALSE(put.has_value());
  EXPECT_TRUE(put.error().Is(ErrCanceled())) << put.error().Text();
  EXPECT_TRUE(HasPrefix(put.error().Text(), "oss: direct upload failed: ")) << put.error().Text();
  EXPECT_LT(last_done, static_cast<int64_t>(content.size()));
  EXPECT_FALSE(fake_->ObjectContent("cancelled.pdf").has_value());
}

TEST_F(UploaderTest, FileProblemsMidwayFailTheUpload) {
  struct Case {
    const char* name;
    std::string content;
    int64_t size;
    std::optional<size_t> fail_at;
    const char* contains;
  };
  const Case cases[] = {
      {"read error", Pattern(300000), 300000, 100000, "read /library/paper.pdf: input/output error"},
      {"file shorter than declared", Pattern(1000), 5000, std::nullopt, "file ended after 1000 of 5000 bytes"},
  };
  for (const Case& c : cases) {
    MemoryStream stream(c.content, 50000);
    stream.fail_at = c.fail_at;
    auto put = uploader_->Put(ctx_, Sts(), "broken.pdf", stream, c.size, "", "application/pdf", nullptr);
    ASSERT_FALSE(put.has_value()) << c.name;
    EXPECT_TRUE(HasPrefix(put.error().Text(), "oss: direct upload failed: ")) << put.error().Text();
    EXPECT_NE(put.error().Text().find(c.contains), std::string::npos) << put.error().Text();
    EXPECT_FALSE(fake_->ObjectContent("broken.pdf").has_value()) << c.name;
  }
}

TEST_F(UploaderTest, NothingIsSentForUnusableInput) {
  StsCredentials creds = Sts();
  StsCredentials no_target = creds;
  no_target.endpoint = "";
  MemoryStream stream("abc");
  EXPECT_FALSE(uploader_->Put(ctx_, no_target, "a.pdf", stream, 3, "", "", nullptr).has_value());
  EXPECT_FALSE(uploader_->Put(ctx_, creds, "a/../b.pdf", stream, 3, "", "", nullptr).has_value());
  EXPECT_TRUE(Requests("OssPut").empty());
}

}  // namespace
}  // namespace qb::folioscribe::testing
