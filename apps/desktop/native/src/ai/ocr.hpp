// Text recognition: the words in a picture clip, read on this computer by Tesseract 5's LSTM engine.
//
// Picture bytes from outside pass the picture guard (declared size checked before any decoder runs,
// the link previews' 32-megapixel limit), then become 8-bit RGB: an alpha channel is dropped, every
// pixel keeping its stored colour. The engine sits behind `OcrEngine` so tests can see what it is
// given; the real one is loaded into the process-wide `ocr_slot()` on first use from the OCR model
// directory (`osd.traineddata` for orientation and script detection, `eng.traineddata` for reading)
// and dropped by the idle reaper (residency.hpp).
//
// Blocking: call from the blocking pool. The error texts are the ones the front end sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ai/residency.hpp"
#include "shell/result.hpp"

namespace vondo::ai {

/** Three bytes a pixel, rows without padding. */
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  /** The recognised lines in reading order, each ending in a line feed or separated by blank lines. */
  virtual Result<std::string> read_text(const RgbImage& image) = 0;
};

/** Both model files are present in `dir` (any entry of that name counts). */
bool ocr_assets_present(const std::filesystem::path& dir);

/** Tesseract from `dir`: "OCR models are missing from <dir>." when a file is absent. */
Result<std::unique_ptr<OcrEngine>> load_tesseract(const std::filesystem::path& dir);

/**
 * Decodes picture bytes to RGB, or "Unable to decode image: <cause>". Pictures over `max_pixels` are
 * refused from their header alone.
 */
Result<RgbImage> decode_for_ocr(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels);

using OcrSlot = ModelSlot<OcrEngine>;
/** The process-wide `OCR_ENGINE` slot. */
OcrSlot& ocr_slot();

/** Reads the text of `image` with the engine of `slot`, loading it with `load` when empty. */
Result<std::string> recognise_text(OcrSlot& slot, const OcrSlot::Loader& load, const RgbImage& image);

/** Tesseract's page text as our lines: empty lines dropped, the rest joined by single line feeds. */
std::string join_lines(std::string_view page);

}  // namespace vondo::ai
