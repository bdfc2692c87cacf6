// Textures for bitmaps, one per bitmap identity, made on first use and kept while the window
// lives. Used on the UI thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace qb::workbench::platform {

class Textures {
 public:
  virtual ~Textures() = default;
  // The renderer's handle of the texture of bitmap `id` at `version` from its premultiplied BGRA
  // pixels (rows of width × 4 bytes); a new version replaces the texture.
  virtual void* Get(uint64_t id, uint32_t version, int width, int height, const uint8_t* bgra) = 0;
  // How many uploads were made (each bitmap once per version).
  virtual size_t Uploads() const = 0;
};

// Textures in the current OpenGL context.
std::unique_ptr<Textures> NewGlTextures();
// Identities stand in for textures where nothing is drawn (the window-less context).
std::unique_ptr<Textures> NewNullTextures();

}  // namespace qb::workbench::platform
