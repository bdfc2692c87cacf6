# Dear ImGui 1.86, compiled from Debian's source package (scripts/install-deps fetches and
# verifies it into build/deps): the core, the FreeType font builder, the std::string helpers
# and the SDL2 and OpenGL 3 back ends, as the static library `imgui`.
#
# Characters are 32 bits wide (IMGUI_USE_WCHAR32): with Debian's prebuilt 16-bit library every
# character above U+FFFF (emoji, CJK Extension B) was lost in text fields and in drawing. The
# definitions that shape ImGui's types are PUBLIC, so every file that includes imgui.h agrees.
# As in Debian's own build, rectangle packing comes from libstb-dev.
set(QB_IMGUI_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/deps/imgui-1.86+ds-1" CACHE PATH
    "Dear ImGui 1.86 sources, unpacked from Debian's source package imgui 1.86+ds-1")
if(NOT EXISTS "${QB_IMGUI_SOURCE_DIR}/imgui.h" OR NOT EXISTS "${QB_IMGUI_SOURCE_DIR}/.verified")
  message(FATAL_ERROR "Dear ImGui's sources are missing from ${QB_IMGUI_SOURCE_DIR}: run scripts/install-deps, "
                      "which fetches and verifies Debian's source package imgui 1.86+ds-1 there "
                      "(or point QB_IMGUI_SOURCE_DIR at such a copy).")
endif()

set(imgui_dir "${QB_IMGUI_SOURCE_DIR}")
add_library(imgui STATIC
  ${imgui_dir}/imgui.cpp ${imgui_dir}/imgui_draw.cpp ${imgui_dir}/imgui_tables.cpp ${imgui_dir}/imgui_widgets.cpp
  ${imgui_dir}/misc/freetype/imgui_freetype.cpp ${imgui_dir}/misc/cpp/imgui_stdlib.cpp
  ${imgui_dir}/backends/imgui_impl_sdl.cpp ${imgui_dir}/backends/imgui_impl_opengl3.cpp)
# The toolkit's headers are included as system headers: our warnings are not theirs.
target_include_directories(imgui SYSTEM PUBLIC ${imgui_dir} ${imgui_dir}/misc/freetype ${imgui_dir}/misc/cpp)
target_compile_definitions(imgui
  PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE
  PRIVATE IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>")
target_link_libraries(imgui PUBLIC PkgConfig::SDL2 PkgConfig::FREETYPE PRIVATE PkgConfig::STB ${CMAKE_DL_LIBS})
# Its files are not written to share a unity batch (each has file-local helpers of the same
# names); they compile as C++17, as in Debian's own build.
set_target_properties(imgui PROPERTIES UNITY_BUILD OFF CXX_STANDARD 17)
# The OpenGL loader of 1.86 fills its table of 54 functions through an array declared one entry
# short; both share one union, so the last store stays inside it, but the sanitizer tree's bounds
# check would stop every test that opens a window there.
if(QB_SANITIZE)
  set_source_files_properties(${imgui_dir}/backends/imgui_impl_opengl3.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=bounds)
endif()
