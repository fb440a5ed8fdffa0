// Discovery over a real network with the embedded responder: two transports, each started from a
// thread inside its own network namespace (the namespaces, joined by one veth pair with private
// addresses, are made here and removed at the end), so every socket and responder of a side lives in
// its namespace and nothing reaches the machine's own network. Needs root and iproute2; skipped without.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/sync/support.hpp"

namespace vondo::sync::testing {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

/** Two namespaces joined by a veth pair: 10.213.0.1/24 and 10.213.0.2/24, and nothing else but loopback. */
class NamespacePair {
 public:
  NamespacePair() {
    const std::string id = std::to_string(::getpid() % 100000);
    names_ = {"vondo-test-" + id + "-a", "vondo-test-" + id + "-b"};
    const std::string link_a = "vt" + id + "a";
    const std::string link_b = "vt" + id + "b";
    ok_ = run("ip netns add " + names_[0]) && run("ip netns add " + names_[1]) &&
          run("ip link add " + link_a + " type veth peer name " + link_b) &&
          run("ip link set " + link_a + " netns " + names_[0]) && run("ip link set " + link_b + " netns " + names_[1]);
    for (int i = 0; ok_ && i < 2; ++i) {
      const std::string& ns = names_[i];
      const std::string& link = i == 0 ? link_a : link_b;
      ok_ = run("ip -n " + ns + " addr add 10.213.0." + std::to_string(i + 1) + "/24 dev " + link) &&
            run("ip -n " + ns + " link set " + link + " up") && run("ip -n " + ns + " link set lo up");
    }
  }
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;
  ~NamespacePair() {
    // Deleting a namespace deletes the veth end inside it, and with it the pair.
    for (const auto& name : names_) run("ip netns delete " + name);
  }
  bool ok() const { return ok_; }
  const std::string& name(int i) const { return names_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<std::string> names_;
  bool ok_ = false;
};

/** Runs `body` on a thread inside namespace `ns`; threads it starts stay there. */
template <typename Body>
bool inside(const std::string& ns, Body body) {
  bool entered = false;
  std::thread thread([&] {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (entered) body();
  });
  thread.join();
  return entered;
}

/** A transport with the embedded responder, started inside a namespace. */
struct NamespacedSide {
  NamespacedSide(const std::string& ns, const std::string& id, const std::string& tag) {
    state.set_host(recorder.host());
    state.responder_factory = embedded_responder();
    (*state.subscribers.lock_or_recover())["main"] = shell::Channel{"main", 1};
    entered = inside(ns, [&] {
      auto result = start_p2p_sync_blocking(state, id, tag);
      started = result.ok();
      if (!started) error = result.message();
    });
  }
  bool has_peer() { return recorder.count("p2p://peer") > 0; }

  Recorder recorder;
  P2pState state;
  bool entered = false;
  bool started = false;
  std::string error;
};

class LanNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !run("command -v ip")) GTEST_SKIP() << "needs root and iproute2";
    pair_ = std::make_unique<NamespacePair>();
    if (!pair_->ok()) GTEST_SKIP() << "network namespaces cannot be made here";
  }
  std::unique_ptr<NamespacePair> pair_;
};

TEST_F(LanNamespaceTest, DevicesOfOneTagFindEachOtherAndExchangeFrames) {
  auto a = std::make_unique<NamespacedSide>(pair_->name(0), "A", "one-tag");
  auto b = std::make_unique<NamespacedSide>(pair_->name(1), "B", "one-tag");
  ASSERT_TRUE(a->entered && b->entered);
  ASSERT_TRUE(a->started) << a->error;
  ASSERT_TRUE(b->started) << b->error;
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until && !(a->has_peer() && b->has_peer()))
    a->recorder.wait([](auto&, auto&) { return false; }, 50ms);
  ASSERT_TRUE(a->has_peer() && b->has_peer()) << "no p2p://peer on both sides within 15 s";
  const auto dial = a->recorder.diagnostics("browse_dial");
  ASSERT_FALSE(dial.empty());
  EXPECT_EQ(dial[0]["endpoint"].get<std::string>().rfind("10.213.0.2:", 0), 0u) << dial[0];

  EXPECT_EQ(send_frame(a->state, "B", bytes_of("over the veth")), 1u);
  EXPECT_TRUE(b->recorder.wait([](auto&, const std::vector<Bytes>& frames) {
    return std::find(frames.begin(), frames.end(), bytes_of("over the veth")) != frames.end();
  }));
  a.reset();
  b.reset();
}

TEST_F(LanNamespaceTest, DevicesOfDifferentTagsNeverConnect) {
  auto a = std::make_unique<NamespacedSide>(pair_->name(0), "A", "one-tag");
  auto b = std::make_unique<NamespacedSide>(pair_->name(1), "B", "other-tag");
  ASSERT_TRUE(a->started && b->started) << a->error << b->error;
  const auto mismatched = [](NamespacedSide& side) {
    return !side.recorder.diagnostics("browse_tag_mismatch").empty();
  };
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until && !(mismatched(*a) && mismatched(*b)))
    a->recorder.wait([](auto&, auto&) { return false; }, 50ms);
  EXPECT_TRUE(mismatched(*a) && mismatched(*b));
  EXPECT_FALSE(a->has_peer() || b->has_peer());
  EXPECT_TRUE(a->recorder.diagnostics("browse_dial").empty());
  EXPECT_TRUE(b->recorder.diagnostics("browse_dial").empty());
}

}  // namespace
}  // namespace vondo::sync::testing
