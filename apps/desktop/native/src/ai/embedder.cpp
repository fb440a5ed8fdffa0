// The sentence embedder on ONNX Runtime.
#include "ai/embedder.hpp"

// The runtime is opened on first use (runtime_library.hpp): its C++ interface is pointed at it then.
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai/runtime_library.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;

constexpr SlotTexts kEmbedderTexts{"Embedding runtime lock was poisoned.", "Embedding runtime was not initialized."};

/** The copy an installed program keeps in `<prefix>/lib/vondo` beside its own directory, else the build tree's. */
std::string runtime_library_path() {
  // The program's own link gives the prefix: `/opt/x/bin/app` leads to
  // `/opt/x/lib/vondo/libonnxruntime.so.1`. The overloads taking an error code keep a failed
  // lookup from throwing; it falls through to the build tree's path.
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path installed = exe.parent_path().parent_path() / "lib" / "vondo" / "libonnxruntime.so.1";
    if (fs::is_regular_file(installed, error)) return installed.string();
  }
  return VONDO_ORT_LIBRARY;
}

/** Opens ONNX Runtime once and hands its interface to the C++ wrapper; why it cannot, otherwise. */
Status load_runtime() {
  // A function-local static runs its initialiser once, even when several threads arrive together.
  // A failure is kept as well: a library put in place later is not tried until the process
  // restarts.
  static const Status loaded = []() -> Status {
    auto library = RuntimeLibrary::open(runtime_library_path().c_str(), "The embedding runtime (ONNX Runtime)");
    if (!library.ok()) return library.error();
    const OrtApiBase* (*api_base)() = nullptr;
    if (auto found = library->resolve("OrtGetApiBase", api_base); !found.ok()) return found;
    const OrtApi* api = api_base()->GetApi(ORT_API_VERSION);
    // `GetApi` returns null when the opened library does not offer the API version of the headers
    // this was compiled with.
    if (api == nullptr) {
      return fail("The embedding runtime (ONNX Runtime) is older than this program needs (API " +
                  std::to_string(ORT_API_VERSION) + ").");
    }
    // With manual initialisation the C++ wrapper has no interface to call until this line, so no
    // `Ort` object may be created before `load_runtime` has succeeded.
    Ort::InitApi(api);
    return ok_status();
  }();
  return loaded;
}

/** The runtime's one environment, made on first use and kept for the life of the process. */
Ort::Env& environment() {
  // Deliberately never deleted, so a session still held at exit cannot outlive it. Creating it
  // needs the initialised wrapper, hence call it only after `load_runtime`.
  static auto* env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "vondo-embedder");
  return *env;
}

// Used for error texts: dimensions 2, 7, 384 become `[2, 7, 384]`, and an empty shape becomes
// `[]`.
std::string shape_text(std::span<const std::int64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

}  // namespace

// The session with its declared input and output names, read once at load. `embed` consults the
// lists on each call to choose which tensors to pass and which output to request.
struct MiniLmEmbedder::Session {
  Ort::Session session;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

MiniLmEmbedder::MiniLmEmbedder(Tokenizer tokenizer, std::unique_ptr<Session> session)
    : tokenizer_(std::move(tokenizer)), session_(std::move(session)) {}
// Defined here because `Session` is incomplete in the header and `unique_ptr` needs the full type
// to delete it.
MiniLmEmbedder::~MiniLmEmbedder() = default;

std::vector<std::string> MiniLmEmbedder::input_names() const { return session_->inputs; }

// Works from the cheap checks to the expensive step: files present, tokenizer parsed, runtime
// opened, session created. Any failure returns before an embedder exists, so a caller never holds
// a half-loaded one.
Result<std::unique_ptr<MiniLmEmbedder>> MiniLmEmbedder::load(const fs::path& model_dir) {
  const fs::path tokenizer_path = model_dir / "tokenizer.json";
  const fs::path model_path = model_dir / "model_quantized.onnx";
  std::error_code error;
  if (!fs::exists(tokenizer_path, error) || !fs::exists(model_path, error))
    return fail("Embedding model assets are missing from " + model_dir.string() + ".");

  std::ifstream file(tokenizer_path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // Catches a file that could not be opened. An empty file passes this test and is left for
  // `from_json` to judge.
  if (!file) return fail("Unable to load embedding tokenizer: cannot read " + tokenizer_path.string());
  auto tokenizer = Tokenizer::from_json(text.str());
  if (!tokenizer.ok()) return fail("Unable to load embedding tokenizer: " + tokenizer.message());

  if (auto runtime = load_runtime(); !runtime.ok())
    return fail("Unable to load embedding runtime: " + runtime.message());
  // Held by pointer so that construction can happen inside its own `try`, with its own error text,
  // while the options stay available to the next block.
  std::unique_ptr<Ort::SessionOptions> options;
  try {
    options = std::make_unique<Ort::SessionOptions>();
    // One short text is a small run: the pool's threads sleep between runs instead of spinning, so a
    // backfill embedding clip after clip leaves the cores to the windows and the database in between.
    options->AddConfigEntry("session.intra_op.allow_spinning", "0");
  } catch (const std::exception& e) {
    return fail(std::string("Unable to create ONNX session builder: ") + e.what());
  }
  // The wrapper reports errors by throwing; this block turns them into a failed result, including
  // errors from reading the names.
  try {
    auto session =
        std::make_unique<Session>(Session{Ort::Session(environment(), model_path.c_str(), *options), {}, {}});
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session->session.GetInputCount(); ++i) {
      // The returned name is freed at the end of this statement, so it is copied into a string
      // now.
      session->inputs.emplace_back(session->session.GetInputNameAllocated(i, allocator).get());
    }
    for (std::size_t i = 0; i < session->session.GetOutputCount(); ++i) {
      session->outputs.emplace_back(session->session.GetOutputNameAllocated(i, allocator).get());
    }
    // The constructor is private, which rules out `make_unique`.
    return std::unique_ptr<MiniLmEmbedder>(new MiniLmEmbedder(std::move(*tokenizer), std::move(session)));
  } catch (const std::exception& e) {
    return fail(std::string("Unable to load ONNX embedding model: ") + e.what());
  }
}

// Ids, mask and type ids are cut to the same length, so position i means the same token in all
// three. A text of 600 tokens runs as its first 512, with shape [1, 512].
Result<std::vector<float>> MiniLmEmbedder::embed(std::string_view text) {
  auto encoding = tokenizer_.encode(text);
  if (!encoding.ok()) return fail("Unable to tokenize text for embedding: " + encoding.message());
  const std::size_t n = std::min(encoding->ids.size(), kMaxEmbeddingTokens);
  if (n == 0) return fail("Cannot embed empty token sequence.");
  std::vector<std::int64_t> ids(encoding->ids.begin(), encoding->ids.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::int64_t> mask(encoding->attention_mask.begin(),
                                 encoding->attention_mask.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::int64_t> types(encoding->type_ids.begin(),
                                  encoding->type_ids.begin() + static_cast<std::ptrdiff_t>(n));
  const std::array<std::int64_t, 2> shape{1, static_cast<std::int64_t>(n)};

  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<Ort::Value> inputs;
  std::vector<const char*> names;
  // The tensors borrow the vectors' memory instead of copying it, so `ids`, `mask` and `types`
  // must neither change size nor go away before `Run` returns. The name is added only after its
  // tensor was made, which keeps both lists aligned by index.
  auto tensor = [&](std::vector<std::int64_t>& values, const char* name) -> Status {
    try {
      inputs.push_back(
          Ort::Value::CreateTensor<std::int64_t>(memory, values.data(), values.size(), shape.data(), shape.size()));
      names.push_back(name);
      return ok_status();
    } catch (const std::exception& e) {
      return fail(std::string("Unable to create ") + name + " tensor: " + e.what());
    }
  };
  if (auto s = tensor(ids, "input_ids"); !s.ok()) return s.error();
  if (auto s = tensor(mask, "attention_mask"); !s.ok()) return s.error();
  const auto& declared = session_->inputs;
  // Passed only when declared, because ONNX Runtime rejects an input name the model does not have.
  if (std::find(declared.begin(), declared.end(), "token_type_ids") != declared.end()) {
    if (auto s = tensor(types, "token_type_ids"); !s.ok()) return s.error();
  }

  const auto& outputs = session_->outputs;
  if (outputs.empty()) return fail("Unable to run embedding model: the model declares no output");
  std::string output = outputs.front();
  // The order of this list decides, not the model's: with outputs `last_hidden_state,
  // sentence_embedding` the second is taken. When neither exists, the first declared output stays
  // chosen.
  for (const char* preferred : {"sentence_embedding", "last_hidden_state"}) {
    if (std::find(outputs.begin(), outputs.end(), preferred) != outputs.end()) {
      output = preferred;
      break;
    }
  }
  // Taken after the loop, since assigning to `output` could move its characters.
  const char* output_name = output.c_str();
  std::vector<Ort::Value> results;
  try {
    results =
        session_->session.Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(), &output_name, 1);
  } catch (const std::exception& e) {
    return fail(std::string("Unable to run embedding model: ") + e.what());
  }

  std::vector<std::int64_t> out_shape;
  std::span<const float> values;
  try {
    auto info = results.at(0).GetTensorTypeAndShapeInfo();
    // The element type is checked before the data is read as floats; a quantised or half-precision
    // output would otherwise be misread.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return fail("Unable to extract embedding tensor: the output is not a tensor of 32-bit floats");
    }
    out_shape = info.GetShape();
    // This view points into `results`, which must stay alive until the pooling below has copied
    // out what it needs.
    values = std::span<const float>(results[0].GetTensorData<float>(), info.GetElementCount());
  } catch (const std::exception& e) {
    return fail(std::string("Unable to extract embedding tensor: ") + e.what());
  }
  auto pooled = extract_embedding(out_shape, values, mask);
  if (!pooled.ok()) return pooled.error();
  return normalize(std::move(*pooled));
}

// Worked example: shape [1, 3, 2], values 1, 2, 3, 4, 9, 9 and mask 1, 1, 0 sum to [4, 6] over two
// rows and give the mean [2, 3]; the masked third row adds nothing.
Result<std::vector<float>> extract_embedding(std::span<const std::int64_t> shape, std::span<const float> values,
                                             std::span<const std::int64_t> mask) {
  if (shape.size() == 3 && shape[0] == 1) {
    const std::int64_t tokens = shape[1];
    const std::int64_t hidden = shape[2];
    if (tokens < 0 || hidden < 0) return fail("Invalid token embedding shape.");
    const auto t = static_cast<std::uint64_t>(tokens);
    const auto h = static_cast<std::uint64_t>(hidden);
    // The zero test guards the division after it, and the division guards the product `t * h`
    // against overflow. More values than the shape needs are accepted and the rest ignored.
    if (h == 0 || t > UINT64_MAX / h || values.size() < t * h) {
      return fail("Embedding output is smaller than its declared shape.");
    }
    std::vector<float> sum(h, 0.0F);
    std::size_t count = 0;
    for (std::uint64_t row = 0; row < t; ++row) {
      // A row beyond the end of the mask counts as masked.
      if (row >= mask.size() || mask[row] == 0) continue;
      for (std::uint64_t k = 0; k < h; ++k) sum[k] += values[row * h + k];
      ++count;
    }
    // Also reached when T is 0; without it the mean would divide by zero.
    if (count == 0) return fail("Embedding output had no unmasked tokens.");
    for (auto& v : sum) v /= static_cast<float>(count);
    return sum;
  }
  // Both shapes end in H, so `back()` serves either. A batch such as [2, H] matches no branch and
  // is reported as unexpected.
  if ((shape.size() == 2 && shape[0] == 1) || shape.size() == 1) {
    const std::int64_t hidden = shape.back();
    if (hidden < 0) return fail("Invalid embedding shape.");
    // The copy never reads past the values: a declared 384 with 380 present gives a vector of 380.
    const auto take = std::min<std::uint64_t>(static_cast<std::uint64_t>(hidden), values.size());
    return std::vector<float>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return fail("Unexpected embedding output shape: " + shape_text(shape));
}

// Scales the vector in place: [3, 4] has length 5 and becomes [0.6, 0.8]. The zero test precedes
// the division, which would otherwise fill an all-zero vector with NaN.
Result<std::vector<float>> normalize(std::vector<float> vector) {
  float sum = 0.0F;
  for (float v : vector) sum += v * v;
  if (vector.empty() || sum == 0.0F) return fail("Embedding vector has zero norm.");
  const float length = std::sqrt(sum);
  for (auto& v : vector) v /= length;
  return vector;
}

EmbedderSlot& embedder_slot() {
  // Never destroyed: the detached reaper may still reach it while the process exits.
  static auto* slot = new EmbedderSlot(kEmbedderTexts);
  return *slot;
}

// `model_dir` matters only to the loader; while the slot holds an embedder, that one is used
// whatever directory is passed.
Result<std::vector<float>> embed_text(EmbedderSlot& slot, const fs::path& model_dir, std::string_view text) {
  return slot.use([&] { return MiniLmEmbedder::load(model_dir); },
                  [&](MiniLmEmbedder& embedder) { return embedder.embed(text); });
}

}  // namespace vondo::ai
