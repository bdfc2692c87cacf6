// The window's pictures: the logo, the sign-in illustration, the default avatar and the
// account's own avatar, each decoded at most once and scaled once per pixel size into a bitmap
// that later frames reuse (so its texture stays). Entries are never removed. Safe from any
// thread: one lock guards both caches.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "workbench/kit/bitmap.h"

namespace qb::workbench::kit {

// The encoded pictures the cache draws from.
struct ImageAssets {
  std::string_view logo_png;            // square, 512 pixels
  std::string_view login_png;           // 320 × 303
  std::string_view default_avatar_png;  // 32 × 32
};
// The pictures built into the program.
ImageAssets BuiltInImages();

inline constexpr int kLoginArtWidth = 320;
inline constexpr int kLoginArtHeight = 303;

class ImageCache {
 public:
  explicit ImageCache(ImageAssets assets) : assets_(assets) {}

  // The logo at size × size; its identity is the size.
  std::shared_ptr<const Bitmap> Logo(int size);
  std::shared_ptr<const Bitmap> DefaultAvatar(int size);
  std::shared_ptr<const Bitmap> LoginArt();
  // The account's avatar at size × size, keyed by its reference and the size; none without
  // bytes or when they do not decode (a failure is remembered: the bytes are not decoded again).
  std::shared_ptr<const Bitmap> Avatar(std::string_view reference, std::string_view bytes, int size);
  // The decoded logo (the window icon), or the empty 1 × 1 image.
  const Image& LogoImage();

  // How many times bytes were decoded (once per picture; once per failing avatar key).
  int Decodes() const;

 private:
  const Image& Source(std::once_flag& once, Image& image, std::string_view bytes);
  std::shared_ptr<const Bitmap> Scaled(const std::string& key, const Image& src, int width, int height);

  ImageAssets assets_;
  std::once_flag logo_once_, login_once_, avatar_once_;
  Image logo_, login_, default_avatar_;
  mutable std::mutex mu_;
  int decodes_ = 0;
  std::map<int, std::shared_ptr<const Bitmap>> logos_;
  std::unordered_map<std::string, std::shared_ptr<const Bitmap>> keyed_;
  std::unordered_set<std::string> undecodable_;
};

// The program's cache over the built-in pictures.
ImageCache& Images();

}  // namespace qb::workbench::kit
