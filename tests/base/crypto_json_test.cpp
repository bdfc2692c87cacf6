/*
 * Checks the base helpers for digests and encodings, JSON and time against fixed values. The JSON
 * part covers reading numbers leniently and writing text that is not valid UTF-8; the time part
 * covers the range of the clock and the fixed widths of formatted times.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/crypto.h"
#include "base/json.h"
#include "base/timefmt.h"

namespace qb {
namespace {

TEST(Crypto, KnownDigests) {
  EXPECT_EQ(HexEncode(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexEncode(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Base64Encode(HmacSha1("key", "The quick brown fox jumps over the lazy dog")),
            "3nybhbi3iqa8ino29wqQcBydtNk=");
  // Feeding "a" and then "bc" must equal hashing "abc" in one go: the split into updates has no
  // effect.
  Digest d(Digest::Kind::kMd5);
  d.Update("a");
  d.Update("bc");
  EXPECT_EQ(d.Finish(), Md5("abc"));
}

TEST(Crypto, Encodings) {
  // Lengths 0 to 6 go through every Base64 padding, none, one and two signs, twice over.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(*Base64Decode(Base64Encode(s)), s);
    EXPECT_EQ(*HexDecode(HexEncode(s)), s);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  // Padding in the middle is refused, as is an odd number of hex digits below.
  EXPECT_FALSE(Base64Decode("Zm9=YmFy").has_value());
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
}

TEST(Json, LenientMembersAndSafeText) {
  // Names match in any letter case, "42" in quotes reads as 42, and 7.9 is cut to 7, not rounded.
  // Null and absent members give the default, which is 0 unless passed; "x1" and an object are
  // errors.
  auto doc = json::Parse(R"({"Code":200,"id":"42","n":7.9,"nul":null,"bad":"x1","obj":{}})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(json::Member(*doc, "code")->get<int>(), 200);
  EXPECT_EQ(*json::LenientInt(*doc, "id"), 42);
  EXPECT_EQ(*json::LenientInt(*doc, "n"), 7);
  EXPECT_EQ(*json::LenientInt(*doc, "nul", -1), -1);
  EXPECT_EQ(*json::LenientInt(*doc, "absent"), 0);
  EXPECT_FALSE(json::LenientInt(*doc, "bad").has_value());
  EXPECT_FALSE(json::LenientInt(*doc, "obj").has_value());
  EXPECT_FALSE(json::Parse("{").has_value());
  auto bad_utf8 = json::Parse(std::string("{\"t\":\"a\xff\"}"));
  ASSERT_TRUE(bad_utf8.has_value());
  json::Json j = {{"t", std::string("b\xfe")}};
  // A stray byte does not make Dump fail; it is written as U+FFFD.
  EXPECT_EQ(json::Dump(j), "{\"t\":\"b\xEF\xBF\xBD\"}");
}

// The clock counts nanoseconds in 64 bits: 2262-04-11 23:47:16.854775807 UTC is its last moment.
TEST(TimeFormat, SystemTimeAtOnlyWhatTheClockHolds) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    std::time_t seconds;
    int64_t millis;
    std::optional<SystemTime::duration> want;  // since 1970; nullopt: beyond the clock
  };
  // The last whole second is 9223372036 with 854.775807 ms left over, so 854 fits and 855 does
  // not; the same holds below zero. The milliseconds are added with their sign: -1 s and 500 ms
  // make -500 ms.
  const Case cases[] = {
      {0, 0, SystemTime::duration::zero()},
      {1798000206, 123, seconds(1798000206) + milliseconds(123)},
      {-1, 500, milliseconds(-500)},
      {9223372036, 854, seconds(9223372036) + milliseconds(854)},
      {9223372036, 855, std::nullopt},
      {9223372037, 0, std::nullopt},
      {-9223372036, 0, seconds(-9223372036)},
      {-9223372036, -855, std::nullopt},
      {253402300799, 999, std::nullopt},  // 9999-12-31 23:59:59.999
      {-62135596800, 0, std::nullopt},    // 0001-01-01 00:00:00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.millis) + " ms");
    auto got = SystemTimeAt(c.seconds, c.millis);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->time_since_epoch(), *c.want);
    }
  }
}

TEST(TimeFormat, FixedShapes) {
  auto t = std::chrono::system_clock::from_time_t(1797480000) + std::chrono::milliseconds(5);
  EXPECT_EQ(HttpDate(t), "Thu, 17 Dec 2026 04:00:00 GMT");
  // Local times depend on the zone of the machine, so only their lengths are checked here.
  EXPECT_EQ(LocalFileStamp(t).size(), 15u);
  EXPECT_EQ(LocalDateTime(t).size(), 19u);
  std::string rfc = LocalRFC3339Millis(t);
  // Date and time fill the first 19 characters, so the fraction starts at index 19; 5 ms is padded
  // to three digits.
  EXPECT_EQ(rfc.substr(19, 4), ".005");
}

}  // namespace
}  // namespace qb
