// On-device models: sentence embeddings per second for short and long texts, text recognition of a
// full-HD screenshot, and resident memory with each model loaded and after the idle reaper dropped it.
//
//   cmake --build build --target vondo_bench_local_models
//   build/vondo_bench_local_models [EMBEDDING_MODEL_DIR [OCR_MODEL_DIR]]
//   OMP_DYNAMIC=false build/vondo_bench_local_models   # OCR on Tesseract's full team of 4 threads
//
// Without arguments it uses the installed models of ~/.local/share when there are any, else the
// project's fixture embedder (testdata/embedder: 36 tokens, 8 numbers a vector, far cheaper than the
// real model) and Debian's Tesseract data; the first lines say which. The process uses the
// application's malloc settings (large blocks mapped on their own and trimmed), as the app does.
#include <cairo.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai.hpp"
#include "ai/embedder.hpp"
#include "ai/ocr.hpp"

namespace {

using namespace vondo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/** A line of /proc/self/status in MiB: VmRSS (all resident pages) or RssAnon (heap, not library code). */
double status_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0;
}
double resident_mib() { return status_mib("VmRSS"); }
double anonymous_mib() { return status_mib("RssAnon"); }

std::string words(int count) {
  static const char* vocabulary[] = {"the",  "quarterly", "report", "shows", "revenue", "grew",  "faster",
                                     "than", "expected",  "in",     "every", "region",  "we",    "serve",
                                     "car",  "meaning",   "search", "clip",  "hello",   "world", "alpha"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += vocabulary[(i * 7) % std::size(vocabulary)];
  }
  return text;
}

/** A 1920x1080 "screenshot": a title bar and 40 lines of 16-pixel text in two columns. */
std::vector<std::uint8_t> screenshot() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.2, 0.25, 0.3);
  cairo_rectangle(cr, 0, 0, 1920, 48);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 20);
  cairo_move_to(cr, 24, 32);
  cairo_show_text(cr, "Quarterly report - Revenue by region");
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 16);
  for (int column = 0; column < 2; ++column) {
    for (int line = 0; line < 40; ++line) {
      const std::string text = std::to_string(line + 1 + column * 40) + ". " + words(9 + (line % 5));
      cairo_move_to(cr, 40 + column * 960, 90 + line * 24);
      cairo_show_text(cr, text.c_str());
    }
  }
  cairo_destroy(cr);
  std::vector<std::uint8_t> png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

/** CPU time of the whole process: on a shared machine the wall time also counts waits for a core. */
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  // The application's settings (lib/run.cpp): blocks from 256 KiB on their own mappings, trim above 1 MiB.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  const fs::path fixtures = fs::path(VONDO_TESTDATA_DIR) / "embedder";
  fs::path embed_dir = argc > 1 ? fs::path(argv[1]) : ai::embedding_model_dir();
  fs::path ocr_dir = argc > 2 ? fs::path(argv[2]) : ai::ocr_model_dir();
  const fs::path temp = fs::temp_directory_path() / ("vondo-bench-models-" + std::to_string(::getpid()));
  bool fixture = false;
  if (!fs::exists(embed_dir / "model_quantized.onnx")) {
    fixture = true;
    embed_dir = temp / "embeddings";
    fs::create_directories(embed_dir);
    fs::copy_file(fixtures / "typed" / "model_quantized.onnx", embed_dir / "model_quantized.onnx");
    fs::copy_file(fixtures / "tokenizer.json", embed_dir / "tokenizer.json");
  }
  if (!ai::ocr_assets_present(ocr_dir)) ocr_dir = "/usr/share/tesseract-ocr/5/tessdata";
  std::printf("embedding model: %s (%s)\nOCR models: %s\n", embed_dir.c_str(),
              fixture ? "the project's fixture, not the real model" : "installed model", ocr_dir.c_str());

  auto now = Clock::now();
  const auto clock = [&now] { return now; };
  ai::EmbedderSlot embedder({"poisoned", "not initialized"}, clock);
  ai::OcrSlot ocr({"poisoned", "not initialized"}, clock);

  malloc_trim(0);
  const double before = resident_mib();
  const double anonymous_before = anonymous_mib();
  std::printf("resident before any model: %.1f MiB (heap %.1f MiB)\n", before, anonymous_before);

  for (int count : {20, 300}) {
    const std::string text = words(count);
    auto first = ai::embed_text(embedder, embed_dir, text);
    if (!first.ok()) {
      std::fprintf(stderr, "bench: %s\n", first.message().c_str());
      return 1;
    }
    int done = 0;
    const auto start = Clock::now();
    while (seconds_since(start) < 3.0) {
      (void)ai::embed_text(embedder, embed_dir, text);
      ++done;
    }
    std::printf("embeddings of %d words: %.1f per second (target with the real model: %s)\n", count,
                done / seconds_since(start), count == 20 ? ">= 50" : ">= 10");
  }
  const double with_embedder = resident_mib();
  now += ai::kModelIdleLimit;
  embedder.drop_if_idle();
  malloc_trim(0);
  const double after_embedder = resident_mib();
  std::printf(
      "resident with the embedder: %.1f MiB; after it was dropped: %.1f MiB (%+.1f MiB from before, "
      "heap %+.1f MiB; the rest is library code the run touched)\n",
      with_embedder, after_embedder, after_embedder - before, anonymous_mib() - anonymous_before);

  const auto png = screenshot();
  auto load = [&ocr_dir] { return ai::load_tesseract(ocr_dir); };
  {
    const auto start = Clock::now();
    auto loaded = ocr.use(load, [](ai::OcrEngine&) -> Result<int> { return 0; });
    if (!loaded.ok()) {
      std::fprintf(stderr, "bench: %s\n", loaded.message().c_str());
      return 1;
    }
    std::printf("loading the OCR engine: %.2f s\n", seconds_since(start));
  }
  // Five rounds, the median reported. Tesseract's LSTM layers ask for a team of 4 OpenMP threads; the
  // engine lets OpenMP shrink it on a loaded machine unless OMP_DYNAMIC=false keeps all four.
  std::vector<double> rounds;
  for (int round = 1; round <= 5; ++round) {
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    auto image = ai::decode_for_ocr(png, 32'000'000);
    if (!image.ok()) {
      std::fprintf(stderr, "bench: %s\n", image.message().c_str());
      return 1;
    }
    auto text = ai::recognise_text(ocr, load, *image);
    if (!text.ok()) {
      std::fprintf(stderr, "bench: %s\n", text.message().c_str());
      return 1;
    }
    rounds.push_back(seconds_since(start));
    std::printf("ocr_image of a 1920x1080 screenshot, round %d: %.2f s (%.2f s of CPU), %zu characters\n", round,
                rounds.back(), cpu_seconds() - cpu_start, text->size());
  }
  std::sort(rounds.begin(), rounds.end());
  const char* dynamic = std::getenv("OMP_DYNAMIC");
  std::printf("ocr_image of a 1920x1080 screenshot with %s, %s: median of 5 %.2f s (target <= 1.5 s on 4 threads)\n",
              ocr_dir.c_str(), dynamic && std::string(dynamic) == "false" ? "4 threads" : "a team sized by the load",
              rounds[2]);
  const double with_ocr = resident_mib();
  now += ai::kModelIdleLimit;
  ocr.drop_if_idle();
  malloc_trim(0);
  const double after_ocr = resident_mib();
  std::printf(
      "resident with the OCR engine: %.1f MiB; after it was dropped: %.1f MiB (%+.1f MiB from before, "
      "heap %+.1f MiB; target within 20 MiB)\n",
      with_ocr, after_ocr, after_ocr - before, anonymous_mib() - anonymous_before);
  std::error_code ignored;
  fs::remove_all(temp, ignored);
  return 0;
}
