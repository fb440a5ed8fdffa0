// The four shortcuts on a Wayland session: one GlobalShortcuts portal session carries them, started
// again whenever their triggers change, and the X11 grabs take over when the portal cannot bind all four.
#include "diagnostics.hpp"
#include "hotkeys.hpp"
#include "linux_portal.hpp"

namespace vondo::hotkeys {
namespace {

constexpr std::chrono::milliseconds kPortalDelay{800};
constexpr const char* kTag = "portal-shortcuts";

constexpr std::array<const char*, 4> kDescriptions = {
    "Show the Vondo Paste Strip",
    "Paste the latest clip as plain text",
    "Create a new Vondo clip",
    "Start a Vondo sequential paste run",
};

using linux_portal::ShortcutSession;

bool current(Accelerators& state, std::uint64_t generation) {
  return state.portal_shortcut_generation.load() == generation;
}

/** One activation of a live session: the action of its id; an unknown id, or a superseded session, does nothing. */
void act(Accelerators& state, std::uint64_t generation, const std::string& id) {
  if (!current(state, generation) || !state.host) return;
  ShortcutHost& host = *state.host;
  if (id == "summon") {
    host.toggle_strip();
  } else if (id == "paste-plain") {
    host.emit_all("hotkey://paste-plain", nullptr);
  } else if (id == "create-clip") {
    host.show_new_clip();
  } else if (id == "start-stack") {
    host.emit_all("hotkey://start-stack", nullptr);
  } else {
    diagnostics::debug_line(kTag, "activated: not one of ours, nothing done");
  }
}

/** Create, bind, check and keep a session: none when it ends well (or was superseded), else the error's text. */
std::optional<std::string> run_session(Accelerators& state, std::uint64_t generation,
                                       const std::array<std::string, 4>& accelerators) {
  auto opened = ShortcutSession::open([&state, generation](const std::string& id) { act(state, generation, id); },
                                      &state.portal_cancel);
  if (!opened.ok()) return opened.message();
  std::shared_ptr<ShortcutSession> session(std::move(*opened));
  if (auto created = session->create(); !created.ok()) return created.message();

  std::vector<linux_portal::PortalShortcut> wanted;
  for (size_t i = 0; i < accelerators.size(); ++i) {
    auto trigger = linux_portal::portal_trigger(accelerators[i]);
    if (!trigger) {
      session->close();
      return "Unsupported portal accelerator: " + accelerators[i];
    }
    wanted.push_back({kShortcutIds[i], kDescriptions[i], *trigger});
  }

  auto bound = session->bind(wanted);
  if (!bound.ok()) {
    session->close();
    return bound.message();
  }
  std::string entries;
  for (const auto& shortcut : *bound) {
    entries += (entries.empty() ? "" : ", ") + shortcut.id + "=" + shortcut.trigger;
  }
  diagnostics::debug_line(kTag, "bound: [" + entries + "]");
  for (const char* id : kShortcutIds) {
    bool found = false;
    for (const auto& shortcut : *bound) found = found || shortcut.id == id;
    if (!found) {
      session->close();
      return std::string("The desktop portal did not bind all Vondo shortcuts");
    }
  }

  if (!current(state, generation)) {
    session->close();
    return std::nullopt;
  }
  session->listen();
  if (auto slot = state.portal_shortcut_session.lock(); slot.ok()) **slot = session;
  state.portal_shortcuts_active = true;
  if (state.host) state.host->binding_changed();
  return std::nullopt;
}

/** The X11 grabs of the four accelerators, all together; one that does not parse or is refused stays empty. */
void fall_back_to_grabs(Accelerators& state, const std::array<std::string, 4>& accelerators) {
  state.portal_shortcuts_active = false;
  std::array<std::optional<ShortcutCombo>, 4> grabbed;
  for (size_t i = 0; i < accelerators.size(); ++i) {
    auto combo = parse_accelerator(accelerators[i]);
    if (combo && state.facility && state.facility->register_combo(*combo)) grabbed[i] = combo;
  }
  for (size_t i = 0; i < accelerators.size(); ++i) {
    if (auto slot = slot_of(state, kAllShortcuts[i]).lock(); slot.ok()) **slot = grabbed[i];
  }
  if (state.host) state.host->binding_changed();
}

void attempt(Accelerators& state, std::uint64_t generation, const std::array<std::string, 4>& accelerators) {
  // Starts that follow each other quickly reach the portal once, from the newest of them.
  if (!state.portal_attempts.sleep_for(kPortalDelay) || !current(state, generation)) return;
  std::shared_ptr<ShortcutSession> previous;
  if (auto slot = state.portal_shortcut_session.lock(); slot.ok()) previous = std::exchange(**slot, nullptr);
  if (previous) previous->close();
  previous.reset();

  const auto error = run_session(state, generation, accelerators);
  if (!error) return;
  diagnostics::debug_line(kTag, "unavailable: " + *error);
  if (auto triggers = state.portal_shortcut_triggers.lock(); triggers.ok()) **triggers = std::nullopt;
  if (!current(state, generation)) return;  // the newer start owns the shortcuts
  fall_back_to_grabs(state, accelerators);
}

}  // namespace

void start_global_shortcuts(Accelerators& state, const std::array<std::string, 4>& accelerators) {
  std::optional<std::vector<std::string>> triggers(std::in_place);
  for (const auto& accelerator : accelerators) {
    auto trigger = linux_portal::portal_trigger(accelerator);
    if (!trigger) {
      triggers.reset();
      break;
    }
    triggers->push_back(*trigger);
  }
  if (auto stored = state.portal_shortcut_triggers.lock(); stored.ok()) {
    if (triggers && **stored && ***stored == *triggers) return;  // pending or bound with these already
    **stored = triggers;
  }

  std::array<std::optional<ShortcutCombo>, 4> taken;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (auto slot = slot_of(state, kAllShortcuts[i]).lock(); slot.ok()) taken[i] = std::exchange(**slot, std::nullopt);
  }
  for (const auto& combo : taken) {
    if (combo && state.facility) state.facility->unregister_combo(*combo);
  }
  const std::uint64_t generation = ++state.portal_shortcut_generation;
  state.portal_shortcuts_active = false;

  // Refused once stopping: nothing is bound then, and nothing needs to be.
  (void)state.portal_attempts.post([&state, generation, accelerators] { attempt(state, generation, accelerators); },
                                   [&state] { state.portal_cancel.cancel(); });
}

void stop_portal_shortcuts(Accelerators& state) {
  ++state.portal_shortcut_generation;
  state.portal_attempts.stop();
}

Accelerators::~Accelerators() {
  stop_portal_shortcuts(*this);
  std::shared_ptr<linux_portal::ShortcutSession> session = std::move(*portal_shortcut_session.lock_or_recover());
  if (session) session->close();
}

}  // namespace vondo::hotkeys
