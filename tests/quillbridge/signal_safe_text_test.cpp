// The allocation-free time texts of the fault handler agree with the C library.
#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "quillbridge/signal_safe_text.h"

namespace qb::quillbridge {
namespace {

TEST(SignalSafeTextTest, CivilTimeMatchesTheCLibrary) {
  // The values sit where calendar arithmetic tends to slip: -1 is the last second of 1969, so it
  // must round down to the day before; 951868799 is the last second of 29 February 2000; and 2100
  // has no leap day, though it divides by four.
  for (int64_t seconds : {int64_t{0}, int64_t{-1}, int64_t{951782400} /* 2000-02-29 */, int64_t{951868799},
                          int64_t{1798761599} /* 2026-12-31 23:59:59 */, int64_t{4107542400} /* 2100-03-01 */,
                          int64_t{-2208988800} /* 1900-01-01 */, int64_t{253402300799} /* 9999-12-31 23:59:59 */}) {
    time_t t = static_cast<time_t>(seconds);
    struct tm want {};
    ASSERT_NE(::gmtime_r(&t, &want), nullptr);
    CivilTime got = CivilFromUnixSeconds(seconds);
    // The C library counts years from 1900 and months from 0.
    EXPECT_EQ(got.year, want.tm_year + 1900) << seconds;
    EXPECT_EQ(got.month, want.tm_mon + 1) << seconds;
    EXPECT_EQ(got.day, want.tm_mday) << seconds;
    EXPECT_EQ(got.hour, want.tm_hour) << seconds;
    EXPECT_EQ(got.minute, want.tm_min) << seconds;
    EXPECT_EQ(got.second, want.tm_sec) << seconds;
  }
}

TEST(SignalSafeTextTest, StampsNumbersAndOverflow) {
  FixedText text;
  CivilTime t{2026, 3, 7, 8, 5, 9};
  text.AppendFileStamp(t);
  text.Append(" ");
  text.AppendDateTime(t);
  text.Append(" ");
  // The width counts digits without the sign: -42 at width 4 gives "-0042".
  text.AppendNumber(-42, 4);
  text.Append(" ");
  text.AppendHex(0);
  text.Append(" ");
  text.AppendHex(0xdeadbeef);
  EXPECT_EQ(text.view(), "20260307-080509 2026-03-07 08:05:09 -0042 0x0 0xdeadbeef");

  text.Clear();
  // Ten characters too many are cut off. The closing zero byte takes nothing from kCapacity.
  text.Append(std::string(FixedText::kCapacity + 10, 'x'));
  EXPECT_EQ(text.view().size(), FixedText::kCapacity);
  EXPECT_EQ(std::string(text.c_str()).size(), FixedText::kCapacity);
}

}  // namespace
}  // namespace qb::quillbridge
