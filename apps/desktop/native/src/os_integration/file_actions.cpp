#include "os_integration/file_actions.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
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

/** A file the opener would hand to a program that runs it, rather than to a viewer. */
struct Examined {
  std::optional<fs::path> resolved;
  bool runs_code = false;
};

/**
 * Resolves on the blocking pool, starts the opener on the event-loop thread and waits for its answer.
 * A program or a launcher opens only when `confirmed`; otherwise the answer is kNeedsConfirmation.
 */
nlohmann::json launch_file_off_ui(const std::string& path, bool reveal, bool confirmed, const Opener& opener) {
  auto examined = shell::on_blocking_pool([path, reveal]() -> Result<Examined> {
    Examined found{resolve_regular_file(path)};
    found.runs_code = !reveal && found.resolved && runs_code_when_opened(*found.resolved);
    return found;
  });
  if (!examined.ok() || !examined->resolved) return false;
  if (examined->runs_code && !confirmed) return kNeedsConfirmation;
  const fs::path& resolved = *examined->resolved;
  auto started = std::make_shared<std::promise<bool>>();
  auto answer = started->get_future();
  shell::post_to_main([started, target = resolved, reveal, opener] {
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

bool runs_code_when_opened(const fs::path& resolved) {
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) return true;  // nothing known: ask
  if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  std::string name = resolved.filename().string();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.ends_with(".desktop") || name.ends_with(".appimage")) return true;
  // By the first bytes: a script, an ELF program, an AppImage (its magic at offset 8), a desktop entry.
  std::ifstream in(resolved, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  const std::string_view first(head);
  return first.starts_with("#!") ||
         first.starts_with(
             "\x7f"
             "ELF") ||
         first.starts_with("[Desktop Entry]") ||
         (first.size() >= 11 && first.substr(8, 2) == "AI" && (first[10] == 1 || first[10] == 2));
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
      bool confirmed = false;
      if (!reveal) {
        auto given = commands::optional_arg<bool>(c, "confirmed");
        if (!given.ok()) return given.error();
        confirmed = given->value_or(false);
        // The user answers the question in the main window; no other page speaks for them.
        if (confirmed && c.window() != "main") return fail("Only the main window opens a program or a launcher");
      }
      return Reply(launch_file_off_ui(*path, reveal, confirmed, opener));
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
