/*
 * Keeps one texture per bitmap id in OpenGL, or only counts the uploads where nothing is drawn.
 * Both classes remember the last version seen for an id, and a different one, older or newer,
 * counts as a change. GlTextures calls OpenGL in Get and in its destructor, so its context must be
 * current for both.
 */
#include "workbench/platform/textures.h"

#include <GL/gl.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace qb::workbench::platform {
namespace {

class GlTextures final : public Textures {
 public:
  ~GlTextures() override {
    for (auto& [id, t] : textures_) glDeleteTextures(1, &t.name);
  }

  void* Get(uint64_t id, uint32_t version, int width, int height, const uint8_t* bgra) override {
    auto it = textures_.find(id);
    if (it != textures_.end() && it->second.version == version) return Handle(it->second.name);
    GLuint name = 0;
    if (it != textures_.end()) {
      // Reusing the name keeps the handle the same across versions.
      name = it->second.name;
    } else {
      glGenTextures(1, &name);
    }
    // The renderer blends straight alpha: undo the premultiplication.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
      uint8_t a = bgra[i + 3];
      // A premultiplied 64 at alpha 128 becomes 64 * 255 / 128 = 127. The cap catches a colour
      // above its alpha: 130 at 128 would give 258. Alpha 0 is handled apart to avoid dividing by
      // zero.
      auto straight = [a](uint8_t c) { return a == 0 ? uint8_t{0} : static_cast<uint8_t>(std::min(255, c * 255 / a)); };
      rgba[i + 0] = straight(bgra[i + 2]);
      rgba[i + 1] = straight(bgra[i + 1]);
      rgba[i + 2] = straight(bgra[i + 0]);
      rgba[i + 3] = a;
    }
    // The caller's binding is put back after the upload.
    GLint last = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
    glBindTexture(GL_TEXTURE_2D, name);
    // The default minifying filter needs mipmaps, and only level 0 is uploaded.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
    textures_[id] = {name, version};
    ++uploads_;
    return Handle(name);
  }

  size_t Uploads() const override { return uploads_; }

 private:
  struct Texture {
    GLuint name;
    uint32_t version;
  };
  static void* Handle(GLuint name) { return reinterpret_cast<void*>(static_cast<intptr_t>(name)); }
  std::unordered_map<uint64_t, Texture> textures_;
  size_t uploads_ = 0;
};

class NullTextures final : public Textures {
 public:
  void* Get(uint64_t id, uint32_t version, int, int, const uint8_t*) override {
    auto [it, added] = seen_.try_emplace(id, version);
    // A new entry already holds `version`, so `added` is what gets its first upload counted.
    if (added || it->second != version) {
      it->second = version;
      ++uploads_;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
  }
  size_t Uploads() const override { return uploads_; }

 private:
  std::unordered_map<uint64_t, uint32_t> seen_;
  size_t uploads_ = 0;
};

}  // namespace

std::unique_ptr<Textures> NewGlTextures() { return std::make_unique<GlTextures>(); }
std::unique_ptr<Textures> NewNullTextures() { return std::make_unique<NullTextures>(); }

}  // namespace qb::workbench::platform
