// The upload body: exact lengths from the caller's stream, and the pacing of progress reports.
#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "fixture.h"
#include "folioscribe/upload_body.h"

namespace qb::folioscribe::testing {
namespace {

// Hands out reads of scripted sizes (0 is the end), or an error.
class ScriptedBody : public http::BodySource {
 public:
  explicit ScriptedBody(std::deque<Result<size_t>> reads) : reads_(std::move(reads)) {}
  Result<size_t> Read(char*, size_t n) override {
    if (reads_.empty()) return size_t{0};
    Result<size_t> r = reads_.front();
    reads_.pop_front();
    if (r && *r > n) ADD_FAILURE() << "script reads more than the buffer";
    return r;
  }

 private:
  std::deque<Result<size_t>> reads_;
};

using Report = std::pair<int64_t, int64_t>;
constexpr size_t kKiB = 1024;

struct Step {
  Result<size_t> read;
  int advance_ms;  // clock movement before this read
};

std::vector<Report> RunScript(const std::vector<Step>& steps, int64_t total) {
  std::deque<Result<size_t>> reads;
  for (const Step& s : steps) reads.push_back(s.read);
  ScriptedBody inner(std::move(reads));
  ManualClock clock;
  std::vector<Report> reports;
  ProgressBody body(inner, total, [&](int64_t done, int64_t t) { reports.emplace_back(done, t); }, clock);
  std::vector<char> buffer(1 << 20);
  for (const Step& s : steps) {
    clock.Advance(std::chrono::milliseconds(s.advance_ms));
    auto got = body.Read(buffer.data(), buffer.size());
    EXPECT_EQ(got.has_value(), s.read.has_value());
    if (got && s.read) {
      EXPECT_EQ(*got, *s.read);
    }
  }
  return reports;
}

TEST(ProgressBodyTest, ReportsArePacedByBytesAndTime) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int64_t total;
    std::vector<Report> want;
  };
  const Case cases[] = {
      {"first read reports, small quick reads do not, the end does",
       {{10 * kKiB, 0}, {10 * kKiB, 50}, {10 * kKiB, 50}, {size_t{0}, 0}},
       0,
       {{10240, 0}, {30720, 0}}},
      {"256 KiB since the last report is due at once",
       {{1 * kKiB, 0}, {128 * kKiB, 0}, {127 * kKiB, 0}, {1 * kKiB, 0}},
       -1,
       {{1024, -1}, {263168, -1}}},
      {"200 ms since the last report is due",
       {{1 * kKiB, 0}, {1 * kKiB, 199}, {1 * kKiB, 1}, {size_t{0}, 0}},
       0,
       {{1024, 0}, {3072, 0}}},
      {"the end reports nothing when nothing came since the last report",
       {{1 * kKiB, 0}, {size_t{0}, 500}},
       0,
       {{1024, 0}}},
      {"reaching the declared size is the end",
       {{1 * kKiB, 0}, {1 * kKiB, 0}, {1 * kKiB, 0}},
       3 * 1024,
       {{1024, 3072}, {3072, 3072}}},
      {"empty reads before the first bytes report nothing",
       {{size_t{0}, 0}},
       0,
       {}},
      {"a failed read passes through without a report",
       {{1 * kKiB, 0}, {Fail(Error("disk gone")), 300}},
       0,
       {{1024, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(RunScript(c.steps, c.total), c.want) << c.name;
}

TEST(ProgressBodyTest, CallbackRunsWithoutTheLockHeld) {
  // A callback that reads again (as a listener taking other locks might block on the reader)
  // must not deadlock.
  MemoryStream stream(std::string(1000, 'x'), 100);
  StreamBody inner(stream, 1000);
  ManualClock clock;
  char buf[100];
  int calls = 0;
  std::unique_ptr<ProgressBody> body;
  body = std::make_unique<ProgressBody>(inner, 1000, [&](int64_t, int64_t) {
    if (++calls == 1) (void)body->Read(buf, sizeof buf);
  }, clock);
  ASSERT_TRUE(body->Read(buf, sizeof buf).has_value());
  EXPECT_GE(calls, 1);
}

TEST(StreamBodyTest, SendsExactlyTheDeclaredSize) {
  struct Case {
    const char* name;
    std::string data;
    int64_t size;
    std::string want;        // bytes handed to the HTTP client
    const char* error;       // error of the read after them, or ""
  };
  const Case cases[] = {
      {"a longer stream is cut at the size", "0123456789", 4, "0123", ""},
      {"unknown size reads to the end", "0123456789", 0, "0123456789", ""},
      {"negative size reads to the end", "abc", -1, "abc", ""},
      {"a stream that ends early fails instead of leaving the request open", "abc", 10, "abc",
       "file ended after 3 of 10 bytes"},
  };
  for (const Case& c : cases) {
    MemoryStream stream(c.data, 3);
    StreamBody body(stream, c.size);
    std::string sent;
    char buf[7];
    std::optional<Error> error;
    for (int i = 0; i < 100; ++i) {
      auto got = body.Read(buf, sizeof buf);
      if (!got) {
        error = got.error();
        break;
      }
      if (*got == 0) break;
      sent.append(buf, *got);
    }
    EXPECT_EQ(sent, c.want) << c.name;
    EXPECT_EQ(error ? error->Text() : "", c.error) << c.name;
  }
}

TEST(StreamBodyTest, ReadErrorsPassThrough) {
  MemoryStream stream("abcdef", 2);
  stream.fail_at = 2;
  StreamBody body(stream, 6);
  char buf[8];
  ASSERT_TRUE(body.Read(buf, sizeof buf).has_value());
  auto second = body.Read(buf, sizeof buf);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "read /library/paper.pdf: input/output error");
}

}  // namespace
}  // namespace qb::folioscribe::testing
