#include "platform.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "commands.hpp"
#include "paths.hpp"
#include "process_guard.hpp"
#include "shell/runtime.hpp"

namespace vondo::platform {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;

constexpr const char* kRevealAction = "com.vondo.desktop.reveal-sensitive";

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<Reply> fixed(json value) { return Reply(std::move(value)); }

}  // namespace

std::optional<std::string> polkit_subject(const std::string& proc_root, pid_t pid) {
  const std::string base = proc_root + "/" + std::to_string(pid);
  auto stat = paths::read_text_file(base + "/stat");
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  std::string start_time;
  for (int i = 1; i <= 20 && fields >> field; ++i) {
    if (i == 20) start_time = field;
  }
  if (start_time.empty()) return std::nullopt;
  auto status = paths::read_text_file(base + "/status");
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    std::string uid;
    if (!(ids >> uid)) return std::nullopt;
    return std::to_string(pid) + "," + start_time + "," + uid;
  }
  return std::nullopt;
}

std::optional<std::string> pkcheck_program(bool test_build) {
  // In a test build the check's program can be pointed elsewhere (tests use a script that exits 0 or 1);
  // the program ignores the variable, or anything that can set it could answer the check. Either is run
  // directly with a fixed argument list, never through a shell.
  const char* configured = test_build ? std::getenv("VONDO_PKCHECK") : nullptr;
  if (configured && configured[0] == '/') {
    return is_regular_file(configured) ? std::optional<std::string>(configured) : std::nullopt;
  }
  for (const char* candidate : {"/usr/bin/pkcheck", "/bin/pkcheck"}) {
    if (is_regular_file(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

bool authenticate_sensitive_blocking() {
  auto subject = polkit_subject("/proc", ::getpid());
  if (!subject) return false;
  auto program = pkcheck_program(process_guard::is_test_build());
  if (!program) return false;
  const char* argv[] = {program->c_str(),           "--action-id", kRevealAction, "--process", subject->c_str(),
                        "--allow-user-interaction", nullptr};
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void register_commands(commands::CommandTable& table) {
  auto always = [](const json& value) { return [value](CommandContext&) -> Result<Reply> { return fixed(value); }; };
  table.add("accessibility_status", Mode::Sync, always(true));
  table.add("request_accessibility", Mode::Sync, always(true));
  table.add("open_accessibility_settings", Mode::Inline, always(nullptr));
  table.add("open_network_settings", Mode::Sync, always(false));
  table.add("map_snapshots_available", Mode::Sync, always(false));
  table.add("notch_metrics", Mode::Sync, always(json{{"width", 0.0}, {"height", 0.0}}));
  table.add("list_mac_intent_requests", Mode::Sync, always(json::array()));
  table.add("apple_intelligence_status", Mode::Inline, always("unsupported"));
  table.add("purge_webview_memory", Mode::Sync, always(nullptr));
  table.add("windows_shell_capabilities", Mode::Sync,
            always(json{{"captionHitTesting", false},
                        {"packageIdentity", false},
                        {"snapLayouts", false},
                        {"systemBackdrop", false}}));
  table.add("publish_handoff", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    if (auto id = commands::arg<std::string>(c, "id"); !id.ok()) return id.error();
    if (auto kind = commands::arg<std::string>(c, "kind"); !kind.ok()) return kind.error();
    return fixed(false);
  });
  table.add("set_windows_caption_regions", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    if (auto regions = commands::arg<json>(c, "regions"); !regions.ok()) return regions.error();
    return fixed(false);
  });
  table.add("update_spotlight", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    if (auto enabled = commands::arg<bool>(c, "enabled"); !enabled.ok()) return enabled.error();
    if (auto clips = commands::arg<json>(c, "clips"); !clips.ok()) return clips.error();
    return fixed(false);
  });
  table.add("sensitive_auth_unavailable", Mode::Async, always(nullptr));
  table.add("other_vondo_installed", Mode::Async, always(nullptr));
  table.add("lan_firewall_blocked", Mode::Async, always(json::array()));
  table.add("authenticate_sensitive", Mode::Async, [](CommandContext&) -> Result<Reply> {
    auto done = std::make_shared<std::promise<bool>>();
    auto answer = done->get_future();
    shell::spawn_blocking([done] {
      bool allowed = false;
      try {
        allowed = authenticate_sensitive_blocking();
      } catch (...) {
      }
      done->set_value(allowed);
    });
    return Reply(json(answer.get()));
  });
}

}  // namespace vondo::platform
