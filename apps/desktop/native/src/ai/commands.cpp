// The local-AI commands: the model store, the probes, the fixed replies of this platform, and the
// transform-model commands (llm_commands.cpp).
#include "commands.hpp"

#include "ai.hpp"
#include "shell/runtime.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Progress payloads of a running download go out under this event name; each one carries the path
// the caller asked for, so one name serves several downloads.
constexpr const char* kProgressEvent = "ai-model://progress";

Result<Reply> reply(ordered value) { return Reply(std::move(value)); }
// A failed status passes its error on; success has no value to hand over, so the command answers
// with the null reply.
Result<Reply> reply_status(const Status& status) {
  if (!status.ok()) return status.error();
  return commands::null_reply();
}

/** One element of `files`: {relativePath, sha256} (other keys ignored) or [relativePath, sha256]. */
std::optional<std::pair<std::string, std::string>> expected_file(const json& element) {
  if (element.is_object()) {
    const auto path = element.find("relativePath");
    const auto digest = element.find("sha256");
    // The comparisons with `end()` come first because the type tests dereference both iterators. A
    // missing key or a value that is not a string makes the element unusable.
    if (path == element.end() || digest == element.end() || !path->is_string() || !digest->is_string()) {
      return std::nullopt;
    }
    return std::make_pair(path->get<std::string>(), digest->get<std::string>());
  }
  // The array form needs exactly two strings: `["a", "b"]` gives a pair, while `["a"]` and `["a",
  // "b", "c"]` both fall through to nullopt.
  if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
    return std::make_pair(element[0].get<std::string>(), element[1].get<std::string>());
  }
  return std::nullopt;
}

// The whole list is converted before any job is queued, so one malformed element rejects the
// request before a single file is checked.
Result<Reply> verify(CommandContext& c) {
  auto files = commands::arg<std::vector<json>>(c, "files");
  if (!files.ok()) return files.error();
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& element : *files) {
    auto file = expected_file(element);
    if (!file) return commands::invalid_arg(c, "files", "expected {relativePath, sha256} for each file");
    expected.push_back(std::move(*file));
  }
  // The job holds its own copy of the list and so does not depend on this function's locals.
  return shell::on_blocking_pool(
      [expected]() -> Result<Reply> {
        auto checks = verify_ai_models(expected);
        if (!checks.ok()) return checks.error();
        // Starting from an explicit array makes an empty result `[]`; a default-constructed value
        // would stay null if nothing were pushed.
        ordered list = ordered::array();
        for (const auto& check : *checks) list.push_back(check.to_json());
        return Reply(std::move(list));
      },
      "The verification task could not be run: ");
}

// The arguments are only read here, in a fixed order, so the first bad one decides the error.
// Whether path, url and digest belong to the release is decided in `download_ai_model_file`,
// inside the job.
Result<Reply> download(CommandContext& c, const ModelRelease& release) {
  auto relative = commands::arg<std::string>(c, "relativePath");
  if (!relative.ok()) return relative.error();
  auto url = commands::arg<std::string>(c, "url");
  if (!url.ok()) return url.error();
  auto sha256 = commands::arg<std::string>(c, "sha256");
  if (!sha256.ok()) return sha256.error();
  // The job takes the application's address instead of the context, and copies of the three
  // strings. The application and `release` are not copied, so both must outlive the job.
  shell::Application* app = &c.app;
  return shell::on_blocking_pool(
      [app, &release, path = *relative, url = *url, sha256 = *sha256]() -> Result<Reply> {
        auto emit = [app](const ordered& payload) { app->emit_ordered(kProgressEvent, payload); };
        return reply_status(download_ai_model_file(release, path, url, sha256, emit));
      },
      "The download task could not be run: ");
}

}  // namespace

// The handlers stored in `table` keep references to `llm_state` and `release`, so both must live
// as long as the table can be called. The handlers added here as `Mode::Async` do their work
// through `on_blocking_pool`; the `Mode::Sync` ones do it in the handler itself.
void register_commands(commands::CommandTable& table, llm::LlmState& llm_state, const ModelRelease& release) {
  // With whether this build can download the release at all: the first-run step, the AI page and the
  // General page's setup list all read it here.
  table.add("ai_model_install_status", Mode::Sync, [&release](CommandContext&) {
    ordered status = ai_model_install_status();
    // This field depends on the release list alone: it is true when the list has files and each
    // has a digest, whatever is installed.
    status["downloadable"] = release_downloadable(release);
    return reply(status);
  });
  table.add("ai_model_info", Mode::Sync, [](CommandContext&) { return reply(ai_model_info()); });
  table.add("ai_model_disk_usage", Mode::Sync, [](CommandContext&) { return reply(ai_model_disk_usage()); });
  table.add("ai_model_rollback_status", Mode::Sync, [](CommandContext&) { return reply(ai_model_rollback_status()); });
  table.add("verify_ai_models", Mode::Async, verify);
  table.add("download_ai_model_file", Mode::Async, [&release](CommandContext& c) { return download(c, release); });
  // The text arrives inside the call, with no download and no digest; `write_ai_model_file`
  // accepts only paths the release names as manifests.
  table.add("write_ai_model_file", Mode::Sync, [&release](CommandContext& c) -> Result<Reply> {
    auto relative = commands::arg<std::string>(c, "relativePath");
    if (!relative.ok()) return relative.error();
    auto contents = commands::arg<std::string>(c, "contents");
    if (!contents.ok()) return contents.error();
    return reply_status(write_ai_model_file(release, *relative, *contents));
  });
  // The reply is a boolean: true when the group was moved to the rollback area, false when there
  // was nothing installed to move. For `llm` the worker is stopped in both cases.
  table.add("backup_ai_model_group", Mode::Sync, [&llm_state](CommandContext& c) -> Result<Reply> {
    auto group = commands::arg<std::string>(c, "group");
    if (!group.ok()) return group.error();
    auto moved = backup_ai_model_group(llm_state, *group);
    if (!moved.ok()) return moved.error();
    return Reply(json(*moved));
  });
  // Success answers null. A group without a kept copy is an error here, unlike a back-up with
  // nothing to move.
  table.add("rollback_ai_model_group", Mode::Sync, [&llm_state](CommandContext& c) -> Result<Reply> {
    auto group = commands::arg<std::string>(c, "group");
    if (!group.ok()) return group.error();
    return reply_status(rollback_ai_model_group(llm_state, *group));
  });
  // Deleting a group that is not installed also succeeds, so a repeated call is harmless.
  table.add("delete_ai_model_group", Mode::Sync, [&llm_state](CommandContext& c) -> Result<Reply> {
    auto group = commands::arg<std::string>(c, "group");
    if (!group.ok()) return group.error();
    return reply_status(delete_ai_model_group(llm_state, *group));
  });

  table.add("ai_power_state", Mode::Sync, [](CommandContext&) { return reply(read_power_state().to_json()); });
  table.add("ai_thermal_state", Mode::Sync, [](CommandContext&) -> Result<Reply> { return Reply(json("unknown")); });
  table.add("llm_hardware_profile", Mode::Async, [](CommandContext&) -> Result<Reply> {
    auto profile = shell::on_blocking_pool([]() -> Result<ordered> { return llm_hardware_profile("/proc", run_lspci); },
                                           "hardware probe failed: ");
    // A failed probe does not reach the caller as an error: the fallback profile takes its place,
    // so the caller gets a profile either way.
    return reply(profile.ok() ? *profile : fallback_hardware_profile());
  });
  // Both arguments are still read before the fixed refusal, so a malformed call gets its argument
  // error and a well-formed one gets the text below.
  table.add("translate_text", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    if (auto text = commands::arg<std::string>(c, "text"); !text.ok()) return text.error();
    if (auto target = commands::arg<std::string>(c, "targetLanguage"); !target.ok()) return target.error();
    return fail("Desktop builds do not ship a translation runtime.");
  });
  // The arguments are checked in the order id, system, user, maxOutputTokens, and only a call that
  // passes them all reaches the platform message.
  table.add("apple_intelligence_transform", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    for (const char* key : {"id", "system", "user"}) {
      if (auto value = commands::arg<std::string>(c, key); !value.ok()) return value.error();
    }
    if (auto tokens = commands::arg<std::uint32_t>(c, "maxOutputTokens"); !tokens.ok()) return tokens.error();
    return fail("Apple Intelligence is only available on macOS.");
  });
  table.add("apple_intelligence_classify", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    if (auto text = commands::arg<std::string>(c, "text"); !text.ok()) return text.error();
    return shell::on_blocking_pool(
        []() -> Result<Reply> { return fail("Apple Intelligence is unsupported on this platform."); },
        "Classification task failed: ");
  });
  register_llm_commands(table, llm_state, release);
}

}  // namespace vondo::ai
