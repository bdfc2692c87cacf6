/*
 * Decodes network images into 16-bit straight colour and scales them into the 8-bit premultiplied
 * bitmaps that are drawn. DecodeImage checks length, signature and declared size before it lets
 * the decoder allocate pixels. ScaleBitmap then fills a bitmap whose size and buffer the caller
 * has set up, for instance with RectBitmap.
 */
#include "workbench/kit/bitmap.h"

#include <stb_image.h>

#include <algorithm>
#include <limits>

namespace qb::workbench::kit {

Bitmap RectBitmap(int width, int height) {
  Bitmap b;
  b.width = std::max(width, 0);
  b.height = std::max(height, 0);
  b.stride = b.width * 4;
  // Starts fully transparent; a negative side has become 0 above and gives an empty buffer.
  b.bgra.assign(static_cast<size_t>(b.stride) * static_cast<size_t>(b.height), 0);
  return b;
}

Bitmap SquareBitmap(int size) { return RectBitmap(size, size); }

Image EmptyImage() { return Image{1, 1, std::vector<uint16_t>(4, 0)}; }

namespace {

// PNG's eight-byte signature or JPEG's start-of-image marker: the avatar comes from the
// network, and the decoder's other formats are never handed such bytes.
bool IsPngOrJpeg(std::string_view bytes) {
  return bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)) || bytes.starts_with("\xff\xd8\xff");
}

}  // namespace

Result<Image> DecodeImage(std::string_view bytes) {
  // The decoder takes the length as an int, so anything longer is refused before the cast below.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return Fail(Error("image: no image data"));
  }
  if (!IsPngOrJpeg(bytes)) return Fail(Error("image: not a PNG or JPEG image"));
  auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
    return Fail(Error("image: not a PNG or JPEG image"));
  }
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
    return Fail(Errorf("image: %d × %d pixels is larger than %d a side", w, h, kMaxImageSide));
  }
  // The last argument asks for four channels whatever the file holds, which is why n below counts
  // 4 per pixel.
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
  if (!pixels) return Fail(Errorf("image: decode failed: %s", stbi_failure_reason() ? stbi_failure_reason() : "unknown"));
  Image img;
  img.width = w;
  img.height = h;
  size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  img.rgba.resize(n);
  // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535.
  for (size_t i = 0; i < n; ++i) img.rgba[i] = static_cast<uint16_t>(pixels[i] * 257);
  stbi_image_free(pixels);
  return img;
}

namespace {

struct Axis1D {
  int i0;
  float t;
};

// The upper (left) neighbour and the weight of destination index `i` of `dst` over `src`.
Axis1D Sample(int i, int dst, int src) {
  // Pixel centres are matched, hence the halves. With src 2 and dst 4, index 1 gives f = 0.25, so
  // i0 is 0 and t is 0.25; index 3 gives f = 1.25, i0 is held at 0 and t at 1, which is wholly the
  // right neighbour.
  float f = static_cast<float>(src) * (static_cast<float>(i) + 0.5f) / static_cast<float>(dst) - 0.5f;
  int i0 = static_cast<int>(f);  // toward zero
  i0 = std::max(i0, 0);
  i0 = std::min(i0, src - 2);
  // For a one-pixel source src - 2 is -1, so the lower limit has to be applied again.
  i0 = std::max(i0, 0);
  float t = std::clamp(f - static_cast<float>(i0), 0.0f, 1.0f);
  return {i0, t};
}

}  // namespace

void ScaleBitmap(Bitmap& dst, const Image& src) {
  const int sw = src.width, sh = src.height;
  const bool usable = sw > 0 && sh > 0 && src.rgba.size() >= static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4;
  auto at = [&](int x, int y, int ch) -> float {
    if (!usable || x < 0 || y < 0 || x >= sw || y >= sh) return 0;
    return src.rgba[(static_cast<size_t>(y) * static_cast<size_t>(sw) + static_cast<size_t>(x)) * 4 + static_cast<size_t>(ch)];
  };
  for (int row = 0; row < dst.height; ++row) {
    Axis1D y = Sample(row, dst.height, sh);
    for (int col = 0; col < dst.width; ++col) {
      Axis1D x = Sample(col, dst.width, sw);
      float v[4];
      for (int ch = 0; ch < 4; ++ch) {
        float top = at(x.i0, y.i0, ch) + (at(x.i0 + 1, y.i0, ch) - at(x.i0, y.i0, ch)) * x.t;
        float bottom = at(x.i0, y.i0 + 1, ch) + (at(x.i0 + 1, y.i0 + 1, ch) - at(x.i0, y.i0 + 1, ch)) * x.t;
        v[ch] = top + (bottom - top) * y.t;
      }
      float alpha = v[3] / 65535.0f;
      size_t off = static_cast<size_t>(row) * static_cast<size_t>(dst.stride) + static_cast<size_t>(col) * 4;
      if (off + 3 >= dst.bgra.size()) return;
      auto byte = [](float f) { return static_cast<uint8_t>(std::clamp(f, 0.0f, 255.0f)); };
      // Colours are multiplied by alpha here, after the interpolation. Full red (65535) at alpha
      // 32768 is stored as red 127, alpha 127.
      dst.bgra[off + 0] = byte(v[2] / 257.0f * alpha);
      dst.bgra[off + 1] = byte(v[1] / 257.0f * alpha);
      dst.bgra[off + 2] = byte(v[0] / 257.0f * alpha);
      dst.bgra[off + 3] = byte(v[3] / 257.0f);
    }
  }
}

uint64_t BitmapID(std::string_view key) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h | (1ull << 63);
}

}  // namespace qb::workbench::kit
