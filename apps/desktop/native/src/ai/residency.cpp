// The reaper that empties the model slots.
#include "ai/residency.hpp"

#include <thread>

#include "ai.hpp"
#include "ai/embedder.hpp"
#include "ai/ocr.hpp"
#include "shell/wake_bell.hpp"

namespace vondo::ai {

namespace {

shell::WakeBell& model_loaded() {
  static auto* bell = new shell::WakeBell();  // never destroyed: the reaper lives until the process exits
  return *bell;
}

}  // namespace

void note_model_loaded() { model_loaded().ring(); }

Status spawn_model_idle_reaper() {
  try {
    std::thread([] {
      for (;;) {
        model_loaded().wait();
        for (bool loaded = true; loaded;) {
          std::this_thread::sleep_for(kReaperPeriod);
          // One slot at a time: the embedder's lock is released before the engine's is taken.
          embedder_slot().drop_if_idle();
          ocr_slot().drop_if_idle();
          loaded = embedder_slot().loaded() || ocr_slot().loaded();
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return ok_status();
}

}  // namespace vondo::ai
