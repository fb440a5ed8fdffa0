// The transform-model commands: the catalogue, the choice in `.llm-selection`, the download record and
// the worker requests. The model runtime and its download come with the worker; until then a model that
// is not on disk answers "needs-download" and requests for it are refused as not installed.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ai.hpp"
#include "ai/text.hpp"
#include "commands.hpp"
#include "paths.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

struct CatalogueRow {
  const char* id;
  const char* label;
  const char* detail;
  const char* parameters;
  const char* relative_path;
  std::uint64_t bytes;
  std::uint64_t estimated_ram;
};

constexpr CatalogueRow kCatalogue[] = {
    {"lite", "Lite", "Fastest and lightest; best for short rewrites", "Qwen 2.5 0.5B · Q4_K_M",
     "llm/qwen2.5-0.5b-instruct-q4_k_m.gguf", 491400032, 1100000000},
    {"balanced", "Balanced", "Recommended balance of quality, memory, and speed", "Qwen 2.5 1.5B · Q4_K_M",
     "llm/qwen2.5-1.5b-instruct-q4_k_m.gguf", 1117320736, 2100000000},
    {"quality", "High fidelity", "Higher-precision weights; uses more memory and disk", "Qwen 2.5 1.5B · Q8_0",
     "llm/qwen2.5-1.5b-instruct-q8_0.gguf", 1894532128, 3000000000},
};

bool is_regular(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/** The chosen row: `.llm-selection` trimmed; anything but "lite" or "quality" is the default. */
const CatalogueRow& chosen() {
  const std::string id = trim_space(paths::read_text_file(ai_model_data_dir() / ".llm-selection").value_or(""));
  if (id == "lite") return kCatalogue[0];
  if (id == "quality") return kCatalogue[2];
  return kCatalogue[1];
}

ordered download_status(const llm::LlmState& state) {
  return ordered{{"active", state.download.running.load()},
                 {"received", state.download.received.load()},
                 {"total", state.download.total.load()},
                 {"verifying", state.download.verifying.load()}};
}

/** The refusal of a worker request: the chosen model is missing, or there is no runtime to run it. */
Error no_worker() {
  const fs::path model = ai_model_data_dir() / chosen().relative_path;
  if (!is_regular(model)) return fail("The transform model is not installed at " + model.string() + ".");
  return fail("Unable to start the transform worker: this build has no language-model runtime.");
}

}  // namespace

void register_llm_commands(commands::CommandTable& table, llm::LlmState& llm_state) {
  table.add("llm_models", Mode::Sync, [&llm_state](CommandContext&) -> Result<Reply> {
    const fs::path root = ai_model_data_dir();
    ordered rows = ordered::array();
    for (const auto& row : kCatalogue) {
      rows.push_back(ordered{{"id", row.id},
                             {"label", row.label},
                             {"detail", row.detail},
                             {"parameters", row.parameters},
                             {"bytes", row.bytes},
                             {"estimatedRamBytes", row.estimated_ram},
                             {"license", "Apache-2.0"},
                             {"installed", is_regular(root / row.relative_path)}});
    }
    return Reply(ordered{{"selected", chosen().id}, {"models", rows}, {"downloadStatus", download_status(llm_state)}});
  });
  table.add("llm_status", Mode::Sync, [](CommandContext&) -> Result<Reply> {
    return Reply(json(is_regular(ai_model_data_dir() / chosen().relative_path) ? "ready" : "needs-download"));
  });
  table.add("llm_model_id", Mode::Sync, [](CommandContext&) -> Result<Reply> {
    std::string name = fs::path(chosen().relative_path).filename().string();
    if (name.size() > 5 && name.ends_with(".gguf")) name.resize(name.size() - 5);
    return Reply(json(name));
  });
  table.add("llm_model_bytes", Mode::Sync,
            [](CommandContext&) -> Result<Reply> { return Reply(json(chosen().bytes)); });
  table.add("llm_select_model", Mode::Sync, [&llm_state](CommandContext& c) -> Result<Reply> {
    auto id = commands::arg<std::string>(c, "id");
    if (!id.ok()) return id.error();
    if (llm_state.download.running.load())
      return fail("Wait for the current model download to finish or cancel it first.");
    llm::shutdown(llm_state);
    const bool known = std::any_of(std::begin(kCatalogue), std::end(kCatalogue),
                                   [&](const CatalogueRow& row) { return *id == row.id; });
    if (!known) return fail("Unknown transform model: " + *id);
    const fs::path root = ai_model_data_dir();
    std::error_code error;
    fs::create_directories(root, error);
    if (error) return fail("Unable to create model directory: " + error.message());
    std::ofstream out(root / ".llm-selection", std::ios::binary | std::ios::trunc);
    out << *id;
    if (!out) return fail("Unable to save transform model choice: " + std::string(std::strerror(errno)));
    return commands::null_reply();
  });
  table.add("llm_download_model", Mode::Sync, [](CommandContext&) { return commands::null_reply(); });
  table.add("llm_download_status", Mode::Sync,
            [&llm_state](CommandContext&) -> Result<Reply> { return Reply(download_status(llm_state)); });
  table.add("llm_cancel_download", Mode::Sync, [&llm_state](CommandContext&) {
    llm_state.download.cancel_requested.exchange(true);
    return commands::null_reply();
  });
  table.add("llm_warm", Mode::Sync, [](CommandContext&) -> Result<Reply> { return no_worker(); });
  table.add("llm_transform", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    for (const char* key : {"id", "system", "user"}) {
      if (auto value = commands::arg<std::string>(c, key); !value.ok()) return value.error();
    }
    if (auto tokens = commands::arg<std::uint32_t>(c, "maxOutputTokens"); !tokens.ok()) return tokens.error();
    return no_worker();
  });
  table.add("llm_cancel", Mode::Sync, [&llm_state](CommandContext& c) -> Result<Reply> {
    auto id = commands::arg<std::string>(c, "id");
    if (!id.ok()) return id.error();
    auto sent = llm::send(llm_state, json{{"cmd", "cancel"}, {"id", *id}}.dump());
    if (!sent.ok()) return sent.error();
    return commands::null_reply();
  });
}

}  // namespace vondo::ai
