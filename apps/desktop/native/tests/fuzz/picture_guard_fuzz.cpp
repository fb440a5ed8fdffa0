// libFuzzer target for the picture guard: header readers that never read out of bounds, and decoders
// that always see the size the header readers saw. Built with clang only:
//   cmake -S apps/desktop/native -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DVONDO_FUZZ=ON
//   cmake --build build-fuzz --target picture_guard_fuzz
//   VONDO_PICTURE_CORPUS=/tmp/pictures build/tests/vondo_tests --gtest_filter='PictureGuardTest.Mutated*'
//   build-fuzz/tests/picture_guard_fuzz /tmp/pictures -max_total_time=600
#include <cstdio>
#include <cstdlib>

#include "../support/decoder_size.hpp"
#include "picture_guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vondo::picture_guard;
  const std::span<const std::uint8_t> bytes(data, size);
  auto header = read_header(bytes);
  if (!header.ok()) return 0;
  if (header->frames.empty() || header->first_frame_end > size) std::abort();
  // Small limits keep every decode quick; the readers must agree with the decoders at any size.
  const Limits small{.max_pixels = 1 << 16, .max_decoder_bytes = 4 << 20, .max_pixel_passes = 1 << 20};
  if (!check_limits(*header, small).ok()) return 0;
  if (auto seen = vondo::testing::decoder_size(bytes, header->format); seen && !(*seen == header->canvas)) {
    std::fprintf(stderr, "%s: the decoder sees %ux%u, the header reader %ux%u\n", format_name(header->format),
                 seen->width, seen->height, header->canvas.width, header->canvas.height);
    std::abort();
  }
  auto decoded = decode(bytes, small);
  if (decoded.ok() && (gdk_pixbuf_get_width(decoded->pixbuf.get()) != static_cast<int>(header->canvas.width) ||
                       gdk_pixbuf_get_height(decoded->pixbuf.get()) != static_cast<int>(header->canvas.height))) {
    std::abort();
  }
  return 0;
}
