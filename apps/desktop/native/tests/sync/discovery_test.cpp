// Discovery over a fake responder and a fake clock: what a resolved service records, which addresses are
// dialed, who dials whom and when, and the questions file transfer asks. Dials to injected addresses
// are recorded by the test's connector; none leaves the machine.
#include <gtest/gtest.h>

#include "tests/sync/support.hpp"

namespace vondo::sync::testing {
namespace {

using Txt = std::map<std::string, std::optional<std::string>>;

/** A clock the test moves by hand. */
struct FakeClock {
  // Atomic, because the test advances it while LAN threads may be reading the time.
  std::atomic<std::int64_t> ms{0};
  std::function<std::chrono::steady_clock::time_point()> function() {
    // The returned function points back at this object, so the clock has to outlive the state
    // using it. The tests declare it before their Side, which is therefore destroyed first.
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); };
  }
};

/** Records the endpoints dialed; refuses them unless `to_port` names a loopback port to reach instead. */
struct RecordingConnector {
  std::mutex mutex;
  std::vector<std::string> dialed;
  // At 0 each dial is refused after being recorded, so a test can check which address was chosen
  // without a connection being made.
  std::uint16_t to_port = 0;
  Connector function() {
    return [this](const sockaddr_storage& address, std::chrono::milliseconds) -> Result<int> {
      {
        // The lock covers the recording only. The connect below can take up to two seconds and
        // must not hold up `dials`.
        std::lock_guard<std::mutex> lock(mutex);
        dialed.push_back(endpoint_text(address));
      }
      // This text comes back as the message of the conn_failed diagnostic.
      if (to_port == 0) return fail("refused by the test");
      sockaddr_storage loopback{};
      auto& v4 = reinterpret_cast<sockaddr_in&>(loopback);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(to_port);
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return connect_within(loopback, std::chrono::seconds(2));
    };
  }
  std::vector<std::string> dials() {
    std::lock_guard<std::mutex> lock(mutex);
    return dialed;
  }
};

/** Waits (bounded) until `ready` holds. */
template <typename Ready>
bool eventually(Side& side, Ready ready) {
  // A predicate that never holds turns the recorder's wait into a pause of 20 ms, so 500 rounds
  // allow about 10 seconds. The condition is checked once more after the last pause.
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    side.recorder.wait([](auto&, auto&) { return false; }, 20ms);
  }
  return ready();
}

// The default tag equals the one the tests pass to record_browse_event, so a service built from an
// id alone counts as belonging to the same group.
Txt txt_of(const std::string& id, const std::string& tag = "tag") { return {{"device_id", id}, {"tag", tag}}; }

TEST(LanDiscoveryTest, RecordsTheBestDialableAddressAndReportsTheOthers) {
  struct Case {
    std::vector<std::string> addresses;
    // No value: nothing may be recorded for the peer.
    std::optional<std::string> endpoint;
    std::optional<json> non_lan;  // {rejected, dialable}
  };
  const std::vector<Case> cases = {
      {{"203.0.113.9", "192.168.1.20"},
       "192.168.1.20:7000",
       json{{"rejected", {"ipv4-public"}}, {"dialable", "ipv4-private"}}},
      {{"fe80::1"}, std::nullopt, json{{"rejected", {"ipv6-link-local"}}, {"dialable", nullptr}}},
      {{"127.0.0.1", "fd00::5"}, "127.0.0.1:7000", std::nullopt},
      {{"fd00::5"}, "[fd00::5]:7000", std::nullopt},
      {{"::1", "169.254.1.1", "172.31.0.9"}, "172.31.0.9:7000", std::nullopt},
      {{"10.0.0.1", "10.0.0.2"}, "10.0.0.1:7000", std::nullopt},
      {{"2001:db8::1", "100.64.0.1", "8.8.8.8", "100.63.255.255", "169.254.3.4"},
       "169.254.3.4:7000",
       json{{"rejected", {"ipv4-cgnat", "ipv4-public", "ipv6-global"}}, {"dialable", "ipv4-link-local"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.addresses).dump());
    Recorder recorder;
    P2pState state;
    state.set_host(recorder.host());
    EXPECT_TRUE(
        record_browse_event(state, "A", "tag", {true, {"b._vondo-sync._tcp.local.", c.addresses, 7000, txt_of("B")}}))
        << "a dialing pass follows, also without a dialable address";
    // Copies the map, so the lock is released at the end of this statement and not held through
    // the checks.
    const auto discovered = *state.discovered.lock_or_recover();
    if (c.endpoint) {
      ASSERT_EQ(discovered.size(), 1u);
      EXPECT_EQ(discovered.at("B"), *c.endpoint);
    } else {
      EXPECT_TRUE(discovered.empty());
    }
    const auto reports = recorder.diagnostics("browse_non_lan");
    // One report covers the whole service however many addresses were turned down, and none is
    // sent when no address counts as non-LAN.
    ASSERT_EQ(reports.size(), c.non_lan ? 1u : 0u);
    if (c.non_lan) {
      EXPECT_EQ(reports[0]["rejected"], (*c.non_lan)["rejected"]);
      EXPECT_EQ(reports[0]["dialable"], (*c.non_lan)["dialable"]);
      EXPECT_EQ(reports[0]["name"], "b._vondo-sync._tcp.local.");
    }
  }
}

TEST(LanDiscoveryTest, RecordsNothingOfServicesWithoutItsPropertiesOfItselfOrOfAnotherTag) {
  // A property present without a value counts as missing, for the id as for the tag. The tag is
  // compared exactly, so a trailing space makes it a different one. Each refusal has its own code,
  // which tells the reasons apart in the diagnostics.
  const std::vector<std::pair<Txt, std::string>> cases = {
      {{{"tag", "tag"}}, "browse_no_txt"},
      {{{"device_id", std::nullopt}, {"tag", "tag"}}, "browse_no_txt"},
      {txt_of("A"), "browse_self"},
      {{{"device_id", "B"}}, "browse_tag_mismatch"},
      {{{"device_id", "B"}, {"tag", std::nullopt}}, "browse_tag_mismatch"},
      {txt_of("B", "tag "), "browse_tag_mismatch"},
  };
  for (const auto& [txt, code] : cases) {
    SCOPED_TRACE(code);
    Recorder recorder;
    P2pState state;
    state.set_host(recorder.host());
    EXPECT_FALSE(
        record_browse_event(state, "A", "tag", {true, {"x._vondo-sync._tcp.local.", {"192.168.1.20"}, 7000, txt}}))
        << "no dial follows";
    EXPECT_TRUE(state.discovered.lock_or_recover()->empty());
    const auto reports = recorder.diagnostics(code);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["name"], "x._vondo-sync._tcp.local.");
  }
}

TEST(LanDiscoveryTest, AnnouncesItsServiceUnderTheTagsSuffix) {
  // Only ASCII letters and digits are kept, and the cut to 8 comes after that: "ab-cd_ef.gh:ij"
  // leaves "abcdefghij" and then "abcdefgh". The two bytes of the leading accented letter are
  // dropped without using up any of the 8.
  for (const auto& [tag, suffix] : std::vector<std::pair<std::string, std::string>>{
           {"ab-cd_ef.gh:ij", "abcdefgh"}, {"---", ""}, {"ab1", "ab1"}, {"\xC3\xA9xyz0123456", "xyz01234"}}) {
    EXPECT_EQ(instance_suffix(tag), suffix) << tag;
  }
  Side side("A", "---");
  ASSERT_EQ(side.discovery.starts.size(), 1u);
  const DiscoveryStart& start = side.discovery.starts[0];
  // With an empty suffix the name keeps its trailing dash.
  EXPECT_EQ(start.instance, "vondo-A-");
  EXPECT_EQ(start.host, "vondo-A.local.");
  EXPECT_EQ(start.port, side.port);
  // The TXT record carries the full tag, not the filtered suffix, because browsers compare the tag
  // exactly.
  EXPECT_EQ(start.txt, (std::vector<std::pair<std::string, std::string>>{{"device_id", "A"}, {"tag", "---"}}));
  const auto ready = side.recorder.diagnostics("listener_ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["instance"], "vondo-A-");
  EXPECT_EQ(ready[0]["port"], side.port);

  // The reported tag is its first 8 characters, counted as characters.
  ASSERT_TRUE(restart_p2p_discovery(side.state,
                                    "\xC3\xA9"
                                    "1234567890")
                  .ok());
  // The accented letter takes two bytes but counts as one character, so the result is 8 characters
  // in 9 bytes. The literal is split because a hex escape would otherwise swallow the digits after
  // it. The latest report is read, since the first start already sent one.
  EXPECT_EQ(side.recorder.diagnostics("listener_ready").back()["tag"],
            "\xC3\xA9"
            "1234567");
}

TEST(LanDiscoveryTest, TheSmallerIdDialsAtOnceAndTheGreaterWaitsItsHeadStart) {
  // The clock and both connectors come before the Sides, so they are destroyed after them; the
  // functions handed to the states point back into these objects.
  FakeClock clock;
  RecordingConnector to_a;
  RecordingConnector to_b;
  Side a("A");
  Side b("B");
  a.state.clock = b.state.clock = clock.function();
  a.state.connector = to_b.function();
  b.state.connector = to_a.function();
  // `to_a` keeps port 0: a dial by B would be refused, but still recorded and caught below.
  to_b.to_port = b.port;  // A's dial of the injected address reaches B on loopback

  // B hears of A first: it considers A, and waits.
  b.discovery.resolve("a._vondo-sync._tcp.local.", {"192.168.1.10"}, 7001, txt_of("A"));
  // The browse event is handled asynchronously. Only once A is in `first_seen` does the absence of
  // a dial show that B is waiting, rather than that it has not yet heard of A.
  ASSERT_TRUE(eventually(b, [&] { return b.state.first_seen.lock_or_recover()->contains("A"); }));
  EXPECT_TRUE(b.recorder.diagnostics("browse_dial").empty());

  // A hears of B and dials at once, on the browse event.
  a.discovery.resolve("b._vondo-sync._tcp.local.", {"192.168.1.20"}, 7002, txt_of("B"));
  ASSERT_TRUE(a.wait_peers(1) && b.wait_peers(1));
  EXPECT_EQ(to_b.dials(), std::vector<std::string>{"192.168.1.20:7002"});
  const auto dial = a.recorder.diagnostics("browse_dial");
  ASSERT_FALSE(dial.empty());
  EXPECT_EQ(dial[0]["peerId"], "B");
  EXPECT_EQ(dial[0]["endpoint"], "192.168.1.20:7002");
  EXPECT_EQ(dial[0]["reason"], "browse");
  EXPECT_EQ(a.recorder.diagnostics("conn_ready").size(), 1u);

  // 12 seconds on, B finds A connected and does not dial.
  clock.ms += 12'000;
  // B's head start has run out by now, so only the existing connection can hold back the dial.
  dial_discovered(b.state, "retry");
  EXPECT_TRUE(to_a.dials().empty());
  EXPECT_TRUE(b.recorder.diagnostics("browse_dial").empty());
}

TEST(LanDiscoveryTest, TheGreaterIdDialsOnceItsHeadStartIsOverAndRetriesAFailedConnect) {
  FakeClock clock;
  RecordingConnector connector;
  Side b("B");
  b.state.clock = clock.function();
  b.state.connector = connector.function();
  b.discovery.resolve("a._vondo-sync._tcp.local.", {"10.1.2.3"}, 7001, txt_of("A"));
  // The clock must stay at 0 until A has been seen, since the head start is measured from that
  // moment.
  ASSERT_TRUE(eventually(b, [&] { return b.state.first_seen.lock_or_recover()->contains("A"); }));

  // One millisecond short of the 12,000 ms head start, a pass must not dial.
  clock.ms += 11'999;
  dial_discovered(b.state, "retry");
  EXPECT_TRUE(connector.dials().empty());

  // At exactly 12,000 ms the wait is over, so the limit itself already permits a dial.
  clock.ms += 1;
  dial_discovered(b.state, "retry");
  ASSERT_FALSE(connector.dials().empty());
  EXPECT_EQ(connector.dials()[0], "10.1.2.3:7001");
  const auto failed = b.recorder.diagnostics("conn_failed");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0]["endpoint"], "10.1.2.3:7001");
  EXPECT_EQ(failed[0]["message"], "refused by the test");
  // A failed connect has to take its endpoint out of `connecting`; left there, it would make later
  // passes skip the peer.
  EXPECT_TRUE(b.state.connecting.lock_or_recover()->empty());

  // A failed endpoint is tried again on the next pass.
  const std::size_t before = connector.dials().size();
  // Compares with the count taken just before, so the test does not depend on how many dials came
  // earlier.
  dial_discovered(b.state, "retry");
  EXPECT_GT(connector.dials().size(), before);
}

TEST(LanDiscoveryTest, AnEndpointBeingConnectedIsNotDialedAgain) {
  RecordingConnector connector;
  Side a("A");
  a.state.connector = connector.function();
  (*a.state.discovered.lock_or_recover())["B"] = "192.168.1.20:7002";
  // The set holds endpoint texts, not peer ids. A is the smaller id and has no head start to wait
  // for, so this entry alone must stop the dial.
  a.state.connecting.lock_or_recover()->insert("192.168.1.20:7002");
  dial_discovered(a.state, "retry");
  EXPECT_TRUE(connector.dials().empty());
  EXPECT_TRUE(a.recorder.diagnostics("browse_dial").empty());

  // An unparsable endpoint leaves `connecting` without a dial or a diagnostic beyond its browse_dial.
  a.state.connecting.lock_or_recover()->clear();
  (*a.state.discovered.lock_or_recover())["B"] = "not an endpoint";
  dial_discovered(a.state, "retry");
  EXPECT_TRUE(connector.dials().empty());
  EXPECT_TRUE(a.recorder.diagnostics("conn_failed").empty());
  // Checked because an endpoint left behind after failing to parse would count as being connected
  // from then on.
  EXPECT_TRUE(a.state.connecting.lock_or_recover()->empty());
}

TEST(LanDiscoveryTest, AnswersFileTransfersQuestionsExceptWhileStopping) {
  P2pState state;
  // An identity needs both the device id and the tag; either one alone gives none.
  EXPECT_FALSE(transfer_identity(state));
  *state.device_id.lock_or_recover() = "A";
  EXPECT_FALSE(transfer_identity(state)) << "no tag yet";
  *state.discovery_tag.lock_or_recover() = "tag";
  EXPECT_EQ(transfer_identity(state), std::make_pair(std::string("A"), std::string("tag")));

  *state.discovered.lock_or_recover() = {{"B", "192.168.1.20:7002"}, {"C", "[fd00::5]:9"}, {"D", "garbage"}};
  auto ids = discovered_ids(state);
  // Sorted for the comparison, so the test does not depend on the order in which ids are returned.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "C", "D"}));
  const auto b = discovered_endpoint(state, "B");
  ASSERT_TRUE(b);
  EXPECT_EQ(endpoint_text(*b), "192.168.1.20:7002");
  const auto c = discovered_endpoint(state, "C");
  ASSERT_TRUE(c);
  EXPECT_EQ(endpoint_text(*c), "[fd00::5]:9");
  // "D" is listed among the ids although its endpoint cannot be parsed, so a caller has to expect
  // an id without an address.
  EXPECT_FALSE(discovered_endpoint(state, "D"));
  EXPECT_FALSE(discovered_endpoint(state, "E"));

  // The entries are still in the map; the flag alone makes both questions answer as if nothing had
  // been discovered.
  state.stopping = true;
  EXPECT_TRUE(discovered_ids(state).empty());
  EXPECT_FALSE(discovered_endpoint(state, "B"));
}

TEST(LanDiscoveryTest, AResponderThatCannotStartChangesNothing) {
  Side side("A");
  const std::uint64_t generation = side.state.generation.load();
  side.discovery.fail_next = true;
  const auto restarted = restart_p2p_discovery(side.state, "other");
  ASSERT_FALSE(restarted.ok());
  EXPECT_EQ(restarted.message(), "discovery could not start");
  // The generation moves only with a successful start, so a failed one leaves it as it was.
  EXPECT_EQ(side.state.generation.load(), generation);
  // After the failed restart the state holds no responder at all.
  EXPECT_TRUE(*side.state.mdns.lock_or_recover() == nullptr);
  EXPECT_EQ(side.recorder.diagnostics("listener_ready").size(), 1u) << "only the first start's";

  // With VONDO_MDNS=off, starts succeed and nothing is announced.
  P2pState off;
  off.responder_factory = off_responder();
  auto started = start_p2p_sync_blocking(off, "A", "tag");
  ASSERT_TRUE(started.ok()) << started.message();
  // A responder object exists even when discovery is off, which sets this state apart from a
  // failed start, where the pointer is null.
  EXPECT_TRUE(*off.mdns.lock_or_recover() != nullptr);
}

}  // namespace
}  // namespace vondo::sync::testing
