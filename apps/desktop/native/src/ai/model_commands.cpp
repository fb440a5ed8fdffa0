// The on-device model commands: sentence embeddings, text recognition and classification.
#include "ai.hpp"
#include "ai/classifier.hpp"
#include "ai/embedder.hpp"
#include "ai/ocr.hpp"
#include "commands.hpp"
#include "link_preview.hpp"
#include "shell/runtime.hpp"

namespace vondo::ai {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;

// Runs embedding, text recognition and classification behind three commands of one shape: read the
// arguments, mark the model as used, then do the slow work on the blocking pool and turn its
// result into a reply. Embedding and classification share one embedder slot and the same usage
// name, so either keeps the other's model in use.
Result<Reply> embed_search_text(CommandContext& c) {
  auto text = commands::arg<std::string>(c, "text");
  if (!text.ok()) return text.error();
  // Passages and queries share one vector space: the kind is read and not used.
  if (auto kind = commands::optional_arg<std::string>(c, "kind"); !kind.ok()) return kind.error();
  // Marked only after the arguments have been accepted, so a malformed call does not count as use.
  mark_model_used("embeddings");
  return shell::on_blocking_pool(
      [dir = embedding_model_dir(), text = std::move(*text)]() -> Result<Reply> {
        auto vector = embed_text(embedder_slot(), dir, text);
        if (!vector.ok()) return vector.error();
        return Reply(json(*vector));
      },
      "Embedding task failed: ");
}

Result<Reply> ocr_image(CommandContext& c) {
  auto body = commands::binary_body(c, " takes the image as a binary body");
  if (!body.ok()) return body.error();
  mark_model_used("ocr");
  return shell::on_blocking_pool(
      [bytes = **body]() -> Result<Reply> {
        // Decoding comes before the engine is touched, so a picture that is damaged or over the
        // pixel limit is refused without loading Tesseract.
        auto image = decode_for_ocr(bytes, link_preview::Limits{}.max_picture_pixels);
        if (!image.ok()) return image.error();
        const auto dir = ocr_model_dir();
        // The slot receives a loader and calls it only when empty; later calls reuse the engine
        // that is already there.
        auto text = recognise_text(
            ocr_slot(), [&dir] { return load_tesseract(dir); }, *image);
        if (!text.ok()) return text.error();
        return Reply(json(*text));
      },
      "OCR task failed: ");
}

Result<Reply> classify_text(CommandContext& c) {
  auto text = commands::arg<std::string>(c, "text");
  if (!text.ok()) return text.error();
  mark_model_used("embeddings");
  // The closure owns the text and directory, since it runs on another thread than the one that
  // read the arguments.
  return shell::on_blocking_pool(
      [dir = embedding_model_dir(), text = std::move(*text)]() -> Result<Reply> {
        auto classified = classify(
            embedder_slot(), [&dir] { return MiniLmEmbedder::load(dir); }, label_prototypes(), identify_with_cld2,
            text);
        if (!classified.ok()) return classified.error();
        return Reply(classified->to_json());
      },
      "Classification task failed: ");
}

}  // namespace

void register_model_commands(commands::CommandTable& table) {
  table.add("embed_search_text", Mode::Async, embed_search_text);
  table.add("ocr_image", Mode::Async, ocr_image);
  table.add("classify_text", Mode::Async, classify_text);
}

}  // namespace vondo::ai
