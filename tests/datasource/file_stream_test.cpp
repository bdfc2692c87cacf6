/*
 * Reads real files through FileReadStream, inside a directory that is made before each test and
 * removed after it. One test follows a stream from Open through Size, repeated Read calls and
 * Close; the other checks that Open itself refuses a missing path, a directory and a pipe, so no
 * stream exists for them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/crypto.h"
#include "base/files.h"
#include "datasource/stream.h"

namespace qb::datasource {
namespace {

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four random bytes become eight hex digits, which keeps runs that share the temporary
    // directory apart.
    root_ = JoinPath(TempDir(), "qb-stream-" + HexEncode(RandomBytes(4)));
    ASSERT_TRUE(MakeDirs(root_).has_value());
  }
  void TearDown() override { (void)RemoveAll(root_); }
  std::string root_;
};

TEST_F(FileStreamTest, ReadsWholeFileInPiecesThenSignalsEnd) {
  std::string content = RandomBytes(10000);
  std::string path = JoinPath(root_, "paper 论文.pdf");
  ASSERT_TRUE(WriteFileAtomic(path, content).has_value());

  auto stream = FileReadStream::Open(path);
  ASSERT_TRUE(stream.has_value()) << stream.error().Text();
  auto size = (*stream)->Size();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 10000);

  std::string read;
  // Smaller than the 10000 bytes of content, so at least three reads are needed; the loop appends
  // by the returned count and does not expect full buffers.
  char buffer[4096];
  while (true) {
    auto n = (*stream)->Read(buffer);
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    if (*n == 0) break;
    read.append(buffer, *n);
  }
  EXPECT_EQ(read, content);
  auto again = (*stream)->Read(buffer);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0u) << "the end stays the end";

  EXPECT_TRUE((*stream)->Close().has_value());
  EXPECT_TRUE((*stream)->Close().has_value()) << "a second close does nothing";
  EXPECT_FALSE((*stream)->Read(buffer).has_value()) << "reading a closed stream fails";
}

TEST_F(FileStreamTest, RefusesWhatIsNotARegularFile) {
  std::string missing = JoinPath(root_, "missing.pdf");
  auto r = FileReadStream::Open(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrNotExist()));
  // The error carries the failed path as a PathError besides matching the not-found cause.
  EXPECT_NE(r.error().As<PathError>(), nullptr);

  // A pipe would block the open (and later the upload) until someone writes to it.
  std::string fifo = JoinPath(root_, "pipe.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {root_, fifo}) {
    auto s = FileReadStream::Open(path);
    ASSERT_FALSE(s.has_value()) << path;
    EXPECT_EQ(s.error().Text(), "open " + path + ": not a regular file");
  }
}

}  // namespace
}  // namespace qb::datasource
