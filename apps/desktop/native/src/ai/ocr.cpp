// Text recognition with Tesseract.
#include "ai/ocr.hpp"

#include <omp.h>
#include <tesseract/baseapi.h>

#include <fstream>

#include "ai.hpp"
#include "picture_guard.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;

constexpr SlotTexts kOcrTexts{"OCR engine lock was poisoned.", "OCR engine was not initialized."};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

/** A model file that can be opened and holds something. */
Status readable_model(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  char first = 0;
  if (!file || !file.get(first)) return fail("cannot read " + path.string());
  return ok_status();
}

class TesseractEngine final : public OcrEngine {
 public:
  ~TesseractEngine() override { api_.End(); }

  Status start(const fs::path& dir) {
    // Tesseract reports through its debug channel; the page text is all we want from it.
    api_.SetVariable("debug_file", "/dev/null");
    if (api_.Init(dir.c_str(), "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      return fail("Unable to load OCR recognition model: Tesseract could not read " +
                  (dir / kOcrRecognitionFile).string());
    }
    api_.SetVariable("debug_file", "/dev/null");
    api_.SetPageSegMode(tesseract::PSM_AUTO_OSD);
    return ok_status();
  }

  Result<std::string> read_text(const RgbImage& image) override {
    // Tesseract asks OpenMP for a fixed team of four in its LSTM layers. On a busy machine the team's
    // spinning threads wait for each other at every step (a full-HD screenshot took 336 s, against 6 s
    // on one thread), so the team is sized by the machine's load instead: all four when it is idle,
    // one when every core is taken. The setting belongs to the calling thread, so every call makes it.
    omp_set_dynamic(1);
    const int width = static_cast<int>(image.width);
    api_.SetImage(image.pixels.data(), width, static_cast<int>(image.height), 3, width * 3);
    // A screenshot carries no resolution; 300 dpi keeps Tesseract from guessing one per page.
    api_.SetSourceResolution(300);
    char* text = api_.GetUTF8Text();
    if (!text) {
      api_.Clear();
      return fail("OCR failed: Tesseract gave no text");
    }
    std::string page(text);
    delete[] text;
    api_.Clear();
    return page;
  }

 private:
  tesseract::TessBaseAPI api_;
};

}  // namespace

bool ocr_assets_present(const fs::path& dir) {
  std::error_code error;
  const auto present = [&](const char* name) {
    return fs::symlink_status(dir / name, error).type() != fs::file_type::not_found && !error;
  };
  return present(kOcrDetectionFile) && present(kOcrRecognitionFile);
}

Result<std::unique_ptr<OcrEngine>> load_tesseract(const fs::path& dir) {
  if (!ocr_assets_present(dir)) return fail("OCR models are missing from " + dir.string() + ".");
  if (auto detection = readable_model(dir / kOcrDetectionFile); !detection.ok()) {
    return fail("Unable to load OCR detection model: " + detection.message());
  }
  if (auto recognition = readable_model(dir / kOcrRecognitionFile); !recognition.ok()) {
    return fail("Unable to load OCR recognition model: " + recognition.message());
  }
  auto engine = std::make_unique<TesseractEngine>();
  if (auto started = engine->start(dir); !started.ok()) return started.error();
  return std::unique_ptr<OcrEngine>(std::move(engine));
}

Result<RgbImage> decode_for_ocr(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  auto decoded = picture_guard::decode(bytes, picture_guard::Limits{.max_pixels = max_pixels});
  if (!decoded.ok()) return fail("Unable to decode image: " + decoded.message());
  GdkPixbuf* pixbuf = decoded->pixbuf.get();
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
  RgbImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  std::uint8_t* out = image.pixels.data();
  for (int y = 0; y < height; ++y) {
    const guint8* row = source + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // The alpha sample, when there is one, is dropped: the stored colour stays as it is.
      const guint8* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      *out++ = pixel[0];
      *out++ = pixel[1];
      *out++ = pixel[2];
    }
  }
  return image;
}

OcrSlot& ocr_slot() {
  // Never destroyed: the detached reaper may still reach it while the process exits.
  static auto* slot = new OcrSlot(kOcrTexts);
  return *slot;
}

std::string join_lines(std::string_view page) {
  std::string text;
  while (!page.empty()) {
    const auto end = page.find('\n');
    const std::string_view line = trim(page.substr(0, end));
    if (!line.empty()) {
      if (!text.empty()) text.push_back('\n');
      text.append(line);
    }
    if (end == std::string_view::npos) break;
    page.remove_prefix(end + 1);
  }
  return text;
}

Result<std::string> recognise_text(OcrSlot& slot, const OcrSlot::Loader& load, const RgbImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    return fail("Unable to read image for OCR: the pixels do not match the picture's size");
  }
  auto page = slot.use(load, [&](OcrEngine& engine) { return engine.read_text(image); });
  if (!page.ok()) return page.error();
  return join_lines(*page);
}

}  // namespace vondo::ai
