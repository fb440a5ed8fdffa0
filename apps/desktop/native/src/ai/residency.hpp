// Model residency: the embedder and the text-recognition engine are loaded by the first request that
// needs them, kept in one process-wide slot each, and dropped by a reaper after five idle minutes. The
// reaper looks every half minute while a model is loaded and sleeps while none is.
//
// A request takes its slot's lock for the whole of a load and of its work, so requests to one model run
// one at a time and the reaper never drops a model in use. A holder that leaves by an exception poisons
// the slot (Guarded<T>): the model may be half-used, so every later request fails with the slot's
// "poisoned" text and the reaper leaves it alone.
//
// Any thread. The clock is a parameter so tests can move time by hand; the application's slots read the
// monotonic clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "shell/guarded.hpp"
#include "shell/result.hpp"

namespace vondo::ai {

inline constexpr std::chrono::seconds kModelIdleLimit{300};
inline constexpr std::chrono::seconds kReaperPeriod{30};

/** A slot took a model in: the reaper, asleep while no model is loaded, begins its passes. Any thread. */
void note_model_loaded();

/** The texts a slot's requests fail with. */
struct SlotTexts {
  const char* poisoned;
  const char* not_initialized;
};

template <typename Model>
class ModelSlot {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;
  using Loader = std::function<Result<std::unique_ptr<Model>>()>;

  explicit ModelSlot(
      SlotTexts texts, Clock now = [] { return std::chrono::steady_clock::now(); })
      : texts_(texts), now_(std::move(now)) {}
  ModelSlot(const ModelSlot&) = delete;
  ModelSlot& operator=(const ModelSlot&) = delete;

  /**
   * One request: loads the model with `load` when the slot is empty (a failed load leaves it empty and
   * is the answer), runs `work` on it, and marks it used whether the work succeeded or not.
   */
  template <typename Work>
  auto use(const Loader& load, Work&& work) -> decltype(work(std::declval<Model&>())) {
    auto held = slot_.lock();
    if (!held.ok()) return fail(texts_.poisoned);
    auto& slot = **held;
    if (!slot) {
      auto loaded = load();
      if (!loaded.ok()) return loaded.error();
      if (*loaded) {
        slot = Held{std::move(*loaded), now_()};
        note_model_loaded();
      }
    }
    if (!slot) return fail(texts_.not_initialized);
    auto answer = work(*slot->value);
    slot->last_used = now_();
    return answer;
  }

  /** Empties the slot when its model has been idle for the idle limit (whole seconds). */
  void drop_if_idle() {
    auto held = slot_.lock();
    if (!held.ok()) return;
    auto& slot = **held;
    if (slot && std::chrono::duration_cast<std::chrono::seconds>(now_() - slot->last_used) >= kModelIdleLimit) {
      slot.reset();
    }
  }

  /** Whether a model is loaded (false for a poisoned slot). For tests and benchmarks. */
  bool loaded() {
    auto held = slot_.lock();
    return held.ok() && (**held).has_value();
  }

 private:
  struct Held {
    std::unique_ptr<Model> value;
    TimePoint last_used;
  };
  SlotTexts texts_;
  Clock now_;
  Guarded<std::optional<Held>> slot_;
};

}  // namespace vondo::ai
