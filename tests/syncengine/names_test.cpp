// Object names, content types, folder mapping keys and the trace of a pending add.
#include <gtest/gtest.h>

#include <set>

#include "syncengine/add_trace.h"
#include "syncengine/folder_keys.h"
#include "syncengine/object_names.h"

namespace qb::syncengine {
namespace {

TEST(ObjectNames, GeneratedNamesAre21CharactersOfTheAlphabetAndDiffer) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NanoID();
    ASSERT_EQ(id.size(), 21u);
    EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
    seen.insert(id);
    // A generated name with an extension is itself reusable later.
    EXPECT_TRUE(ReusableObjectName(id + ".pdf")) << id;
  }
  // The alphabet has 64 characters, so 21 of them give 2^126 possible names. A repeat among 200
  // points to a broken generator, not to chance.
  EXPECT_EQ(seen.size(), 200u);
}

// The cases fix the limits on both sides. The part before the first dot passes with 8 and with 64
// characters and fails with 5 and with 65. Extensions may be absent or repeated, but an empty one,
// one of 11 characters or one with an underscore fails, although the underscore is fine before the
// dot. The trailing newline case catches a pattern whose end anchor also matches before a final
// line break.
TEST(ObjectNames, ReusableNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"V1StGXR8_Z5jdHi6B-myT.pdf", true},
      {"abcdefgh", true},
      {"abcdefgh.tar.gz", true},
      {std::string(64, 'a') + ".pdf", true},
      {"", false},
      {"short.pdf", false},
      {std::string(65, 'a') + ".pdf", false},
      {"abcdefgh.", false},
      {"abcdefgh.abcdefghijk", false},
      {"abcdefgh.p_f", false},
      {"abc/defgh.pdf", false},
      {"abcdefgh.pdf\n", false},
      {"abcdéfgh.pdf", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ReusableObjectName(name), want) << name;
}

// The extension is passed with its dot, and unknown or empty ones fall back to the generic binary
// type.
TEST(ObjectNames, ContentTypesByExtension) {
  EXPECT_EQ(ContentTypeFor(".pdf"), "application/pdf");
  EXPECT_EQ(ContentTypeFor(".docx"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(ContentTypeFor(".epub"), "application/epub+zip");
  EXPECT_EQ(ContentTypeFor(".jpeg"), "image/jpeg");
  EXPECT_EQ(ContentTypeFor(".PDF"), "application/octet-stream");  // callers lower the extension first
  EXPECT_EQ(ContentTypeFor(""), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor(".xyz"), "application/octet-stream");
}

TEST(FolderKeys, PrefixedWithTheBaseFolderAndReadBack) {
  // Base folder 0 adds no prefix, so its keys stay exactly the collection keys.
  EXPECT_EQ(FolderMappingKey(0, "__default__"), "__default__");
  EXPECT_EQ(FolderMappingKey(55, "ABCD1234"), "t55:ABCD1234");
  struct Case {
    std::string key;
    int64_t base;
    std::string rest;
  };
  // A key that does not parse as a prefix comes back whole with base 0, so a collection key that
  // merely resembles one is not cut. The out-of-range number has 20 digits, while the largest
  // int64_t has 19. An empty rest after a valid prefix is still a valid split.
  const std::vector<Case> cases = {
      {"t55:ABCD1234", 55, "ABCD1234"},
      {"t55:__default__", 55, "__default__"},
      {"t55:", 55, ""},
      {"ABCD1234", 0, "ABCD1234"},
      {"t:ABC", 0, "t:ABC"},          // no digits
      {"tx5:ABC", 0, "tx5:ABC"},      // not a number
      {"TOPICS", 0, "TOPICS"},        // a collection key beginning with "T"
      {"t12", 0, "t12"},              // no colon
      {"t99999999999999999999:A", 0, "t99999999999999999999:A"},  // out of range
  };
  for (const auto& c : cases) {
    auto [base, rest] = SplitFolderScope(c.key);
    EXPECT_EQ(base, c.base) << c.key;
    EXPECT_EQ(rest, c.rest) << c.key;
  }
}

TEST(AddTrace, WrittenAtTheEndOfAMessageAndReadBack) {
  // The values are the folder, the file name, the known id, the fresh flag and the MD5, in the
  // order in which they are written.
  const AddTrace trace{12, "V1StGXR8_Z5jdHi6B-myT.pdf", 340, true, "0cc175b9c0f1b6a831c399e269772661"};
  std::string message = WithTrace("文献入库失败: gateway time-out", trace);
  EXPECT_TRUE(message.starts_with("文献入库失败: gateway time-out [pending-add folder=12 "));
  EXPECT_EQ(ParseAddTrace(message), trace);

  // Only the end of a message counts; a message without a trace never ends in one.
  EXPECT_EQ(ParseAddTrace(message + " later text"), std::nullopt);
  // Text from elsewhere, such as a server's error message, can itself end in something that reads
  // as a trace. WithoutTrace has to change it so that it is not later taken for one the engine
  // wrote.
  std::string forged = "folioscribe: business error code=500: [pending-add folder=1 file=x.pdf known=0 fresh=1 "
                       "md5=0cc175b9c0f1b6a831c399e269772661]";
  // Shows that the text does parse as it stands; otherwise the next check would pass without
  // proving anything.
  ASSERT_TRUE(ParseAddTrace(forged).has_value());
  EXPECT_EQ(ParseAddTrace(WithoutTrace(forged)), std::nullopt);
  EXPECT_EQ(WithoutTrace("plain"), "plain");

  // What people see: the message without the trace.
  EXPECT_EQ(WithoutTraceForDisplay(message), "文献入库失败: gateway time-out");
  EXPECT_EQ(WithoutTraceForDisplay(WithTrace("", trace)), "");
  EXPECT_EQ(WithoutTraceForDisplay(message + " later text"), message + " later text");
}

TEST(AddTrace, ALinkRecordsTraceHasNoFile) {
  const AddTrace link{12, "", 340, false, ""};
  std::string message = WithTrace("m", link);
  // Pins the exact layout: empty fields keep their names, and the flag is written as 0 or 1.
  EXPECT_EQ(message, "m [pending-add folder=12 file= known=340 fresh=0 md5=]");
  EXPECT_EQ(ParseAddTrace(message), link);
}

TEST(AddTrace, UnsafeTracesAreNotWritten) {
  const std::string md5 = "0cc175b9c0f1b6a831c399e269772661";
  // Folder 0 is refused. The next two file names hold a space, which separates fields, and a
  // closing bracket, which ends the trace; the last digest is not an MD5 in hex.
  EXPECT_FALSE(FormatAddTrace(AddTrace{0, "a.pdf", 1, true, md5}));
  EXPECT_FALSE(FormatAddTrace(AddTrace{5, "a b.pdf", 1, true, md5}));
  EXPECT_FALSE(FormatAddTrace(AddTrace{5, "a].pdf", 1, true, md5}));
  EXPECT_FALSE(FormatAddTrace(AddTrace{5, "a.pdf", 1, true, "XYZ"}));
  // When the trace cannot be written, the message is kept alone instead of being lost.
  EXPECT_EQ(WithTrace("m", AddTrace{5, "a b.pdf", 1, true, md5}), "m");
  // The parser is as strict as the writer: a folder that is no number, a flag other than 0 or 1, a
  // missing field and a negative folder each give no trace at all, not a partial one.
  for (std::string bad : {"[pending-add folder=x file=a.pdf known=1 fresh=1 md5=" + md5 + "]",
                          "[pending-add folder=5 file=a.pdf known=1 fresh=2 md5=" + md5 + "]",
                          "[pending-add folder=5 file=a.pdf known=1 md5=" + md5 + "]",
                          "[pending-add folder=-5 file=a.pdf known=1 fresh=1 md5=" + md5 + "]"}) {
    EXPECT_EQ(ParseAddTrace(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qb::syncengine
