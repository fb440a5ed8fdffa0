/*
 * Switches start at login on or off and reports the state in force, choosing between a desktop
 * entry on disk and the portal at each call. Outside a sandbox a change is followed by a fresh
 * look at the disk, so a failed write shows up as the old answer. In a sandbox the portal's last
 * answer is held in a guarded optional that both commands capture by reference, so it must outlive
 * the command table.
 */
#include "os_integration/autostart.hpp"

#include <glib.h>

#include <fstream>
#include <system_error>

#include "commands.hpp"
#include "environment.hpp"
#include "linux_portal.hpp"
#include "shell/runtime.hpp"

namespace vondo::os_integration {
namespace {

namespace fs = std::filesystem;

/** One argument of an Exec line: double-quoted with the reserved characters escaped, then the value escape. */
std::string exec_argument(const std::string& program) {
  // Two passes, because a reader undoes two layers: first the string escape of the value, then the
  // quoting of Exec. For example a$b becomes "a\$b" in the first pass and "a\\$b" in the second.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      // A single percent sign would be read as the start of a field code.
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

std::string executable_text(const std::string& raw) {
  // File names are plain bytes on Linux. GLib replaces invalid sequences with U+FFFD in a new
  // buffer, which is freed once copied.
  gchar* valid = g_utf8_make_valid(raw.c_str(), static_cast<gssize>(raw.size()));
  std::string text = valid;
  g_free(valid);
  return text;
}

}  // namespace

std::optional<fs::path> autostart_entry_path(const environment::Environment& env) {
  if (auto config = env.text("XDG_CONFIG_HOME"); config && !config->empty() && (*config)[0] == '/') {
    return fs::path(*config) / "autostart" / "vondo.desktop";
  }
  if (auto home = env.text("HOME"); home && !home->empty()) {
    return fs::path(*home) / ".config" / "autostart" / "vondo.desktop";
  }
  return std::nullopt;
}

Result<std::string> autostart_program(const environment::Environment& env) {
  // APPIMAGE comes first because inside an AppImage /proc/self/exe points into a temporary mount
  // that is gone after the program ends.
  if (auto appimage = env.get("APPIMAGE")) return executable_text(*appimage);
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return executable_text(self.string());
}

Result<std::string> autostart_entry_text(const std::string& program) {
  for (unsigned char c : program) {
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up pass; as negative values they
    // would fall below 0x20. A line break let through would end the Exec line and begin a key of
    // its own.
    if (c < 0x20 || c == 0x7f) return fail("the program path holds a control character");
  }
  return "[Desktop Entry]\nType=Application\nName=Vondo\nExec=" + exec_argument(program) +
         "\nX-GNOME-Autostart-enabled=true\n";
}

Status write_autostart_entry(const fs::path& entry, const std::string& program) {
  auto text = autostart_entry_text(program);
  if (!text.ok()) return text.error();
  std::error_code error;
  fs::create_directories(entry.parent_path(), error);
  if (error) return fail(error.message());
  // The text goes to a neighbour file first and is renamed over the entry, so a reader finds the
  // old entry or the new one, never half of one. The inner block closes the stream before the
  // rename.
  const fs::path partial = entry.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *text;
    if (!out.flush()) return fail("cannot write " + partial.string());
  }
  fs::rename(partial, entry, error);
  if (error) {
    fs::remove(partial, error);
    return fail("cannot place " + entry.string());
  }
  return ok_status();
}

Status remove_autostart_entry(const fs::path& entry) {
  std::error_code error;
  // Removing a file that is not there sets no error, so switching off twice succeeds.
  fs::remove(entry, error);
  if (error) return fail(error.message());
  return ok_status();
}

Result<bool> autostart_entry_present(const fs::path& entry) {
  std::error_code error;
  const bool there = fs::exists(entry, error);
  if (error) return fail(error.message());
  return there;
}

namespace {

/** The entry writer's answer; false when it cannot be found out. */
bool entry_answer(const environment::Environment& env) {
  auto entry = autostart_entry_path(env);
  if (!entry) return false;
  auto there = autostart_entry_present(*entry);
  return there.ok() && *there;
}

}  // namespace

bool get_autostart(const environment::Environment& env, Guarded<std::optional<bool>>& portal_autostart) {
  if (environment::is_sandboxed(env)) {
    auto stored = portal_autostart.lock();
    // The stars unwrap the lock result, the guard and the optional in turn. With no lock or no
    // stored answer the entry on disk decides.
    if (stored.ok() && **stored) return ***stored;
  }
  return entry_answer(env);
}

bool set_autostart(const environment::Environment& env, Guarded<std::optional<bool>>& portal_autostart, bool enabled) {
  if (!environment::is_sandboxed(env)) {
    // A change that fails leaves whatever the disk holds: that is the answer either way.
    if (auto entry = autostart_entry_path(env)) {
      if (enabled) {
        // Both results are dropped on purpose, since the answer below is read back from the disk.
        if (auto program = autostart_program(env); program.ok()) (void)write_autostart_entry(*entry, *program);
      } else {
        (void)remove_autostart_entry(*entry);
      }
    }
    return entry_answer(env);
  }
  // The portal starts what it is given: the running executable itself.
  std::optional<bool> granted;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) granted = linux_portal::request_autostart(enabled, executable_text(self.string()));
  // Without an answer from the portal nothing has changed, so the earlier state is reported: a
  // stored true stays true even when false was asked for.
  if (!granted) return get_autostart(env, portal_autostart);
  // If the lock fails the answer is still returned, only not remembered for later calls.
  if (auto stored = portal_autostart.lock(); stored.ok()) **stored = granted;
  return *granted;
}

void register_autostart_commands(commands::CommandTable& table, Guarded<std::optional<bool>>& portal_autostart) {
  table.add(
      "get_autostart", commands::Mode::Sync, [&portal_autostart](commands::CommandContext&) -> Result<commands::Reply> {
        return commands::Reply(nlohmann::json(get_autostart(environment::ProcessEnvironment{}, portal_autostart)));
      });
  table.add("set_autostart", commands::Mode::Async,
            [&portal_autostart](commands::CommandContext& c) -> Result<commands::Reply> {
              auto enabled = commands::arg<bool>(c, "enabled");
              if (!enabled.ok()) return enabled.error();
              const bool on = *enabled;
              // The portal may keep the call waiting, so the work leaves this thread. A pool run
              // that fails is answered as false, not as an error.
              auto answer = shell::on_blocking_pool([&portal_autostart, on]() -> Result<bool> {
                return set_autostart(environment::ProcessEnvironment{}, portal_autostart, on);
              });
              return commands::Reply(nlohmann::json(answer.ok() && *answer));
            });
}

}  // namespace vondo::os_integration
