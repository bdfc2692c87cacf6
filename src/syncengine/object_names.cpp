/*
 * Makes random object names, tests existing names against a fixed pattern, maps extensions to
 * content types and digests a stream piece by piece. The functions are independent of one another
 * and keep no changing state between calls.
 */
#include "syncengine/object_names.h"

#include <re2/re2.h>

#include <array>
#include <vector>

#include "base/crypto.h"

namespace qb::syncengine {

std::string NanoID() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  constexpr size_t kLength = 21;
  // 64 symbols: the low 6 bits of a random byte pick one uniformly.
  std::string bytes = RandomBytes(kLength);
  std::string id(kLength, ' ');
  // The cast keeps bytes above 127 from turning negative where char is signed. A byte of 200 gives
  // 200 & 63 = 8, the letter "I".
  for (size_t i = 0; i < kLength; ++i) id[i] = kAlphabet[static_cast<unsigned char>(bytes[i]) & 63];
  return id;
}

bool ReusableObjectName(std::string_view name) {
  // Only the part before the first dot counts towards the 8 to 64 characters: "paper.pdf" fails
  // because "paper" has 5.
  static const RE2 kPattern(R"(^[A-Za-z0-9_-]{8,64}(\.[A-Za-z0-9]{1,10})*$)");
  return RE2::FullMatch(name, kPattern);
}

std::string_view ContentTypeFor(std::string_view ext) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Entry, 10> kTypes = {{
      {".pdf", "application/pdf"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".epub", "application/epub+zip"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".txt", "text/plain"},
      {".ppt", "application/vnd.ms-powerpoint"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  }};
  for (const Entry& e : kTypes) {
    if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

Result<StreamDigest> StreamMD5(const Context& ctx, datasource::ReadStream& stream) {
  Digest md5(Digest::Kind::kMd5);
  std::vector<char> buffer(256 * 1024);
  int64_t total = 0;
  while (true) {
    if (auto done = ctx.Err()) return Fail(*done);
    auto n = stream.Read(buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    // A read may fill only part of the buffer, so just the first *n bytes are digested; the rest
    // can be left over from an earlier piece.
    md5.Update(std::string_view(buffer.data(), *n));
    total += static_cast<int64_t>(*n);
  }
  std::string raw = md5.Finish();
  return StreamDigest{HexEncode(raw), Base64Encode(raw), total};
}

}  // namespace qb::syncengine
