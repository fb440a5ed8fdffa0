// The reaper that empties the model slots.
#include "ai/residency.hpp"

#include "ai.hpp"
#include "ai/embedder.hpp"
#include "ai/ocr.hpp"
#include "shell/wake_bell.hpp"

namespace vondo::ai {

namespace {

shell::WakeBell& model_loaded() {
  static auto* bell = new shell::WakeBell();  // never destroyed: rung by slots that live until exit
  return *bell;
}

}  // namespace

void note_model_loaded() { model_loaded().ring(); }

Status spawn_model_idle_reaper(shell::TaskRunner& runner) {
  return runner.post(
      [&runner] {
        while (!runner.stopping()) {
          model_loaded().wait();
          for (bool loaded = true; loaded;) {
            if (!runner.sleep_for(kReaperPeriod)) return;
            // One slot at a time: the embedder's lock is released before the engine's is taken.
            embedder_slot().drop_if_idle();
            ocr_slot().drop_if_idle();
            loaded = embedder_slot().loaded() || ocr_slot().loaded();
          }
        }
      },
      [] { model_loaded().ring(); });
}

}  // namespace vondo::ai
