// Bitmaps the window draws: decoded images scaled with bilinear filtering into exactly the
// pixel size a page shows them at.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qb::workbench::kit {

// A decoded image: straight (not premultiplied) 16-bit red, green, blue and alpha per pixel.
struct Image {
  int width = 0, height = 0;
  std::vector<uint16_t> rgba;  // width × height × 4
};

// A drawable bitmap: premultiplied BGRA bytes, rows of `stride` = width × 4 bytes. The renderer
// keeps one texture per `id`, so two different pictures never share one.
struct Bitmap {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bgra;
  uint64_t id = 0;
  uint32_t version = 0;
};

Bitmap RectBitmap(int width, int height);
Bitmap SquareBitmap(int size);
// An empty 1 × 1 image, the stand-in for a picture that cannot be read.
Image EmptyImage();

// Images larger than this on either side are refused before any pixel is decoded.
inline constexpr int kMaxImageSide = 4096;

// Decodes PNG or JPEG bytes. The signature is checked first (bytes of any other format are never
// decoded), then the declared size: a side above kMaxImageSide or data that is not an image
// gives an error.
Result<Image> DecodeImage(std::string_view bytes);

// Fills every pixel of `dst` (its size set) by bilinear sampling of `src`. Neighbours that lie
// outside the source (a source one pixel high or wide) read as transparent.
void ScaleBitmap(Bitmap& dst, const Image& src);

// The 64-bit FNV-1a hash of `key` with the top bit set; logo bitmaps use their pixel size
// (top bit clear), so the two families never collide.
uint64_t BitmapID(std::string_view key);

}  // namespace qb::workbench::kit
