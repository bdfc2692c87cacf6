// Decoding, bilinear scaling into premultiplied bitmaps, identities, the picture caches and
// the icon paths.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <string>
#include <vector>

#include "workbench/kit/avatar.h"
#include "workbench/kit/bitmap.h"
#include "workbench/kit/icons.h"
#include "workbench/kit/images.h"

namespace qb::workbench::kit {
namespace {

// Makes small pictures in memory and checks, often to the exact byte, what decoding, scaling and
// caching turn them into; icon paths and avatar initials are checked at the end. Encode produces
// file bytes for DecodeImage and ImageCache, while Straight skips the decoder and hands
// ScaleBitmap an Image directly. Images hold straight RGBA in 16-bit channels, bitmaps hold
// premultiplied BGRA bytes, which At reads back. The stb writers read a vector of Rgba as raw
// bytes, so the struct must stay four bytes in the order r, g, b, a.
struct Rgba {
  uint8_t r, g, b, a;
};

std::string Encode(int w, int h, const std::vector<Rgba>& px, bool jpeg = false) {
  std::string out;
  // The writer may call the sink several times for one picture, so each piece is appended. The
  // lambda captures nothing because stb takes a plain function pointer; the output string travels
  // through ctx.
  auto sink = [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); };
  if (jpeg) {
    // The last argument is the JPEG quality; for PNG below it is the row length in bytes. JPEG has
    // no alpha, so the alpha bytes are lost here.
    stbi_write_jpg_to_func(sink, &out, w, h, 4, px.data(), 95);
  } else {
    stbi_write_png_to_func(sink, &out, w, h, 4, px.data(), w * 4);
  }
  return out;
}

Image Straight(int w, int h, const std::vector<Rgba>& px) {
  Image img{w, h, {}};
  for (const Rgba& p : px) {
    // Multiplying by 257 spreads a byte over the full 16-bit range: 255 becomes 65535, and 128
    // becomes 32896.
    for (uint8_t c : {p.r, p.g, p.b, p.a}) img.rgba.push_back(static_cast<uint16_t>(c * 257));
  }
  return img;
}

// The BGRA bytes of pixel (x, y).
std::array<uint8_t, 4> At(const Bitmap& b, int x, int y) {
  // The stride is in bytes per row, not pixels. Widening each factor before multiplying keeps the
  // offset out of int arithmetic.
  size_t o = static_cast<size_t>(y) * static_cast<size_t>(b.stride) + static_cast<size_t>(x) * 4;
  return {b.bgra[o], b.bgra[o + 1], b.bgra[o + 2], b.bgra[o + 3]};
}

TEST(Scaling, SameSizeCopiesEveryPixelPremultiplied) {
  std::vector<Rgba> px = {{255, 0, 0, 255}, {0, 255, 0, 255}, {200, 100, 50, 128},
                          {0, 0, 0, 0},     {10, 20, 30, 255}, {255, 255, 255, 1}};
  // The bitmap has the source's size, so no neighbours blend and each expected value comes from
  // premultiplying alone. White at alpha 1, for example, ends as 1 in all four bytes.
  Bitmap b = RectBitmap(3, 2);
  ScaleBitmap(b, Straight(3, 2, px));
  EXPECT_EQ(At(b, 0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(At(b, 1, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  // 200 × 128/255 = 100.39, 100 × … = 50.19, 50 × … = 25.09, truncated.
  EXPECT_EQ(At(b, 2, 0), (std::array<uint8_t, 4>{25, 50, 100, 128}));
  EXPECT_EQ(At(b, 0, 1), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(At(b, 1, 1), (std::array<uint8_t, 4>{30, 20, 10, 255}));
  EXPECT_EQ(At(b, 2, 1), (std::array<uint8_t, 4>{1, 1, 1, 1}));
}

TEST(Scaling, UpscalingRepeatsEdgesAndNeverWrapsAByte) {
  // Red on the left half, blue on the right half, opaque.
  std::vector<Rgba> px;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) px.push_back(x < 16 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255});
  }
  Bitmap b = SquareBitmap(64);
  ScaleBitmap(b, Straight(32, 32, px));
  // Top, middle and bottom rows: the outermost columns must keep full colour and alpha 255, so the
  // border may not fade into anything outside the picture.
  for (int y : {0, 31, 63}) {
    EXPECT_EQ(At(b, 0, y), (std::array<uint8_t, 4>{0, 0, 255, 255})) << y;
    EXPECT_EQ(At(b, 63, y), (std::array<uint8_t, 4>{255, 0, 0, 255})) << y;
  }
  // A premultiplied channel can't exceed its alpha. Green is left out because the source has none.
  for (size_t i = 0; i + 3 < b.bgra.size(); i += 4) {
    ASSERT_LE(b.bgra[i], b.bgra[i + 3]);
    ASSERT_LE(b.bgra[i + 2], b.bgra[i + 3]);
  }
}

TEST(Scaling, OnePixelHighOrWideSourcesStayInsideTheirBuffer) {
  // The neighbour below (or right of) a single row (column) lies outside and reads as
  // transparent; nothing outside the source is ever read.
  Bitmap tall = RectBitmap(4, 4);
  ScaleBitmap(tall, Straight(1, 1, {{255, 255, 255, 255}}));
  // The first pixel keeps the source's full alpha, while the far corner mixes in the transparent
  // outside and ends lower.
  EXPECT_EQ(At(tall, 0, 0)[3], 255);
  EXPECT_LT(At(tall, 3, 3)[3], At(tall, 0, 0)[3]);
  Bitmap wide = RectBitmap(10, 3);
  ScaleBitmap(wide, Straight(5, 1, std::vector<Rgba>(5, {9, 9, 9, 200})));
  EXPECT_EQ(At(wide, 0, 0)[3], 200);
  Bitmap narrow = RectBitmap(3, 10);
  ScaleBitmap(narrow, Straight(1, 5, std::vector<Rgba>(5, {9, 9, 9, 200})));
  EXPECT_EQ(At(narrow, 0, 0)[3], 200);
  // A source with fewer pixels than it claims draws transparent instead of reading beyond.
  Image lying{8, 8, std::vector<uint16_t>(4, 65535)};
  Bitmap safe = SquareBitmap(4);
  // The source claims 8 × 8 pixels, which needs 256 channel values, but holds only four.
  ScaleBitmap(safe, lying);
  EXPECT_EQ(At(safe, 3, 3)[3], 0);
}

TEST(Decoding, DeclaredSizeIsCheckedBeforeDecoding) {
  // A side of exactly kMaxImageSide is accepted and one pixel more is refused, separately for
  // width and height.
  auto ok = DecodeImage(Encode(kMaxImageSide, 1, std::vector<Rgba>(kMaxImageSide, {1, 2, 3, 4})));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->width, kMaxImageSide);
  // Index 3 is the first pixel's alpha; decoding widens the 8-bit value 4 to 1028.
  EXPECT_EQ(ok->rgba[3], 4 * 257);
  auto wide = DecodeImage(Encode(kMaxImageSide + 1, 1, std::vector<Rgba>(kMaxImageSide + 1, {1, 2, 3, 4})));
  ASSERT_FALSE(wide.has_value());
  EXPECT_NE(wide.error().Text().find("4096"), std::string::npos) << wide.error().Text();
  auto tall = DecodeImage(Encode(1, kMaxImageSide + 1, std::vector<Rgba>(kMaxImageSide + 1, {1, 2, 3, 4})));
  EXPECT_FALSE(tall.has_value());
  EXPECT_FALSE(DecodeImage("not an image").has_value());
  EXPECT_FALSE(DecodeImage("").has_value());
  std::string png = Encode(4, 4, std::vector<Rgba>(16, {0, 0, 0, 255}));
  EXPECT_FALSE(DecodeImage(png.substr(0, png.size() / 2)).has_value()) << "a cut-off file";
  auto jpeg = DecodeImage(Encode(8, 8, std::vector<Rgba>(64, {250, 250, 250, 255}), true));
  ASSERT_TRUE(jpeg.has_value());
  // Only the width is compared, since JPEG is lossy and the colours may shift slightly.
  EXPECT_EQ(jpeg->width, 8);
}

// One small picture in each format stb_image reads besides PNG and JPEG; each is a real file of
// its format (stb_image itself reads it) that the window refuses before decoding.
std::vector<std::pair<std::string, std::string>> OtherFormats() {
  const std::vector<Rgba> red(4, {255, 0, 0, 255});
  auto sink = [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); };
  std::string bmp, tga, hdr;
  stbi_write_bmp_to_func(sink, &bmp, 2, 2, 4, red.data());
  stbi_write_tga_to_func(sink, &tga, 2, 2, 4, red.data());
  const float rgb[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
  stbi_write_hdr_to_func(sink, &hdr, 2, 2, 3, rgb);
  using namespace std::string_literals;
  // These pictures contain zero bytes, so the literals need the s suffix; built from a plain char
  // pointer, the string would end at the first zero.
  const std::string gif = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                          "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b"s;
  const std::string psd = "8BPS\x00\x01"s + std::string(6, '\0') + "\x00\x03"s + "\x00\x00\x00\x01\x00\x00\x00\x01"s +
                          "\x00\x08\x00\x03"s + std::string(12, '\0') + "\x00\x00"s + "\xff\x00\x00"s;
  const std::string pic = "\x53\x80\xf6\x34"s + std::string(84, '\0') + "PICT" + "\x00\x01\x00\x01"s +
                          std::string(8, '\0') + "\x00\x08\x00\xe0"s + "\xff\x00\x00"s;
  const std::string pnm = "P6\n1 1\n255\n\xff\x00\x00"s;
  return {{"BMP", bmp}, {"TGA", tga}, {"HDR", hdr}, {"GIF", gif}, {"PSD", psd}, {"PIC", pic}, {"PNM", pnm}};
}

TEST(Decoding, OnlyPngAndJpegReachTheDecoder) {
  for (const auto& [format, bytes] : OtherFormats()) {
    SCOPED_TRACE(format);
    int w = 0, h = 0, channels = 0;
    // Confirms that stb_image recognises the bytes, so the refusal below is due to the format and
    // not to a broken fixture.
    ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w,
                                      &h, &channels))
        << "the fixture is a picture stb_image reads";
    auto decoded = DecodeImage(bytes);
    EXPECT_FALSE(decoded.has_value());
    // EXPECT_FALSE lets the test go on after a failure, so the error is read only if there is one.
    if (!decoded) {
      EXPECT_EQ(decoded.error().Text(), "image: not a PNG or JPEG image");
    }
    ImageCache cache(BuiltInImages());
    EXPECT_EQ(cache.Avatar("avatars/" + format, bytes, 30), nullptr) << "the avatar falls back to its letter";
  }
}

TEST(Identities, TwoFamiliesThatNeverMeet) {
  EXPECT_EQ(BitmapID(""), 0xcbf29ce484222325ull);
  // Hashed ids have the top bit set, while a logo's id is its plain size, such as 30, with that
  // bit clear. The two kinds therefore can't collide. The second logo request must return the very
  // same bitmap, not an equal copy.
  EXPECT_EQ(BitmapID("a"), 0xaf63dc4c8601ec8cull | (1ull << 63));
  EXPECT_NE(BitmapID("@30"), BitmapID("@64"));
  ImageCache cache(BuiltInImages());
  EXPECT_EQ(cache.Logo(30)->id, 30u);
  EXPECT_EQ(cache.Logo(30), cache.Logo(30));
  EXPECT_EQ(cache.Logo(512)->id >> 63, 0u);
  EXPECT_EQ(cache.DefaultAvatar(30)->id >> 63, 1u);
}

TEST(ImageCaches, AvatarsByReferenceAndSize) {
  ImageCache cache(BuiltInImages());
  std::string face = Encode(2, 2, std::vector<Rgba>(4, {10, 200, 30, 255}));
  // The id is made from the reference, "@" and the size, so one face at two sizes gives two
  // bitmaps. The picture's bytes play no part: the same face under ref-2 gets another id.
  auto small = cache.Avatar("ref-1", face, 30);
  auto large = cache.Avatar("ref-1", face, 64);
  ASSERT_TRUE(small && large);
  EXPECT_NE(small->id, large->id);
  EXPECT_EQ(small->id, BitmapID("ref-1@30"));
  EXPECT_EQ(cache.Avatar("ref-1", face, 30), small);
  auto other = cache.Avatar("ref-2", face, 30);
  ASSERT_TRUE(other);
  EXPECT_NE(other->id, small->id);
  EXPECT_EQ(cache.Avatar("ref-1", face, 30), small) << "earlier entries stay";
  // An empty reference still gives a bitmap, identified by "@30"; empty picture bytes give null.
  auto unnamed = cache.Avatar("", face, 30);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->id, BitmapID("@30"));
  EXPECT_EQ(cache.Avatar("ref-3", "", 30), nullptr);
}

TEST(ImageCaches, BytesThatDoNotDecodeAreTriedOnce) {
  ImageCache cache(BuiltInImages());
  // Only the difference is checked, so decodes counted before the first request don't matter.
  // Three failing requests must add one, which means the failure itself is remembered.
  int before = cache.Decodes();
  EXPECT_EQ(cache.Avatar("broken", "not an image", 30), nullptr);
  EXPECT_EQ(cache.Avatar("broken", "not an image", 30), nullptr);
  EXPECT_EQ(cache.Avatar("broken", "not an image", 30), nullptr);
  EXPECT_EQ(cache.Decodes(), before + 1);
}

TEST(ImageCaches, UnreadablePicturesBecomeTransparentBitmaps) {
  // The three inputs are junk, nothing at all and the mere start of a PNG signature.
  ImageCache cache({"garbage", "", "\x89PNG"});
  // Unlike Avatar, which returns null, these three return a bitmap with a real size whose bytes
  // are all zero.
  for (const auto& b : {cache.Logo(30), cache.DefaultAvatar(16), cache.LoginArt()}) {
    ASSERT_TRUE(b);
    EXPECT_GT(b->width, 0);
    for (uint8_t byte : b->bgra) ASSERT_EQ(byte, 0);
  }
  EXPECT_EQ(cache.LoginArt()->width, kLoginArtWidth);
  EXPECT_EQ(cache.LoginArt()->stride, kLoginArtWidth * 4);
}

TEST(ImageCaches, BuiltInPicturesAtTheirSizes) {
  ImageCache cache(BuiltInImages());
  const Image& logo = cache.LogoImage();
  EXPECT_EQ(logo.width, 512);
  EXPECT_EQ(logo.height, 512);
  auto art = cache.LoginArt();
  EXPECT_EQ(art->width, 320);
  EXPECT_EQ(art->height, 303);
  // At its own size the illustration is copied pixel for pixel.
  auto decoded = DecodeImage(BuiltInImages().login_png);
  ASSERT_TRUE(decoded.has_value());
  Bitmap copy = RectBitmap(320, 303);
  ScaleBitmap(copy, *decoded);
  EXPECT_EQ(copy.bgra, art->bgra);
  auto avatar = DecodeImage(BuiltInImages().default_avatar_png);
  ASSERT_TRUE(avatar.has_value());
  EXPECT_EQ(avatar->width, 32);
  EXPECT_EQ(cache.DefaultAvatar(32)->width, 32);
  EXPECT_EQ(cache.DefaultAvatar(64)->width, 64);
  // The three are the logo, the login illustration and the default avatar, whose two sizes share
  // one decode. The direct DecodeImage calls above don't go through the cache and aren't counted.
  EXPECT_EQ(cache.Decodes(), 3) << "each picture is decoded once";
}

TEST(Icons, CirclesAreFourCubicQuarters) {
  IconPath c = CircleArcs(12, 12, 9);
  ASSERT_EQ(c.size(), 5u);
  // 0.5523 times the radius is the usual control point distance for a quarter circle drawn as a
  // cubic, here about 4.97. The path starts at (21, 12), runs through (12, 21), (3, 12) and (12,
  // 3), and returns to its start: one move and four curves.
  const float k = 0.5523f * 9;
  EXPECT_EQ(c[0], (PathCmd{PathCmd::Op::kMove, {{21, 12}, {}, {}}}));
  EXPECT_EQ(c[1], (PathCmd{PathCmd::Op::kCubic, {{21, 12 + k}, {12 + k, 21}, {12, 21}}}));
  EXPECT_EQ(c[2].p[2], (Vec2{3, 12}));
  EXPECT_EQ(c[3].p[2], (Vec2{12, 3}));
  EXPECT_EQ(c[4].p[2], (Vec2{21, 12}));
  EXPECT_EQ(EyeOffIcon().size(), EyeIcon().size() + 2);
  // The two carets end at mirrored points, with x and y swapped.
  EXPECT_EQ(CaretIcon(true).back().p[0], (Vec2{18, 9.5f}));
  EXPECT_EQ(CaretIcon(false).back().p[0], (Vec2{9.5f, 18}));
  // Taking addresses works because the icon functions return references to existing paths rather
  // than temporaries.
  for (const IconPath* icon : {&SyncIcon(), &HistoryIcon(), &OverviewIcon(), &SettingsIcon(), &QuotaIcon(), &SuccessIcon(),
                               &LibraryIcon(), &SearchIcon(), &ChevronIcon(), &HelpIcon(), &BackIcon()}) {
    ASSERT_FALSE(icon->empty());
    EXPECT_EQ(icon->front().op, PathCmd::Op::kMove) << "every path starts with a move";
  }
}

TEST(Avatar, InitialIsOneCodePoint) {
  // The first character is taken as a whole UTF-8 sequence, three bytes for 张, because cutting
  // after one byte would leave invalid text. Case is kept, and an empty name gives an empty
  // initial.
  EXPECT_EQ(Initial("张三"), "张");
  EXPECT_EQ(Initial("alice"), "a");
  EXPECT_EQ(Initial("Émile"), "É");
  EXPECT_EQ(Initial(""), "");
}

}  // namespace
}  // namespace qb::workbench::kit
