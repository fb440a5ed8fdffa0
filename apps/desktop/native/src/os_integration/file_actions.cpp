#include "os_integration/file_actions.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <future>
#include <memory>

#include "commands.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_loop.hpp"
#include "shell/runtime.hpp"

namespace vondo::os_integration {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;
namespace fs = std::filesystem;

/** Resolves on the blocking pool, starts the opener on the event-loop thread and waits for its answer. */
bool launch_file_off_ui(const std::string& path, bool reveal, const Opener& opener) {
  auto resolved =
      shell::on_blocking_pool([path]() -> Result<std::optional<fs::path>> { return resolve_regular_file(path); });
  if (!resolved.ok() || !resolved.value()) return false;
  auto started = std::make_shared<std::promise<bool>>();
  auto answer = started->get_future();
  shell::post_to_main([started, target = **resolved, reveal, opener] {
    started->set_value(launch_regular_file(target, reveal, opener));
  });
  // A job the loop dropped (the process is ending) breaks the promise: that counts as false.
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace

std::optional<fs::path> resolve_regular_file(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(fs::path(path), error);
  if (error) return std::nullopt;
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return resolved;
}

bool launch_regular_file(const fs::path& resolved, bool reveal, const Opener& opener) {
  fs::path target = resolved;
  if (reveal && resolved.has_parent_path()) target = resolved.parent_path();
  const std::string target_text = target.string();
  const char* argv[] = {opener.program.c_str(), target_text.c_str(), nullptr};
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate child that it
  // waits for, so the opener belongs to init from then on and no zombie is left behind.
  shell::GErrorSlot error;
  return g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       error.out()) != FALSE;
}

std::optional<std::string> path_extension(const std::string& path) {
  std::string_view text = path;
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const auto slash = text.rfind('/');
  std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(last.substr(dot + 1));
}

nlohmann::ordered_json inspect_file(const std::string& path) {
  nlohmann::ordered_json reply;
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  reply["exists"] = exists;
  reply["bytes"] = exists ? nlohmann::ordered_json(static_cast<std::uint64_t>(info.st_size)) : nullptr;
  reply["isFile"] = exists && S_ISREG(info.st_mode);
  const auto extension = path_extension(path);
  reply["extension"] = extension ? nlohmann::ordered_json(*extension) : nullptr;
  return reply;
}

void register_file_action_commands(commands::CommandTable& table, const Opener& opener) {
  auto launcher = [opener](bool reveal) {
    return [opener, reveal](CommandContext& c) -> Result<Reply> {
      auto path = commands::arg<std::string>(c, "path");
      if (!path.ok()) return path.error();
      return Reply(nlohmann::json(launch_file_off_ui(*path, reveal, opener)));
    };
  };
  table.add("preview_file", Mode::Async, launcher(false));
  table.add("quick_look_file", Mode::Async, launcher(false));
  table.add("reveal_file", Mode::Async, launcher(true));
  table.add("inspect_file", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto path = commands::arg<std::string>(c, "path");
    if (!path.ok()) return path.error();
    auto inspected =
        shell::on_blocking_pool([path = *path]() -> Result<nlohmann::ordered_json> { return inspect_file(path); });
    if (inspected.ok()) return Reply(std::move(*inspected));
    // The task itself failed: the file counts as absent; the extension still comes from the text.
    nlohmann::ordered_json absent = inspect_file("");
    const auto extension = path_extension(*path);
    absent["extension"] = extension ? nlohmann::ordered_json(*extension) : nullptr;
    return Reply(std::move(absent));
  });
}

}  // namespace vondo::os_integration
