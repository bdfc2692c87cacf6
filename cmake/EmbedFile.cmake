# Writes OUTPUT, a C++ source defining SYMBOL() as a std::string_view over the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ ${SYMBOL})
set(ns ${CMAKE_MATCH_1})
set(name ${CMAKE_MATCH_2})
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT}; do not edit.
#include <string_view>
namespace ${ns} {
namespace {
const unsigned char kBytes[] = {
${bytes}0x00};
}  // namespace
std::string_view ${name}() { return {reinterpret_cast<const char*>(kBytes), ${size}}; }
}  // namespace ${ns}
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
