// The reaper that empties the model slots.
#include "ai/residency.hpp"

#include <thread>

#include "ai.hpp"
#include "ai/embedder.hpp"
#include "ai/ocr.hpp"

namespace vondo::ai {

Status spawn_model_idle_reaper() {
  try {
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(kReaperPeriod);
        // One slot at a time: the embedder's lock is released before the engine's is taken.
        embedder_slot().drop_if_idle();
        ocr_slot().drop_if_idle();
      }
    }).detach();
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return ok_status();
}

}  // namespace vondo::ai
