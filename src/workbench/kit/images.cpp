/*
 * Turns encoded pictures into shared bitmaps in two steps: decode the source, then scale it to the
 * requested size and keep the result under a key. Built-in pictures decode once behind a flag
 * each, while avatar bytes come with the call. The lock is not recursive, so no method may hold it
 * while calling another that takes it.
 */
#include "workbench/kit/images.h"

namespace qb::workbench::kit {

namespace assets {
std::string_view IconPng();
std::string_view LoginPng();
std::string_view DefaultAvatarPng();
}  // namespace assets

// All three fields have the same type, so a swapped order would still compile.
ImageAssets BuiltInImages() { return {assets::IconPng(), assets::LoginPng(), assets::DefaultAvatarPng()}; }

ImageCache& Images() {
  static ImageCache cache(BuiltInImages());
  return cache;
}

// After the flag is set the image is never written again, so the returned reference can be read
// without the lock. A failed decode stores the empty image and is not retried.
const Image& ImageCache::Source(std::once_flag& once, Image& image, std::string_view bytes) {
  std::call_once(once, [&] {
    auto decoded = DecodeImage(bytes);
    image = decoded ? std::move(*decoded) : EmptyImage();
    std::lock_guard lock(mu_);
    ++decodes_;
  });
  return image;
}

// On a hit the source and dimensions are ignored, so the key must identify both picture and size.
std::shared_ptr<const Bitmap> ImageCache::Scaled(const std::string& key, const Image& src, int width, int height) {
  std::lock_guard lock(mu_);
  auto it = keyed_.find(key);
  if (it != keyed_.end()) return it->second;
  auto bitmap = std::make_shared<Bitmap>(RectBitmap(width, height));
  bitmap->id = BitmapID(key);
  ScaleBitmap(*bitmap, src);
  keyed_.emplace(key, bitmap);
  return bitmap;
}

const Image& ImageCache::LogoImage() { return Source(logo_once_, logo_, assets_.logo_png); }

std::shared_ptr<const Bitmap> ImageCache::Logo(int size) {
  // Fetched before locking, because the first decode takes the same lock to count itself.
  const Image& src = LogoImage();
  std::lock_guard lock(mu_);
  auto it = logos_.find(size);
  if (it != logos_.end()) return it->second;
  auto bitmap = std::make_shared<Bitmap>(SquareBitmap(size));
  bitmap->id = static_cast<uint64_t>(size);
  ScaleBitmap(*bitmap, src);
  logos_.emplace(size, bitmap);
  return bitmap;
}

std::shared_ptr<const Bitmap> ImageCache::DefaultAvatar(int size) {
  const Image& src = Source(avatar_once_, default_avatar_, assets_.default_avatar_png);
  return Scaled("default-avatar@" + std::to_string(size), src, size, size);
}

std::shared_ptr<const Bitmap> ImageCache::LoginArt() {
  const Image& src = Source(login_once_, login_, assets_.login_png);
  return Scaled("login-art", src, kLoginArtWidth, kLoginArtHeight);
}

std::shared_ptr<const Bitmap> ImageCache::Avatar(std::string_view reference, std::string_view bytes, int size) {
  if (bytes.empty()) return nullptr;
  // The bytes are not part of the key: "a@32" keeps returning its first bitmap even if other bytes
  // come with it.
  std::string key = std::string(reference) + "@" + std::to_string(size);
  {
    // This scope frees the lock before the slow decode. If two threads both miss, the second
    // lookup while scaling keeps the first bitmap stored.
    std::lock_guard lock(mu_);
    if (auto it = keyed_.find(key); it != keyed_.end()) return it->second;
    if (undecodable_.contains(key)) return nullptr;
    ++decodes_;
  }
  auto decoded = DecodeImage(bytes);
  if (!decoded) {
    std::lock_guard lock(mu_);
    undecodable_.insert(key);
    return nullptr;
  }
  return Scaled(key, *decoded, size, size);
}

int ImageCache::Decodes() const {
  std::lock_guard lock(mu_);
  return decodes_;
}

}  // namespace qb::workbench::kit
