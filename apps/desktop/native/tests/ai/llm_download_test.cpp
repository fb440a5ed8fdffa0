// The transform-model catalogue, the choice file and the download of the chosen model from a loopback
// model host, through the command table.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "../support/command_harness.hpp"
#include "../support/http_server.hpp"
#include "../support/temp_home.hpp"
#include "ai.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Drives the model commands through a command table while a loopback server plays the model host.
// The fixture registers the commands with a release list whose single entry points at that server
// and carries the digest of `content`. A started download works in the background and reports
// through the event callback, which stores each event under `mutex` and wakes whoever waits on
// `changed`. Tests therefore set up the body, the digest and any hook first, start the download,
// wait for its final phase, and then look at the files, the status and the request count.
std::string sha256_of(const std::string& bytes) {
  download::Sha256 state;
  state.update(bytes.data(), bytes.size());
  return state.finish_hex();
}

class TransformModelTest : public ::testing::Test {
 protected:
  // Tests edit `release` after this registration and expect the commands to see the edit, so the
  // list has to stay the fixture's own object.
  TransformModelTest() {
    release.transform_models = {{"balanced", host.url("/balanced.gguf"), sha256_of(content)}};
    register_llm_commands(harness.table, harness.state.llm, release,
                          [this](const std::string& event, const nlohmann::ordered_json& payload) {
                            // Events can come from the download's thread while the test's thread
                            // reads the list, so both sides take this lock.
                            std::lock_guard<std::mutex> lock(mutex);
                            // Parsing the dumped text again turns the ordered payload into plain
                            // json, whose comparison does not depend on the order of the keys.
                            events.push_back({event, json::parse(payload.dump())});
                            // The hook runs with `mutex` held. It must not call `final_phase` or
                            // `last_event`, or do anything that sends another event on the same
                            // thread, because the mutex is not recursive.
                            if (on_event) on_event(events.back().second);
                            changed.notify_all();
                          });
  }
  ~TransformModelTest() override {
    // The callback uses `mutex`, `events` and `changed`, which are destroyed before `harness`, so
    // a download still running here would report into dead members.
    wait_idle();
    std::this_thread::sleep_for(100ms);  // the thread's final event comes just after its flag clears
  }

  // Calls a command that is expected to succeed. An unknown command or an error fails the test
  // without stopping it and gives null, which is also what a command with nothing to say answers;
  // only the recorded failure tells the two apart.
  json value(const std::string& command, json args = json::object()) {
    auto answer = harness.call(command, std::move(args));
    EXPECT_TRUE(answer && !answer->is_error()) << command << ": " << (answer ? answer->error() : "unknown");
    return answer && !answer->is_error() ? answer->json() : json();
  }
  /** The final `llm-model://progress` phase of the download, once it came. */
  std::string final_phase() {
    std::unique_lock<std::mutex> lock(mutex);
    std::string phase;
    // Every wake-up scans the whole list again, so a final event that came before the wait is
    // found too. After 30 seconds without one the phase stays empty, and the caller's comparison
    // fails.
    changed.wait_for(lock, 30s, [&] {
      for (const auto& [name, payload] : events) {
        const std::string p = payload.value("phase", "");
        if (p == "done" || p == "cancelled" || p == "error") phase = p;
      }
      return !phase.empty();
    });
    return phase;
  }
  json last_event() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.empty() ? json() : events.back().second;
  }
  void wait_idle() {
    // Gives up silently after 600 rounds of 50 ms, which is 30 seconds.
    for (int i = 0; i < 600 && harness.state.llm.download.running.load(); ++i) std::this_thread::sleep_for(50ms);
  }

  // Stands first so that the temporary home exists before the members below that ask for the model
  // directory.
  testing::TempHome home;
  std::string content = std::string(6 * 1024 * 1024, 'm');
  std::chrono::milliseconds body_delay{0};
  // The body and the delay are read when a request arrives, so a test can change both up to the
  // start of its download.
  testing::LoopbackHttpServer host{[this](const testing::HttpRequest& request) {
    auto reply = testing::serve_ranged(request, content);
    reply.body_delay = body_delay;
    return reply;
  }};
  ModelRelease release;
  testing::CommandHarness harness;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, json>> events;
  std::function<void(const json&)> on_event;
  fs::path target = ai_model_data_dir() / "llm/qwen2.5-1.5b-instruct-q4_k_m.gguf";
  fs::path part = ai_model_data_dir() / "llm/qwen2.5-1.5b-instruct-q4_k_m.gguf.part";
};

// One running command table answers for all the texts, so a choice remembered from an earlier read
// would show up as a wrong row. White space around the name is ignored, but its case counts:
// `Quality` falls back to `balanced`.
TEST_F(TransformModelTest, TheChoiceFileIsReadAgainEachTimeAndDamageMeansBalanced) {
  EXPECT_EQ(value("llm_models")["selected"], "balanced");
  EXPECT_EQ(value("llm_model_bytes"), 1117320736u);
  EXPECT_EQ(value("llm_model_id"), "qwen2.5-1.5b-instruct-q4_k_m");
  const std::vector<std::pair<std::string, std::string>> files = {
      {" quality\n", "quality"}, {"lite", "lite"}, {"Quality", "balanced"}, {"\xff\xfe", "balanced"}, {"", "balanced"}};
  fs::create_directories(ai_model_data_dir());
  for (const auto& [text, chosen] : files) {
    // The bytes ff fe are not valid UTF-8, and a plain dump would throw on them; the replacing
    // handler keeps the trace printable.
    SCOPED_TRACE(json(text).dump(-1, ' ', false, json::error_handler_t::replace));
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // command reads it.
    std::ofstream(ai_model_data_dir() / ".llm-selection", std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(value("llm_models")["selected"], chosen);
  }
}

TEST_F(TransformModelTest, EachRowSaysWhetherTheReleaseListPinsIt) {
  // Only `balanced` has a source with a digest here; `lite` has an unpinned one, `quality` none.
  release.transform_models.push_back({"lite", host.url("/lite.gguf"), std::nullopt});
  const json list = value("llm_models");
  std::vector<bool> pinned;
  for (const auto& row : list["models"]) pinned.push_back(row["downloadable"].get<bool>());
  EXPECT_EQ(pinned, (std::vector<bool>{false, true, false}));
}

TEST_F(TransformModelTest, APartFileAloneIsNotInstalledButCountsAsReceived) {
  fs::create_directories(part.parent_path());
  std::ofstream(part, std::ios::binary) << std::string(1000, 'p');
  const json list = value("llm_models");
  EXPECT_EQ(list["models"][1]["installed"], false);
  EXPECT_EQ(list["downloadStatus"],
            json({{"active", false}, {"received", 1000}, {"total", 1117320736u}, {"verifying", false}}));
  EXPECT_EQ(value("llm_status"), "needs-download");
}

TEST_F(TransformModelTest, TwoQuickDownloadsStartOneAndTheChoiceWaitsForIt) {
  // The slow body keeps the first download running while the second start and the choice are
  // tried.
  body_delay = 300ms;
  EXPECT_EQ(value("llm_download_model"), nullptr);
  EXPECT_EQ(value("llm_download_model"), nullptr);
  auto select = harness.call("llm_select_model", {{"id", "lite"}});
  ASSERT_TRUE(select && select->is_error());
  EXPECT_EQ(select->error(), "Wait for the current model download to finish or cancel it first.");
  EXPECT_EQ(final_phase(), "done");
  wait_idle();
  // Both starts answered without an error, so the single request is what proves that the second
  // one fetched nothing.
  EXPECT_EQ(host.requests().size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(value("llm_models")["models"][1]["installed"], true);
  EXPECT_EQ(value("llm_status"), "ready");
  EXPECT_EQ(value("llm_models")["selected"], "balanced") << "the refused choice changed nothing";
}

TEST_F(TransformModelTest, ACancelKeepsThePartFileThatTheStatusReports) {
  // A body of 48 MiB leaves plenty still to come when the first progress event asks for the
  // cancel. The digest has to follow the new content.
  content = std::string(48 * 1024 * 1024, 'c');
  release.transform_models[0].sha256 = sha256_of(content);
  EXPECT_EQ(value("llm_cancel_download"), nullptr);  // before any download: no effect on the next one
  on_event = [this](const json& payload) {
    if (payload.value("phase", "") == "progress") harness.call("llm_cancel_download", json::object());
  };
  EXPECT_EQ(value("llm_download_model"), nullptr);
  EXPECT_EQ(final_phase(), "cancelled");
  wait_idle();
  const json status = value("llm_download_status");
  EXPECT_EQ(status["active"], false);
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(status["received"], fs::file_size(part));
  // A part file as long as the content would mean that the cancel came too late to stop anything.
  EXPECT_LT(fs::file_size(part), content.size());
  EXPECT_FALSE(fs::exists(target));
}

// The first download gets its whole body and fails on the digest, while the second fails before it
// sends a request. The server's count of one at the end tells the two apart.
TEST_F(TransformModelTest, AChecksumFailureLeavesNoFiles) {
  release.transform_models[0].sha256 = std::string(64, '0');
  EXPECT_EQ(value("llm_download_model"), nullptr);
  EXPECT_EQ(final_phase(), "error");
  EXPECT_NE(last_event().value("message", "").find("failed its checksum"), std::string::npos) << last_event();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(target));

  release.transform_models[0].sha256.reset();  // not pinned: nothing is fetched
  // A start during a running download begins nothing, so the first one has to be over before the
  // next call.
  wait_idle();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // With the old events left in place, `final_phase` would return the first download's error at
    // once.
    events.clear();
  }
  EXPECT_EQ(value("llm_download_model"), nullptr);
  EXPECT_EQ(final_phase(), "error");
  EXPECT_NE(last_event().value("message", "").find("no pinned download"), std::string::npos) << last_event();
  EXPECT_EQ(host.requests().size(), 1u);
}

}  // namespace
}  // namespace vondo::ai
