/*
 * Checks how BytesText words a byte count: negative counts read as "0 B", and beyond TB there is
 * no larger unit.
 */
#include "base/byte_text.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(BytesTextTest, ReadsInTheLargestUnitBelow1024) {
  struct Case {
    int64_t bytes;
    const char* want;
  };
  // 1048575 is one byte short of a megabyte, so it stays in KB and rounds up to 1024.0.
  const Case cases[] = {
      {-5, "0 B"},          {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},     {1073741824, "1.0 GB"},
      {int64_t{1} << 40, "1.0 TB"}, {int64_t{1} << 50, "1024.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesText(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace qb
