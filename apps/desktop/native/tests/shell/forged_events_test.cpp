// The application's own pages in the real shell, over the real command table and back end (a throw-away
// HOME): the strip and the HUD try to speak for the back end, and the main window, the capture owner,
// must neither save what the strip injects nor delete what the HUD names. The back end's own events,
// sent the same way right after, are acted on, so the silence is not the main window being idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_home.hpp"
#include "app_pages.hpp"
#include "web_support.hpp"

namespace vondo::lib {
namespace {

using json = nlohmann::json;
using testing::run_script;

/** A plain-text copy from a terminal, as the capture thread sends it. */
json text_payload(const std::string& text) {
  return {{"text", text},
          {"html", nullptr},
          {"imageDimensions", nullptr},
          {"pixelHash", nullptr},
          {"perceptualHash", nullptr},
          {"bytesTicket", nullptr},
          {"files", nullptr},
          {"mime", "text/plain"},
          {"sourceApp", "xterm"},
          {"sourceAppName", nullptr},
          {"concealed", false},
          {"transient", false}};
}

class ForgedEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { pages_.open(); }
  void TearDown() override { pages_.close(); }

  WebKitWebView* view(const std::string& label) { return pages_.view(label); }

  /** The clips with this preview, read through the main window's own query command. */
  json clips(const std::string& preview) {
    auto rows = run_script(view("main"),
                           "return await __VONDO_SHELL__.invoke('database_select', {sql: "
                           "'SELECT id, deleted_at FROM clips WHERE preview = ?1', params: [" +
                               json(preview).dump() + "]});");
    return rows.ok ? json::parse(rows.value) : json(rows.value);
  }

  json wait_for_clip(const std::string& preview, const std::function<bool(const json&)>& holds, const char* what) {
    json found;
    EXPECT_TRUE(testing::pump_until(
        [&] {
          found = clips(preview);
          return found.is_array() && found.size() == 1 && holds(found[0]);
        },
        std::chrono::seconds(20)))
        << what << ": " << found.dump();
    return found.is_array() && !found.empty() ? found[0] : json();
  }

  /** What a page's emit answered: "sent", or the rejection's text. */
  json emit_from(const std::string& label, const std::string& call) {
    auto result =
        run_script(view(label), "try { await __VONDO_SHELL__." + call + "; return 'sent'; } catch (e) { return e; }");
    return result.ok ? json::parse(result.value) : json(result.value);
  }

  testing::TempHome home_;
  testing::AppPages pages_;
};

TEST_F(ForgedEventsTest, TheMainWindowActsOnlyOnTheBackEndsEvents) {
  // The strip injects a copy; the back end's own copy follows. The capture queue takes payloads in
  // order, so once the second is saved the first would have been too.
  EXPECT_EQ(
      emit_from("strip", "emitTo('main', 'clipboard://changed', " + text_payload("injected by the strip").dump() + ")"),
      "Event clipboard://changed comes only from Vondo's back end; the window strip may not emit it");
  EXPECT_EQ(emit_from("strip", "emit('clipboard://changed', " + text_payload("injected by the strip").dump() + ")"),
            "Event clipboard://changed comes only from Vondo's back end; the window strip may not emit it");
  pages_.host().emit_to("main", "clipboard://changed", text_payload("copied for real"));
  const json clip = wait_for_clip(
      "copied for real", [](const json&) { return true; }, "the real copy is saved");
  ASSERT_TRUE(clip.contains("id")) << clip.dump();
  const std::string id = clip["id"];
  EXPECT_EQ(clips("injected by the strip"), json::array());

  // The HUD window asks main to delete the clip: in 1.5 s (the back end's delete below takes far less)
  // nothing happens.
  EXPECT_EQ(
      emit_from("toast", "emitTo('main', 'vondo://hud-action', {action: 'delete', clipId: " + json(id).dump() + "})"),
      "Event vondo://hud-action comes only from Vondo's back end; the window toast may not emit it");
  json deleted;
  testing::pump_until(
      [&] {
        deleted = clips("copied for real");
        return !deleted.is_array() || deleted.size() != 1 || !deleted[0]["deleted_at"].is_null();
      },
      std::chrono::milliseconds(1500));
  EXPECT_EQ(deleted, json::array({clip})) << "the HUD window's delete was carried out";

  // The back end's delete is carried out: the forged one was refused, not lost on a deaf window.
  pages_.host().emit("vondo://hud-action", json{{"action", "delete"}, {"clipId", id}});
  wait_for_clip(
      "copied for real", [](const json& row) { return !row["deleted_at"].is_null(); }, "the delete");
}

}  // namespace
}  // namespace vondo::lib
