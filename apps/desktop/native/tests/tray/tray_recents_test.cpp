// The recent clips on a real encrypted library: what the query leaves out, the order, the row labels,
// and the merging of bursts of reload requests.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "../storage/storage_fixture.hpp"
#include "fake_tray.hpp"
#include "storage.hpp"

namespace vondo::tray {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class TrayRecentsTest : public ::testing::Test {
 protected:
  TrayRecentsTest() {
    storage::register_vector_extension();
    worker_.emplace();
    EXPECT_TRUE(storage::open(worker_->sender(), nullptr).ok());
    state_.facility = fake_;
    state_.recents_query = query();
    EXPECT_TRUE(build_tray(state_, {}, false, [](const std::string&) {}).ok());
  }
  ~TrayRecentsTest() override {
    state_.reloads.stop();  // no reload may still query the library below
    worker_.reset();
  }

  void add(const std::string& id, const std::string& created, json extra = json::object()) {
    json clip = {{"type", "text"},  {"title", ""},    {"preview", id},         {"content", "content of " + id},
                 {"html", nullptr}, {"sensitive", 0}, {"deleted_at", nullptr}, {"expires_at", nullptr}};
    clip.update(extra);
    auto written = storage::execute(
        worker_->sender(), nullptr,
        "INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, fields_clock, "
        "html, sensitive, deleted_at, expires_at) VALUES ($1, $2, $3, $4, $5, '{}', $6, $6, $1, '{}', $7, $8, $9, $10)",
        {id, clip["type"], clip["content"], clip["preview"], clip["title"], created, clip["html"], clip["sensitive"],
         clip["deleted_at"], clip["expires_at"]});
    ASSERT_TRUE(written.ok()) << written.message();
  }

  RecentsQuery query() {
    return [this](const std::string& now) -> Result<std::vector<json>> {
      ++queries_;
      if (fail_) return Error{"no such table: clips"};
      return storage::select(worker_->reader(), nullptr, kRecentClipsQuery, {now});
    };
  }

  // Asks for a reload and waits until its query came back and, when it answered, the rows were relabelled.
  void reload() {
    const int before = queries_.load();
    const int relabelled = last_row_texts();
    refresh_native_tray_recents(state_);
    wait_for_reload(before, relabelled);
  }
  // The last recent row is labelled last: once its text was set again, the whole relabelling is done.
  int last_row_texts() { return fake_->row("recent_9").texts_set.load(); }
  void wait_for_reload(int queries_before, int relabelled_before) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto until = [&](const std::function<bool()>& done) {
      while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    };
    until([&] { return queries_.load() > queries_before; });
    if (!fail_) until([&] { return last_row_texts() > relabelled_before; });
  }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (int n = 1; n <= 9; ++n) {
      const auto& row = fake_->row("recent_" + std::to_string(n));
      out.push_back(row.text + (row.enabled ? "" : " (off)"));
    }
    return out;
  }

  storage::test::TempHome home_;
  storage::test::FakeSecrets secrets_;
  std::optional<storage::DatabaseWorker> worker_;
  TrayState state_;
  std::shared_ptr<testing::FakeTray> fake_ = std::make_shared<testing::FakeTray>();
  std::atomic<int> queries_{0};
  bool fail_ = false;
};

TEST_F(TrayRecentsTest, ShowsTheNewestEligibleClips) {
  const auto now = std::chrono::system_clock::now();
  const std::string hour_ago = iso_utc(now - 1h);
  const std::string tomorrow = iso_utc(now + 24h);
  add("a", "2026-01-01T00:00:01.000Z", {{"title", "Alpha"}});
  add("b", "2026-01-01T00:00:02.000Z", {{"title", "  "}, {"preview", "two\n   words"}});
  add("c1", "2026-01-01T00:00:03.000Z", {{"preview", "same time, smaller id"}});
  add("c2", "2026-01-01T00:00:03.000Z", {{"preview", "same time, larger id"}, {"expires_at", tomorrow}});
  add("secret", "2026-02-01T00:00:00.000Z", {{"sensitive", 1}});
  add("gone", "2026-02-01T00:00:00.000Z", {{"deleted_at", "2026-02-02T00:00:00.000Z"}});
  add("picture", "2026-02-01T00:00:00.000Z", {{"type", "image"}});
  add("document", "2026-02-01T00:00:00.000Z", {{"type", "file"}});
  add("expired-today", "2026-02-01T00:00:00.000Z", {{"expires_at", hour_ago}});

  reload();
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"1. same time, larger id", "2. same time, smaller id", "3. two words", "4. Alpha",
                                      "5. No recent clip (off)", "6. No recent clip (off)", "7. No recent clip (off)",
                                      "8. No recent clip (off)", "9. No recent clip (off)"}));
  EXPECT_EQ(*state_.recent_clips.lock_or_recover(), (std::vector<std::string>{"c2", "c1", "b", "a"}));
}

// A row holds the clip's id; its text and HTML are read when the row is chosen, and a clip that may no
// longer be shown by then writes nothing.
TEST_F(TrayRecentsTest, AChosenClipIsReadThenAndOnlyWhileItMayStillBeShown) {
  const std::string long_text(3 * 1024 * 1024, 'x');
  add("long", "2026-01-01T00:00:01.000Z", {{"content", long_text}, {"html", "<p>long</p>"}});
  add("deleted", "2026-01-01T00:00:02.000Z");
  add("secret", "2026-01-01T00:00:03.000Z");
  add("expiring", "2026-01-01T00:00:04.000Z");
  reload();
  ASSERT_EQ(*state_.recent_clips.lock_or_recover(),
            (std::vector<std::string>{"expiring", "secret", "deleted", "long"}));

  for (const char* sql : {"UPDATE clips SET deleted_at='2026-02-01T00:00:00.000Z' WHERE id='deleted'",
                          "UPDATE clips SET sensitive=1 WHERE id='secret'",
                          "UPDATE clips SET expires_at='2026-01-02T00:00:00.000Z' WHERE id='expiring'"}) {
    ASSERT_TRUE(storage::execute(worker_->sender(), nullptr, sql, {}).ok()) << sql;
  }
  std::vector<TrayRecentClip> written;
  auto write = [&written](const TrayRecentClip& clip) -> Status {
    written.push_back(clip);
    return ok_status();
  };
  for (const char* id : {"deleted", "secret", "expiring", "never-there"}) {
    auto outcome = write_recent_clip(worker_->reader(), id, write);
    ASSERT_FALSE(outcome.ok()) << id;
    EXPECT_EQ(outcome.message(), "the recent clip is no longer in the library") << id;
  }
  EXPECT_TRUE(written.empty());
  ASSERT_TRUE(write_recent_clip(worker_->reader(), "long", write).ok());
  EXPECT_EQ(written, (std::vector<TrayRecentClip>{{long_text, "<p>long</p>"}}));
  // A failing clipboard write is the caller's to hear.
  auto refused = write_recent_clip(worker_->reader(), "long", [](const TrayRecentClip&) -> Status {
    return Error{"Clipboard unavailable: no display"};
  });
  EXPECT_EQ(refused.message(), "Clipboard unavailable: no display");
}

TEST_F(TrayRecentsTest, AFailingQueryKeepsTheRows) {
  add("kept", "2026-01-01T00:00:01.000Z", {{"html", "<b>kept</b>"}});
  reload();
  ASSERT_EQ(fake_->row("recent_1").text, "1. kept");
  fail_ = true;
  reload();
  EXPECT_EQ(fake_->row("recent_1").text, "1. kept");
  EXPECT_EQ(*state_.recent_clips.lock_or_recover(), (std::vector<std::string>{"kept"}));
  EXPECT_FALSE(state_.recents_pending.load());
}

TEST_F(TrayRecentsTest, ABurstOfRequestsMakesOneQuery) {
  add("one", "2026-01-01T00:00:01.000Z");
  const auto started = std::chrono::steady_clock::now();
  const int relabelled = last_row_texts();
  for (int i = 0; i < 100; ++i) refresh_native_tray_recents(state_);
  ASSERT_LT(std::chrono::steady_clock::now() - started, kRecentsDelay);
  wait_for_reload(0, relabelled);
  EXPECT_EQ(queries_.load(), 1);
  EXPECT_EQ(fake_->row("recent_1").text, "1. one");
  // A request after the reload started asks again, so the last write is always shown.
  add("two", "2026-01-01T00:00:02.000Z");
  reload();
  EXPECT_EQ(queries_.load(), 2);
  EXPECT_EQ(fake_->row("recent_1").text, "1. two");
}

// The reload thread uses the tray it was asked for: the tray's destruction waits for a query in flight
// (the rows it relabels still exist; a detached thread writes into freed memory, which ASan reports) and
// ends a reload still waiting out its delay without a query.
TEST(TrayRecentsTeardownTest, DestroyingTheTrayJoinsItsReload) {
  std::atomic<int> queries{0};
  std::atomic<bool> answered{false};
  std::promise<void> querying;
  auto tray = std::make_unique<TrayState>();
  tray->recents_query = [&](const std::string&) -> Result<std::vector<json>> {
    ++queries;
    querying.set_value();
    std::this_thread::sleep_for(200ms);
    answered = true;
    return std::vector<json>{{{"id", "late"}, {"preview", "late"}, {"type", "text"}}};
  };
  refresh_native_tray_recents(*tray);
  ASSERT_EQ(querying.get_future().wait_for(5s), std::future_status::ready);
  tray.reset();
  EXPECT_TRUE(answered.load());

  tray = std::make_unique<TrayState>();
  tray->recents_query = [&](const std::string&) -> Result<std::vector<json>> {
    ++queries;
    return std::vector<json>{};
  };
  refresh_native_tray_recents(*tray);
  const auto began = std::chrono::steady_clock::now();
  tray.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, kRecentsDelay);
  EXPECT_EQ(queries.load(), 1);  // the second tray's reload never queried
}

}  // namespace
}  // namespace vondo::tray
