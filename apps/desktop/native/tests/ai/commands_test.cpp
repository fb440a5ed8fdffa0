// The local-AI commands through the command table: decoding and the fixed replies of this platform.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"
#include "../support/temp_home.hpp"
#include "ai.hpp"

namespace vondo::ai {
namespace {

using json = nlohmann::json;

// Members are built in this order, so the temporary home is in place before the harness creates
// its state. The release also comes before the harness and is destroyed after it, which keeps it
// alive as long as the command table.
class AiCommandsTest : public ::testing::Test {
 protected:
  AiCommandsTest() { register_commands(harness.table, harness.state.llm, release); }
  vondo::testing::TempHome home;
  ModelRelease release;
  vondo::testing::CommandHarness harness;
};

TEST_F(AiCommandsTest, TheInstallStatusSaysWhetherThisBuildCanDownloadTheRelease) {
  const std::string digest(64, 'a');
  struct Case {
    const char* name;
    std::vector<ReleaseFile> files;
    bool downloadable;
  };
  // A single missing digest makes the whole release undownloadable. The empty list is its own
  // case, because a plain "all files have a digest" test would be true for it.
  const std::vector<Case> cases = {
      {"every digest pinned", {{"embeddings/a.onnx", "https://h/a", digest}, {"ocr/b", "https://h/b", digest}}, true},
      {"one digest missing",
       {{"embeddings/a.onnx", "https://h/a", digest}, {"ocr/b", "https://h/b", std::nullopt}},
       false},
      {"an empty list", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changed after the command was registered: the answer has to follow the current list, not a
    // copy taken at registration.
    release.files = c.files;
    auto answer = harness.call("ai_model_install_status", json::object());
    ASSERT_TRUE(answer && !answer->is_error());
    EXPECT_EQ(answer->json()["downloadable"], c.downloadable);
    EXPECT_EQ(answer->json()["installed"], false);
  }
}

TEST_F(AiCommandsTest, RejectionsAndFixedReplies) {
  // A valid request, from which the token cases change one field. Sent as it is, it passes
  // decoding and fails only because no model is installed.
  const json transform = {{"id", "t1"}, {"system", "s"}, {"user", "u"}, {"maxOutputTokens", 64}};
  auto with_tokens = [&](json tokens) {
    json args = transform;
    args["maxOutputTokens"] = tokens;
    return args;
  };
  // Worked out while the temporary home is active, since the expected message contains the full
  // path.
  const std::string model = (ai_model_data_dir() / "llm/qwen2.5-1.5b-instruct-q4_k_m.gguf").string();
  struct Case {
    const char* command;
    json args;
    std::string error;  // a prefix of the rejection; "" when the call succeeds
  };
  // The pairs show which check comes first. A translate_text call without its language fails in
  // decoding, before the fixed refusal, and bad token counts fail before the check for an
  // installed model. Names are case-sensitive: "Quality" and "OCR" are refused here, while
  // "quality" and "ocr" are accepted below. Absolute paths and paths through a parent directory
  // are both rejected.
  const std::vector<Case> cases = {
      {"translate_text",
       {{"text", "hola"}, {"targetLanguage", "en"}},
       "Desktop builds do not ship a translation runtime."},
      {"translate_text", {{"text", "hola"}}, "invalid args `targetLanguage` for command `translate_text`"},
      {"llm_cancel", {{"id", "t1"}}, "The transform worker is not running."},
      {"llm_transform", transform, "The transform model is not installed at " + model + "."},
      {"llm_transform", with_tokens(-1), "invalid args `maxOutputTokens`"},
      {"llm_transform", with_tokens(2.5), "invalid args `maxOutputTokens`"},
      {"apple_intelligence_transform", transform, "Apple Intelligence is only available on macOS."},
      {"apple_intelligence_classify", {{"text", "x"}}, "Apple Intelligence is unsupported on this platform."},
      {"llm_select_model", {{"id", "Quality"}}, "Unknown transform model: Quality"},
      {"backup_ai_model_group", {{"group", "OCR"}}, "Unknown model group: OCR."},
      {"rollback_ai_model_group", {{"group", "embeddings"}}, "No rollback is available for embeddings."},
      {"write_ai_model_file", {{"relativePath", "/etc/x"}, {"contents", "x"}}, "Invalid model file path."},
      {"verify_ai_models", {{"files", {{{"relativePath", "../x"}, {"sha256", "0"}}}}}, "Invalid model file path."},
      {"verify_ai_models", {{"files", {{{"relativePath", "x"}}}}}, "invalid args `files`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto answer = harness.call(c.command, c.args);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->is_error());
    // A search limited to position 0 tests for a prefix, so the decoder's wording after the
    // argument name is left open.
    EXPECT_EQ(answer->error().rfind(c.error, 0), 0u) << answer->error();
  }
  // On failure it records the error and returns null so the remaining checks still run. The
  // recorded failure matters for llm_cancel_download, whose expected answer is null too.
  auto value = [&](const char* command, json args) {
    auto answer = harness.call(command, std::move(args));
    if (!answer || answer->is_error()) {
      ADD_FAILURE() << command << ": " << (answer ? answer->error() : "unknown command");
      return json();
    }
    return answer->json();
  };
  EXPECT_EQ(value("ai_thermal_state", json::object()), "unknown");
  EXPECT_EQ(value("llm_status", json::object()), "needs-download");
  EXPECT_EQ(value("llm_model_id", json::object()), "qwen2.5-1.5b-instruct-q4_k_m");
  EXPECT_EQ(value("llm_cancel_download", json::object()), nullptr);
  EXPECT_EQ(value("backup_ai_model_group", {{"group", "ocr"}}), false);
  // The file is given as an array here and as an object in the cases above; both forms decode. A
  // file that is not there is a normal answer with zero bytes, not an error.
  EXPECT_EQ(value("verify_ai_models", {{"files", json::array({json::array({"ocr/x", "00"})})}}),
            (json{{{"relativePath", "ocr/x"}, {"present", false}, {"ok", false}, {"bytes", 0}}}));
  // Changes the selected model, so it must come after the model id check and before the size
  // check.
  value("llm_select_model", {{"id", "quality"}});
  EXPECT_EQ(value("llm_model_bytes", json::object()), 1894532128u);
  const json profile = value("llm_hardware_profile", json::object());
  EXPECT_EQ(profile["backend"], "Vulkan");
  // Depends on the machine running the test, so only a non-zero amount can be expected.
  EXPECT_GT(profile["memoryBytes"].get<std::uint64_t>(), 0u);
}

}  // namespace
}  // namespace vondo::ai
