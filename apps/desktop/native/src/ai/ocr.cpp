// Text recognition with Tesseract.
#include "ai/ocr.hpp"

#include <omp.h>
#include <tesseract/capi.h>

#include <cstdlib>
#include <fstream>

#include "ai.hpp"
#include "ai/runtime_library.hpp"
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

/** The entry points of Tesseract's C interface that the engine uses, from the library opened on first use. */
struct TesseractApi {
  decltype(&::TessBaseAPICreate) create = nullptr;
  decltype(&::TessBaseAPIDelete) destroy = nullptr;
  decltype(&::TessBaseAPISetVariable) set_variable = nullptr;
  decltype(&::TessBaseAPIInit2) init = nullptr;
  decltype(&::TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
  decltype(&::TessBaseAPISetImage) set_image = nullptr;
  decltype(&::TessBaseAPISetSourceResolution) set_source_resolution = nullptr;
  decltype(&::TessBaseAPIGetUTF8Text) utf8_text = nullptr;
  decltype(&::TessDeleteText) delete_text = nullptr;
  decltype(&::TessBaseAPIClear) clear = nullptr;
  decltype(&::TessBaseAPIEnd) end = nullptr;

  /** The library's entry points, or why it cannot be used. */
  static const Result<TesseractApi>& get() {
    static const Result<TesseractApi> api = load();
    return api;
  }

 private:
  static Result<TesseractApi> load() {
    auto library = RuntimeLibrary::open("libtesseract.so.5", "The text-recognition engine (Tesseract 5)");
    if (!library.ok()) return library.error();
    TesseractApi api;
    for (const Status& found :
         {library->resolve("TessBaseAPICreate", api.create), library->resolve("TessBaseAPIDelete", api.destroy),
          library->resolve("TessBaseAPISetVariable", api.set_variable), library->resolve("TessBaseAPIInit2", api.init),
          library->resolve("TessBaseAPISetPageSegMode", api.set_page_seg_mode),
          library->resolve("TessBaseAPISetImage", api.set_image),
          library->resolve("TessBaseAPISetSourceResolution", api.set_source_resolution),
          library->resolve("TessBaseAPIGetUTF8Text", api.utf8_text),
          library->resolve("TessDeleteText", api.delete_text), library->resolve("TessBaseAPIClear", api.clear),
          library->resolve("TessBaseAPIEnd", api.end)}) {
      if (!found.ok()) return found.error();
    }
    return api;
  }
};

class TesseractEngine final : public OcrEngine {
 public:
  TesseractEngine(const TesseractApi& api, TessBaseAPI* handle) : api_(api), handle_(handle) {}
  TesseractEngine(const TesseractEngine&) = delete;
  TesseractEngine& operator=(const TesseractEngine&) = delete;
  ~TesseractEngine() override {
    api_.end(handle_);
    api_.destroy(handle_);
  }

  Status start(const fs::path& dir) {
    // Tesseract reports through its debug channel; the page text is all we want from it.
    api_.set_variable(handle_, "debug_file", "/dev/null");
    if (api_.init(handle_, dir.c_str(), "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      return fail("Unable to load OCR recognition model: Tesseract could not read " +
                  (dir / kOcrRecognitionFile).string());
    }
    api_.set_variable(handle_, "debug_file", "/dev/null");
    api_.set_page_seg_mode(handle_, tesseract::PSM_AUTO_OSD);
    return ok_status();
  }

  Result<std::string> read_text(const RgbImage& image) override {
    // Tesseract asks OpenMP for a fixed team of four in its LSTM layers. On a busy machine the team's
    // spinning threads wait for each other at every step (a full-HD screenshot took 336 s, against 6 s
    // on one thread), so the team is sized by the machine's load instead: all four when it is idle,
    // one when every core is taken. The setting belongs to the calling thread, so every call makes it;
    // an OMP_DYNAMIC the environment gives (a benchmark's fixed team of four) is left to OpenMP.
    if (std::getenv("OMP_DYNAMIC") == nullptr) omp_set_dynamic(1);
    const int width = static_cast<int>(image.width);
    api_.set_image(handle_, image.pixels.data(), width, static_cast<int>(image.height), 3, width * 3);
    // A screenshot carries no resolution; 300 dpi keeps Tesseract from guessing one per page.
    api_.set_source_resolution(handle_, 300);
    char* text = api_.utf8_text(handle_);
    if (!text) {
      api_.clear(handle_);
      return fail("OCR failed: Tesseract gave no text");
    }
    std::string page(text);
    api_.delete_text(text);
    api_.clear(handle_);
    return page;
  }

 private:
  const TesseractApi& api_;
  TessBaseAPI* handle_;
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
  const auto& api = TesseractApi::get();
  if (!api.ok()) return fail("Unable to start text recognition: " + api.message());
  TessBaseAPI* handle = api->create();
  if (handle == nullptr) return fail("Unable to start text recognition: Tesseract could not make an engine.");
  auto engine = std::make_unique<TesseractEngine>(*api, handle);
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
