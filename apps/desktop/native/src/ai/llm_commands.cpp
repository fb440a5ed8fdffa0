// The transform-model commands: the catalogue, the choice in `.llm-selection`, the download of the chosen
// model on a thread of its own, its verification, and the requests to the worker.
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
#include "shell/runtime.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Publishes the transform-model commands over a fixed catalogue of three models. Commands that
// need the current model read `.llm-selection` again through `chosen()`, so a saved choice applies
// from the next call without being held in memory. The download thread and the command handlers
// share `LlmState`: its atomics carry progress, cancellation and the one-download-at-a-time flag,
// while `release` supplies the pinned address and hash. Downloading puts the file at the row's
// path, and warming hands that path to the worker. Replies to long operations come back at once;
// their progress and results travel as window events.
struct CatalogueRow {
  const char* id;
  const char* label;
  const char* detail;
  const char* parameters;
  const char* relative_path;
  std::uint64_t bytes;
  std::uint64_t estimated_ram;
};

// The order matters: `chosen()` picks rows by position, 0 for "lite", 1 for the default and 2 for
// "quality", so moving or inserting a row means changing it too. The array is static, which lets
// references and pointers to its rows outlive the call that obtained them.
constexpr CatalogueRow kCatalogue[] = {
    {"lite", "Lite", "Fastest and lightest; best for short rewrites", "Qwen 2.5 0.5B · Q4_K_M",
     "llm/qwen2.5-0.5b-instruct-q4_k_m.gguf", 491400032, 1100000000},
    {"balanced", "Balanced", "Recommended balance of quality, memory, and speed", "Qwen 2.5 1.5B · Q4_K_M",
     "llm/qwen2.5-1.5b-instruct-q4_k_m.gguf", 1117320736, 2100000000},
    {"quality", "High fidelity", "Higher-precision weights; uses more memory and disk", "Qwen 2.5 1.5B · Q8_0",
     "llm/qwen2.5-1.5b-instruct-q8_0.gguf", 1894532128, 3000000000},
};

// `stat` follows symbolic links, so a link to a model file counts as installed; a missing path, a
// dangling link or a directory does not.
bool is_regular(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/** The chosen row: `.llm-selection` trimmed; anything but "lite" or "quality" is the default. */
const CatalogueRow& chosen() {
  // A missing or unreadable file becomes an empty id and falls through to the balanced row, so a
  // fresh installation needs no setup.
  const std::string id = trim_space(paths::read_text_file(ai_model_data_dir() / ".llm-selection").value_or(""));
  if (id == "lite") return kCatalogue[0];
  if (id == "quality") return kCatalogue[2];
  return kCatalogue[1];
}

/** The chosen row's source in the release list, or nullopt when the release does not name it. */
std::optional<TransformModelSource> source_of(const ModelRelease& release, const CatalogueRow& row) {
  // Matches on the id alone. A source that is found may still lack a hash, which is why callers
  // test `sha256` as well before they offer or start a download.
  for (const auto& source : release.transform_models) {
    if (source.id == row.id) return source;
  }
  return std::nullopt;
}

// Zero stands for both an empty file and one that cannot be examined, so a caller can take a
// maximum without handling errors.
std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Combines the shared counters with what is on disk for `row`. Taking the larger received value
// lets a partial file show before the first report: with 200000000 bytes in the `.part` file and a
// counter of 0, it gives 200000000. The total never falls below the catalogue size, so a stored 0
// for "lite" still gives 491400032.
ordered download_status(const llm::LlmState& state, const CatalogueRow& row) {
  const fs::path target = ai_model_data_dir() / row.relative_path;
  const fs::path part = target.parent_path() / (target.filename().string() + ".part");
  return ordered{{"active", state.download.running.load()},
                 {"received", std::max(file_size_or_zero(part), state.download.received.load())},
                 {"total", std::max(state.download.total.load(), row.bytes)},
                 {"verifying", state.download.verifying.load()}};
}

/** The download thread: fetches the chosen row into place and reports through `emit`. */
void download_model(llm::LlmState& state, const WindowEvents& emit, const fs::path& root, const CatalogueRow& row,
                    std::optional<TransformModelSource> source) {
  auto progress = [&](const ordered& payload) { emit("llm-model://progress", payload); };
  // Starts as the failure for a model without a pinned source. When the condition below does not
  // hold, this message reaches the final error event unchanged, so nothing is fetched without a
  // hash to compare against.
  Result<download::Outcome> outcome =
      fail("The " + std::string(row.label) + " model has no pinned download in this build, so it cannot be fetched.");
  if (source && source->sha256) {
    outcome = download::fetch_to_file(
        source->url, root / row.relative_path, *source->sha256, row.bytes,
        [&](const download::Progress& report) {
          // A verifying report changes only the flag and the phase, then returns, leaving the last
          // byte counts in place for status polls.
          if (report.verifying) {
            state.download.verifying.store(true);
            progress(ordered{{"phase", "verifying"}});
            return;
          }
          state.download.received.store(report.received);
          state.download.total.store(report.total);
          progress(ordered{{"phase", "progress"}, {"received", report.received}, {"total", report.total}});
        },
        &state.download.cancel_requested);
  }
  // Both flags are cleared before the closing event goes out. A listener that reacts to "done",
  // "cancelled" or "error" by selecting a model or starting another download would otherwise still
  // find this one running.
  state.download.running.store(false);
  state.download.verifying.store(false);
  if (!outcome.ok()) {
    progress(ordered{{"phase", "error"}, {"message", outcome.message()}});
  } else {
    // Cancellation is a successful outcome with its own phase, so the front end is not shown an
    // error for it.
    progress(ordered{{"phase", *outcome == download::Outcome::Done ? "done" : "cancelled"}});
  }
}

}  // namespace

// The handlers keep references to `llm_state` and `release`, so both must outlive the table;
// `events` is copied into the sink factory.
void register_llm_commands(commands::CommandTable& table, llm::LlmState& llm_state, const ModelRelease& release,
                           const WindowEvents& events) {
  // The sink of the calling application's windows unless the registration gave one.
  auto sink_for = [events](CommandContext& c) -> WindowEvents {
    if (events) return events;
    // Captures the application and not `c`, because the download thread and the worker's callback
    // use the sink after the command has returned. The application must therefore outlive those
    // uses.
    return [&app = c.app](const std::string& event, const ordered& payload) { app.emit_ordered(event, payload); };
  };
  table.add("llm_models", Mode::Sync, [&llm_state, &release](CommandContext&) -> Result<Reply> {
    const fs::path root = ai_model_data_dir();
    const CatalogueRow& selected = chosen();
    ordered rows = ordered::array();
    for (const auto& row : kCatalogue) {
      // Looked up per row, so that a release naming only some models still lists all three, with
      // the others marked as not downloadable.
      const auto source = source_of(release, row);
      rows.push_back(ordered{{"id", row.id},
                             {"label", row.label},
                             {"detail", row.detail},
                             {"parameters", row.parameters},
                             {"bytes", row.bytes},
                             {"estimatedRamBytes", row.estimated_ram},
                             {"license", "Apache-2.0"},
                             {"installed", is_regular(root / row.relative_path)},
                             // Whether the release list pins this model, so that it can be downloaded.
                             {"downloadable", source && source->sha256.has_value()}});
    }
    // The status describes the selected row only, as there is a single set of download counters
    // for the whole catalogue.
    return Reply(
        ordered{{"selected", selected.id}, {"models", rows}, {"downloadStatus", download_status(llm_state, selected)}});
  });
  // Presence of a regular file decides the answer; its contents are not read here.
  table.add("llm_status", Mode::Sync, [](CommandContext&) -> Result<Reply> {
    return Reply(json(is_regular(ai_model_data_dir() / chosen().relative_path) ? "ready" : "needs-download"));
  });
  table.add("llm_model_id", Mode::Sync, [](CommandContext&) -> Result<Reply> {
    std::string name = fs::path(chosen().relative_path).filename().string();
    // Drops the five characters of ".gguf": "qwen2.5-0.5b-instruct-q4_k_m.gguf" becomes
    // "qwen2.5-0.5b-instruct-q4_k_m". The length test keeps a bare ".gguf" from turning into an
    // empty id.
    if (name.size() > 5 && name.ends_with(".gguf")) name.resize(name.size() - 5);
    return Reply(json(name));
  });
  table.add("llm_model_bytes", Mode::Sync,
            [](CommandContext&) -> Result<Reply> { return Reply(json(chosen().bytes)); });
  table.add("llm_select_model", Mode::Sync, [&llm_state](CommandContext& c) -> Result<Reply> {
    auto id = commands::arg<std::string>(c, "id");
    if (!id.ok()) return id.error();
    // The counters belong to the row being fetched, while status calls pair them with the chosen
    // row. Switching midway would report one model's bytes against another's size and partial
    // file.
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
    // Truncation matters when a shorter id replaces a longer one: "lite" written over "balanced"
    // without it would leave "litenced", which `chosen()` would read as the default.
    std::ofstream out(root / ".llm-selection", std::ios::binary | std::ios::trunc);
    out << *id;
    if (!out) return fail("Unable to save transform model choice: " + std::string(std::strerror(errno)));
    return commands::null_reply();
  });
  table.add("llm_verify_model", Mode::Async, [&release](CommandContext&) -> Result<Reply> {
    const CatalogueRow& row = chosen();
    const auto source = source_of(release, row);
    const std::string expected = source && source->sha256 ? *source->sha256 : std::string();
    // Checking a model means reading a file of up to about 1.9 GB, so it runs on the blocking
    // pool.
    auto check = shell::on_blocking_pool(
        [&]() -> Result<ordered> {
          return check_one(ai_model_data_dir(), row.relative_path, expected, row.relative_path).to_json();
        },
        "The verification task could not be run: ");
    if (!check.ok()) return check.error();
    return Reply(std::move(*check));
  });

  table.add("llm_download_model", Mode::Sync, [&llm_state, &release, sink_for](CommandContext& c) -> Result<Reply> {
    const fs::path root = ai_model_data_dir();
    // The exchange tests and claims the flag in one step, so of two simultaneous calls only one
    // goes on. The other gets the same null reply and learns the progress from events or
    // `llm_download_status`.
    if (llm_state.download.running.exchange(true)) return commands::null_reply();
    // Clears a cancel left by an earlier run, or pressed while nothing was running; it would
    // otherwise stop this download too.
    llm_state.download.cancel_requested.store(false);
    const CatalogueRow& row = chosen();
    // The counters are reset before the thread is posted, so a poll that arrives ahead of the
    // first report does not see the previous run's figures.
    llm_state.download.received.store(0);
    llm_state.download.total.store(row.bytes);
    llm_state.download.verifying.store(false);
    // The download is the state's own: a quit cancels it and waits for it to end.
    auto started = llm_state.downloads.post(
        [&llm_state, emit = sink_for(c), root, row = &row, source = source_of(release, row)] {
          download_model(llm_state, emit, root, *row, source);
        },
        [&llm_state] { llm_state.download.cancel_requested.store(true); });
    if (!started.ok()) {
      // Without this, a failed start would leave the flag set, and later downloads and selections
      // would be refused or ignored.
      llm_state.download.running.store(false);
      return fail("Unable to start the model download: " + started.message());
    }
    return commands::null_reply();
  });
  table.add("llm_download_status", Mode::Sync,
            [&llm_state](CommandContext&) -> Result<Reply> { return Reply(download_status(llm_state, chosen())); });
  // Only raises the flag and returns. The download ends later on its own thread, which clears
  // `running` and sends the "cancelled" phase.
  table.add("llm_cancel_download", Mode::Sync, [&llm_state](CommandContext&) {
    llm_state.download.cancel_requested.store(true);
    return commands::null_reply();
  });

  table.add("llm_warm", Mode::Sync, [&llm_state, sink_for](CommandContext& c) -> Result<Reply> {
    auto sink = sink_for(c);
    auto warmed = llm::warm(llm_state, ai_model_data_dir() / chosen().relative_path,
                            [sink](const ordered& event) { sink("llm://event", event); });
    if (!warmed.ok()) return warmed.error();
    return commands::null_reply();
  });
  // Arguments are read before the model is warmed, so a malformed request costs no model start.
  // Warming comes before sending, so the caller need not call `llm_warm` first.
  table.add("llm_transform", Mode::Sync, [&llm_state, sink_for](CommandContext& c) -> Result<Reply> {
    llm::Generate request;
    // Each name is paired with the field it fills; the first missing or mistyped argument ends the
    // command with its own error.
    for (auto [key, field] : {std::pair{"id", &request.id}, {"system", &request.system}, {"user", &request.user}}) {
      auto value = commands::arg<std::string>(c, key);
      if (!value.ok()) return value.error();
      *field = std::move(*value);
    }
    auto tokens = commands::arg<std::uint64_t>(c, "maxOutputTokens");
    if (!tokens.ok()) return tokens.error();
    request.max_output_tokens = *tokens;
    auto sink = sink_for(c);
    auto warmed = llm::warm(llm_state, ai_model_data_dir() / chosen().relative_path,
                            [sink](const ordered& event) { sink("llm://event", event); });
    if (!warmed.ok()) return warmed.error();
    auto sent = llm::send(llm_state, request);
    if (!sent.ok()) return sent.error();
    return commands::null_reply();
  });
  table.add("llm_cancel", Mode::Sync, [&llm_state](CommandContext& c) -> Result<Reply> {
    auto id = commands::arg<std::string>(c, "id");
    if (!id.ok()) return id.error();
    // Sent without warming, as there is no point in starting a model just to cancel a request.
    auto sent = llm::send(llm_state, llm::Cancel{*id});
    if (!sent.ok()) return sent.error();
    return commands::null_reply();
  });
}

}  // namespace vondo::ai
