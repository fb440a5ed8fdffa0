// libpng behind `write_png`. libpng reports errors by longjmp: the frame that calls setjmp holds
// nothing that needs destroying, and the output grows through a callback that never throws.
#include "clipboard/png_writer.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <new>
#include <vector>

namespace vondo::clipboard {
namespace {

struct Sink {
  shell::Bytes* out = nullptr;
  bool failed = false;
};

void append(png_structp png, png_bytep data, std::size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  if (sink->failed) return;
  try {
    sink->out->insert(sink->out->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    sink->failed = true;  // told once the file is written
  }
}

void flush(png_structp /*png*/) {}

[[noreturn]] void on_error(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }

void on_warning(png_structp /*png*/, png_const_charp /*message*/) {}

/** False when libpng gave up; `sink` says whether the output could grow. */
bool encode(const PngRows& rows, Sink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {  // NOLINT: libpng's error path
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, append, flush);
  const bool alpha = rows.channels == 4 && rows.keep_alpha;
  png_set_IHDR(png, info, rows.width, rows.height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  if (rows.channels == 4 && !alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // the rows keep their 4th byte
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    png_write_row(png, rows.pixels + static_cast<std::size_t>(y) * rows.stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<shell::Bytes> write_png(const PngRows& rows) {
  if (rows.pixels == nullptr || rows.width == 0 || rows.height == 0 || (rows.channels != 3 && rows.channels != 4) ||
      rows.stride < static_cast<std::size_t>(rows.width) * rows.channels) {
    return fail("the picture has no pixels");
  }
  shell::Bytes out;
  Sink sink{&out};
  if (!encode(rows, &sink) || sink.failed) return fail("the PNG encoder failed");
  return out;
}

}  // namespace vondo::clipboard
