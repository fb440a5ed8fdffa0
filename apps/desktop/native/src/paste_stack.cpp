// The paste stack's run: start, the paste step, the controls, finish and the announcement.
#include "paste_stack.hpp"

#include <algorithm>
#include <future>
#include <utility>

namespace vondo::paste_stack {
namespace {

using json = nlohmann::ordered_json;

Progress final_progress(const Run& run) {
  Progress progress;
  progress.total = run.texts.size();
  progress.current_index = run.index;
  progress.remaining = run.index < run.texts.size() ? run.texts.size() - run.index : 0;
  return progress;
}

std::string status_word(const Progress& progress) {
  if (progress.target_changed) return "target changed";
  if (progress.paused) return "paused";
  return "active";
}

/** Tray first, then the windows. Never called with the run's lock held. */
void announce(const PasteStack& stack, const Progress& progress) {
  stack.host->update_tray(tray_view(progress, stack.host->capture_paused()));
  stack.host->emit_all(kChangedEvent, progress.to_json());
}

/** Takes the run out (when there is one) and gives the progress a finish announces. */
Progress take_run(PasteStackState& state) {
  auto run = state.run.lock_or_recover();
  if (!*run) return {};
  Progress progress = final_progress(**run);
  run->reset();
  return progress;
}

/**
 * Grabs Ctrl+V again for a run that is still going, then looks once more: a pause or a finish that came
 * in between released the grab before ours, so ours is given back.
 */
void regrab(const PasteStack& stack) {
  auto& registrar = stack.host->registrar();
  if (!registrar.register_shortcut(paste_shortcut())) return;
  bool keep = false;
  {
    auto run = stack.state.run.lock_or_recover();
    keep = run->has_value() && !(*run)->paused;
  }
  if (!keep) registrar.unregister_shortcut(paste_shortcut());
}

/** Clears the step-busy flag when the step ends, however it ends. */
struct BusyRelease {
  std::atomic<bool>& busy;
  ~BusyRelease() { busy.store(false); }
};

}  // namespace

strip::Shortcut paste_shortcut() { return strip::Shortcut{strip::Shortcut::kControl, "KeyV", "paste-stack"}; }

json Progress::to_json() const {
  json out;
  out["remaining"] = remaining;
  out["total"] = total;
  out["active"] = active;
  out["paused"] = paused;
  out["currentIndex"] = current_index;
  out["targetChanged"] = target_changed;
  return out;
}

Progress progress_of(const Run& run) {
  Progress progress = final_progress(run);
  progress.active = true;
  progress.paused = run.paused;
  progress.target_changed = run.target_changed;
  return progress;
}

TrayView tray_view(const Progress& progress, bool capture_paused) {
  TrayView view;
  view.toggle_label = progress.paused ? "Resume" : "Pause";
  if (!progress.active) {
    view.tooltip = capture_paused ? "Vondo · capture paused" : "Vondo";
    view.menu_text = "Paste Stack";
    view.toggle_label = "Pause";
    return view;
  }
  const std::string status = status_word(progress) + " · " + std::to_string(progress.remaining) + " remaining";
  view.active = true;
  view.remaining = progress.remaining;
  view.tooltip = "Vondo · paste stack " + status;
  view.menu_text = "Paste Stack · " + status;
  view.repeat_enabled = progress.current_index > 0;
  view.skip_enabled = progress.remaining > 0;
  view.toggle_enabled = true;
  view.stop_enabled = true;
  return view;
}

Result<bool> start_paste_stack(const PasteStack& stack, std::vector<std::string> texts,
                               std::optional<std::uint64_t> start_index) {
  if (texts.empty()) return false;
  if (stack.host->wayland()) return fail(kWaylandRefusal);
  const std::size_t last = texts.size() - 1;
  const std::size_t start = start_index ? static_cast<std::size_t>(std::min<std::uint64_t>(*start_index, last)) : 0;
  Run fresh{std::move(texts), stack.host->last_foreground_app(), start, false, false, ++stack.state.runs_started};
  Progress progress = progress_of(fresh);
  *stack.state.run.lock_or_recover() = std::move(fresh);

  // A replaced run may still hold the grab.
  auto& registrar = stack.host->registrar();
  if (!registrar.is_registered(paste_shortcut()) && !registrar.register_shortcut(paste_shortcut())) {
    stack.state.run.lock_or_recover()->reset();
    return false;
  }
  stack.host->hide_strip();
  announce(stack, progress);
  return true;
}

void advance_paste_stack(const PasteStack& stack) {
  bool idle = false;
  if (!stack.state.busy.compare_exchange_strong(idle, true)) return;  // a step is running: the press is dropped
  BusyRelease release{stack.state.busy};

  const std::optional<std::string> focused = stack.host->focused_app();
  std::optional<Progress> switched;
  std::string text;
  std::uint64_t serial = 0;
  std::size_t index = 0;
  {
    auto run = stack.state.run.lock_or_recover();
    if (!*run || (*run)->paused) return;  // a press that slipped in before a pause let go of the grab
    Run& current = **run;
    if (!current.target) {
      current.target = focused;
    } else if (focused && *focused != *current.target) {
      // Another application is in front: nothing is pasted, and the run waits for a resume.
      current.paused = true;
      current.target_changed = true;
      switched = progress_of(current);
    }
    if (!switched) {
      if (current.index >= current.texts.size()) return;
      text = current.texts[current.index];
      index = current.index;
      serial = current.serial;
    }
  }
  if (switched) {
    stack.host->registrar().unregister_shortcut(paste_shortcut());
    announce(stack, *switched);
    return;
  }

  // The press that started the step may still hold Control: typed under a Control let go halfway, our own
  // Ctrl+V would arrive as a bare "v". Wait (holding the grab) for the modifiers to go up, but not forever.
  for (auto waited = std::chrono::milliseconds(0); waited < kModifierWait && stack.host->modifiers_held();
       waited += kModifierPoll) {
    stack.host->sleep(kModifierPoll);
  }

  // Our own Ctrl+V must reach the application, not our grab.
  stack.host->registrar().unregister_shortcut(paste_shortcut());
  const bool pasted = stack.host->write_text(text).ok() && inject_paste(stack.host, stack.paste_limit);
  stack.host->sleep(kSettle);

  std::optional<Progress> finished;
  std::optional<Progress> going;
  {
    auto run = stack.state.run.lock_or_recover();
    if (!*run) return;
    Run& current = **run;
    // A skip, repeat or reset made meanwhile moved the index, and a new start replaced the texts: they win.
    if (current.serial == serial && pasted && current.index == index) ++current.index;
    if (current.index >= current.texts.size()) {
      finished = final_progress(current);
      run->reset();
    } else {
      going = progress_of(current);
    }
  }
  if (finished) {
    stack.host->registrar().unregister_shortcut(paste_shortcut());
    announce(stack, *finished);
    return;
  }
  if (!going->paused) regrab(stack);
  announce(stack, *going);
}

void pause_paste_stack(const PasteStack& stack, bool paused) {
  auto& registrar = stack.host->registrar();
  if (paused) {
    std::optional<Progress> progress;
    {
      auto run = stack.state.run.lock_or_recover();
      if (*run) {
        (*run)->paused = true;
        progress = progress_of(**run);
      }
    }
    // Marked paused first, so a step that grabs again after this sees the pause and lets go.
    registrar.unregister_shortcut(paste_shortcut());
    if (progress) announce(stack, *progress);
    return;
  }

  if (!stack.state.run.lock_or_recover()->has_value()) return;
  const bool grabbed = registrar.is_registered(paste_shortcut()) || registrar.register_shortcut(paste_shortcut());
  Progress progress;
  {
    auto run = stack.state.run.lock_or_recover();
    if (!*run) {
      if (grabbed) registrar.unregister_shortcut(paste_shortcut());
      return;
    }
    Run& current = **run;
    if (grabbed) {
      // The next press takes the application then in front as the new target.
      current.paused = false;
      current.target.reset();
      current.target_changed = false;
    } else {
      current.paused = true;
    }
    progress = progress_of(current);
  }
  announce(stack, progress);
}

void skip_paste_stack(const PasteStack& stack) {
  std::optional<Progress> progress;
  bool ended = false;
  {
    auto run = stack.state.run.lock_or_recover();
    if (!*run) return;
    Run& current = **run;
    const std::size_t next = current.index + 1;
    current.index = std::min(current.texts.size(), next);
    if (next >= current.texts.size()) {
      progress = final_progress(current);
      run->reset();
      ended = true;
    } else {
      progress = progress_of(current);
    }
  }
  if (ended) stack.host->registrar().unregister_shortcut(paste_shortcut());
  announce(stack, *progress);
}

void repeat_paste_stack(const PasteStack& stack) {
  Progress progress;
  {
    auto run = stack.state.run.lock_or_recover();
    if (!*run) return;
    if ((*run)->index > 0) --(*run)->index;
    progress = progress_of(**run);
  }
  announce(stack, progress);
}

void reset_paste_stack(const PasteStack& stack) {
  Progress progress;
  {
    auto run = stack.state.run.lock_or_recover();
    if (!*run) return;
    (*run)->index = 0;
    progress = progress_of(**run);
  }
  announce(stack, progress);
}

void finish_paste_stack(const PasteStack& stack) {
  const Progress progress = take_run(stack.state);
  stack.host->registrar().unregister_shortcut(paste_shortcut());
  announce(stack, progress);
}

Progress get_paste_stack_progress(const PasteStack& stack) {
  auto run = stack.state.run.lock_or_recover();
  return *run ? progress_of(**run) : Progress{};
}

bool inject_paste(const std::shared_ptr<PasteStackHost>& host, std::chrono::milliseconds limit) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  // A job dropped unrun destroys the promise, which wakes the wait below with an error.
  if (!host->post_to_main([answer, host] { answer->set_value(host->keystroke()); })) return false;
  if (result.wait_for(limit) != std::future_status::ready) return false;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace vondo::paste_stack
