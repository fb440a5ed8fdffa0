# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P embed_bytes.cmake: writes a C++ source that
# defines `vondo::embedded::NAME`, a span over the input file's bytes.
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <cstddef>
#include <span>

namespace vondo::embedded {
namespace {
constexpr unsigned char kBytes[] = {
${bytes}};
}  // namespace
extern const std::span<const unsigned char> ${NAME};
const std::span<const unsigned char> ${NAME}(kBytes, sizeof kBytes);
}  // namespace vondo::embedded
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
