// The real worker: the application executable in its worker role, running llama.cpp over the tiny GGUF
// model, started and fed by the worker management as the transform commands do.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "../support/temp_home.hpp"
#include "../support/tiny_gguf.hpp"
#include "llm.hpp"

namespace vondo::llm {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class LlamaWorkerTest : public ::testing::Test {
 protected:
  LlamaWorkerTest() { state.worker_program = VONDO_EXECUTABLE; }

  /** The events seen once one with `kind` for `id` arrived (or after 60 s). */
  std::vector<json> until(const std::string& kind, const std::string& id) {
    std::unique_lock<std::mutex> lock(recorded->mutex);
    recorded->changed.wait_for(lock, 60s, [&] {
      return std::any_of(recorded->seen.begin(), recorded->seen.end(),
                         [&](const json& e) { return e["kind"] == kind && e.value("id", "") == id; });
    });
    return recorded->seen;
  }

  struct Recorded {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<json> seen;
  };
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
  EventSink sink = [r = recorded](const nlohmann::ordered_json& payload) {
    std::lock_guard<std::mutex> lock(r->mutex);
    r->seen.push_back(json::parse(payload.dump()));
    r->changed.notify_all();
  };
  testing::TempHome home;
  LlmState state;
};

TEST_F(LlamaWorkerTest, TheTinyModelLoadsAndAnswers) {
  const auto model = home.path() / "tiny.gguf";
  ASSERT_TRUE(testing::write_tiny_gguf(model));
  ASSERT_TRUE(warm(state, model, sink).ok());
  ASSERT_TRUE(send(state, Generate{"a", "Be brief.", "Say done.\nNow.", 3}).ok());
  ASSERT_TRUE(send(state, Generate{"b", "", std::string(5000, 'x'), 3}).ok());
  const auto events = until("error", "b");
  std::vector<json> expected = {{{"kind", "ready"}}};
  for (int i = 0; i < 3; ++i) expected.push_back({{"kind", "token"}, {"id", "a"}, {"text", "done"}});
  expected.push_back({{"kind", "done"}, {"id", "a"}, {"cancelled", false}});
  ASSERT_GE(events.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<json>(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  // Byte tokens: 5000 characters plus the start token and the leading space are far over the context.
  const std::string message = events.back()["message"];
  EXPECT_TRUE(message.starts_with("This clip is too long for the model (")) << message;
  EXPECT_TRUE(message.ends_with(" of 4096 tokens).")) << message;
  EXPECT_EQ(open_requests(state), 0u);
}

TEST_F(LlamaWorkerTest, AFileThatIsNotAModelEndsTheWorkerWithOneWorkerWideError) {
  const auto model = home.path() / "broken.gguf";
  std::ofstream(model) << "GGUF but not really";
  ASSERT_TRUE(warm(state, model, sink).ok());
  const auto events = until("error", "");
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.front()["message"].get<std::string>().starts_with("Unable to load the transform model: "))
      << events.front();
  std::this_thread::sleep_for(300ms);
  std::lock_guard<std::mutex> lock(recorded->mutex);
  EXPECT_EQ(recorded->seen.size(), 1u) << "no request was open: nothing is reported as stopped";
}

}  // namespace
}  // namespace vondo::llm
