// Two real transports over loopback in one process: frames both ways, the lifecycle, which connection
// of a device stays, and the refusals of the accepting side.
#include <gtest/gtest.h>

#include <thread>

#include "tests/sync/support.hpp"

namespace vondo::sync::testing {
namespace {

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return out;
}

bool has_frame(Recorder& recorder, const Bytes& frame) {
  return recorder.wait([&](auto&, const std::vector<Bytes>& frames) {
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
  });
}

/** A and B, A dialed B and both registered the connection. */
struct Pair {
  Pair() {
    EXPECT_TRUE(dial_peer(a.state, "B", b.endpoint()).ok());
    EXPECT_TRUE(a.wait_peers(1) && b.wait_peers(1));
  }
  Side a{"A"};
  Side b{"B"};
};

TEST(LanTransportTest, FramesTravelBothWaysIntact) {
  Pair pair;
  const Bytes big = pattern(1 << 20, 7);
  EXPECT_EQ(send_frame(pair.a.state, "B", big), 1u);
  EXPECT_EQ(broadcast_frame(pair.b.state, bytes_of("back")), 1u);
  EXPECT_TRUE(has_frame(pair.b.recorder, big));
  EXPECT_TRUE(has_frame(pair.a.recorder, bytes_of("back")));

  // The largest payload passes; one byte more is not sent at all.
  const Bytes largest = pattern(lan_frame::kMaxPayload, 3);
  EXPECT_EQ(send_frame(pair.a.state, "B", largest), 1u);
  EXPECT_TRUE(has_frame(pair.b.recorder, largest));
  Bytes over(lan_frame::kMaxPayload + 1);
  EXPECT_EQ(send_frame(pair.a.state, "B", over), 0u);
  EXPECT_EQ(broadcast_frame(pair.a.state, over), 0u);
  EXPECT_EQ(send_frame(pair.a.state, "nobody", bytes_of("x")), 0u);

  // A transfer call is never delivered; an empty frame is. Frames of one connection keep their order.
  const std::size_t before = pair.b.recorder.frames().size();
  send_frame(pair.a.state, "B", {lan_frame::kTransferCall, 1, 'x'});
  send_frame(pair.a.state, "B", {});
  send_frame(pair.a.state, "B", bytes_of("after"));
  ASSERT_TRUE(has_frame(pair.b.recorder, bytes_of("after")));
  const auto frames = pair.b.recorder.frames();
  ASSERT_EQ(frames.size(), before + 2);
  EXPECT_TRUE(frames[before].empty());
}

TEST(LanTransportTest, AGoneWindowIsUnsubscribedAndADeadWriterPruned) {
  Pair pair;
  pair.b.recorder.close_window();
  EXPECT_EQ(send_frame(pair.a.state, "B", bytes_of("to nobody")), 1u);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!pair.b.state.subscribers.lock_or_recover()->empty() && std::chrono::steady_clock::now() < until)
    pair.b.recorder.wait([](auto&, auto&) { return false; }, 20ms);
  EXPECT_TRUE(pair.b.state.subscribers.lock_or_recover()->empty());

  pair.a.state.peers.lock_or_recover()->front().outgoing->writer_gone();
  EXPECT_EQ(broadcast_frame(pair.a.state, bytes_of("x")), 0u);
  EXPECT_EQ(pair.a.peer_count(), 0u);
  EXPECT_EQ(pair.a.recorder.count("p2p://peer-lost"), 0u);
}

TEST(LanTransportTest, LifecycleKeepsThePortAndTheFirstIdentity) {
  Pair pair;
  auto again = start_p2p_sync_blocking(pair.a.state, "other id", "tag");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, pair.a.port);
  EXPECT_EQ(pair.a.peer_count(), 1u);  // same tag, discovery running: nothing closed
  EXPECT_EQ(*pair.a.state.device_id.lock_or_recover(), "A");

  // A retag, even to the same tag, closes every peer without a peer-lost and restarts discovery.
  const std::size_t starts = pair.a.discovery.starts.size();
  ASSERT_TRUE(restart_p2p_discovery(pair.a.state, "tag").ok());
  EXPECT_EQ(pair.a.peer_count(), 0u);
  EXPECT_EQ(pair.a.discovery.starts.size(), starts + 1);
  EXPECT_TRUE(pair.b.wait_peers(0));
  EXPECT_EQ(pair.a.recorder.count("p2p://peer-lost"), 0u);

  ASSERT_TRUE(dial_peer(pair.a.state, "B", pair.b.endpoint()).ok());
  ASSERT_TRUE(pair.b.wait_peers(1));
  stop_p2p_sync_blocking(pair.a.state);
  EXPECT_EQ(pair.a.peer_count(), 0u);
  EXPECT_TRUE(pair.a.state.stopping);
  // Stopped: a new connection is closed unread, with no diagnostic.
  const int client = connect_to(pair.a.port);
  EXPECT_TRUE(closed_within(client, 5s));
  ::close(client);

  auto restarted = start_p2p_sync_blocking(pair.a.state, "A2", "new tag");
  ASSERT_TRUE(restarted.ok());
  EXPECT_EQ(*restarted, pair.a.port);
  EXPECT_FALSE(pair.a.state.stopping);
  EXPECT_EQ(pair.a.discovery.starts.back().discovery_tag, "new tag");
  EXPECT_EQ(pair.a.discovery.starts.back().device_id, "A");

  P2pState fresh;
  EXPECT_EQ(restart_p2p_discovery(fresh, "tag").message(), "p2p sync has not been started");
  stop_p2p_sync_blocking(fresh);  // a stop before any start leaves nothing to undo
}

TEST(LanTransportTest, TheConnectionDialedByTheSmallerIdSurvives) {
  for (const bool smaller_first : {true, false}) {
    SCOPED_TRACE(smaller_first ? "A dials first" : "B dials first");
    Side a{"A"};
    Side b{"B"};
    if (smaller_first) {
      ASSERT_TRUE(dial_peer(a.state, "B", b.endpoint()).ok());
      ASSERT_TRUE(b.wait_peers(1));
      ASSERT_TRUE(dial_peer(b.state, "A", a.endpoint()).ok());
    } else {
      ASSERT_TRUE(dial_peer(b.state, "A", a.endpoint()).ok());
      ASSERT_TRUE(a.wait_peers(1));
      ASSERT_TRUE(dial_peer(a.state, "B", b.endpoint()).ok());
    }
    // A's dial ends up the one connection on both sides: outbound on A, inbound on B.
    const auto settled = [](Side& side, bool inbound) {
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < until) {
        {
          auto peers = side.state.peers.lock_or_recover();
          if (peers->size() == 1 && peers->front().inbound == inbound) return true;
        }
        side.recorder.wait([](auto&, auto&) { return false; }, 20ms);
      }
      return false;
    };
    EXPECT_TRUE(settled(a, false));
    EXPECT_TRUE(settled(b, true));
    EXPECT_EQ(a.recorder.count("p2p://peer-lost"), 0u);
    if (smaller_first) {
      EXPECT_EQ(b.recorder.count("p2p://peer-lost"), 0u);
    }
    EXPECT_EQ(send_frame(a.state, "B", bytes_of("one")), 1u);
    EXPECT_TRUE(has_frame(b.recorder, bytes_of("one")));
  }
}

TEST(LanTransportTest, TheRegistryRefusesASeventeenthDeviceAndUnprovenDuplicates) {
  Side a{"A"};
  std::vector<int> clients;
  for (int i = 0; i < 17; ++i) {
    clients.push_back(connect_to(a.port));
    // Data right behind the handshake, in the same write, is delivered.
    Bytes wire = *lan_frame::encode_handshake("tag", "device-" + std::to_string(10 + i));
    const Bytes data = *lan_frame::frame(reinterpret_cast<const std::uint8_t*>("hi"), 2);
    wire.insert(wire.end(), data.begin(), data.end());
    write_all(clients.back(), wire);
    if (i < 16) {
      ASSERT_TRUE(a.wait_peers(static_cast<std::size_t>(i) + 1));
    }
  }
  EXPECT_TRUE(closed_within(clients.back(), 5s));
  EXPECT_EQ(a.peer_count(), kMaxPeers);
  EXPECT_EQ(a.state.next_serial.load(), 18u);  // the refused connection took a serial too
  EXPECT_TRUE(a.recorder.wait([](auto&, const std::vector<Bytes>& frames) { return frames.size() >= 16; }));
  EXPECT_EQ(a.recorder.count("p2p://peer"), 16u);

  // Another connection for a registered device that is not the preferred one is refused.
  set_peer_verified(a.state, "device-10", true);
  const int again = connect_to(a.port);
  write_all(again, *lan_frame::encode_handshake("tag", "device-10"));
  EXPECT_TRUE(closed_within(again, 5s));
  ::close(again);

  // A false verdict closes the device's connection with a peer-lost.
  set_peer_verified(a.state, "device-11", false);
  EXPECT_EQ(a.peer_count(), kMaxPeers - 1);
  EXPECT_TRUE(closed_within(clients[1], 5s));
  EXPECT_TRUE(a.recorder.wait([](const auto& events, auto&) {
    for (const auto& [name, payload] : events)
      if (name == "p2p://peer-lost" && payload["deviceId"] == "device-11" && payload["remainingPeers"] == 15)
        return true;
    return false;
  }));
  for (const int fd : clients) ::close(fd);
}

TEST(LanTransportTest, AProvenConnectionIsNotDisplacedByAnUnprovenOne) {
  // "Z" sorts after "C": C's inbound dial is the preferred connection, and would replace Z's own dial.
  Side z{"Z"};
  Side c{"C"};
  ASSERT_TRUE(dial_peer(z.state, "C", c.endpoint()).ok());
  ASSERT_TRUE(z.wait_peers(1));
  set_peer_verified(z.state, "C", true);
  const int forged = connect_to(z.port);
  write_all(forged, *lan_frame::encode_handshake("tag", "C"));
  EXPECT_TRUE(closed_within(forged, 5s));
  ::close(forged);
  auto peers = z.state.peers.lock_or_recover();
  ASSERT_EQ(peers->size(), 1u);
  EXPECT_FALSE(peers->front().inbound);
}

TEST(LanTransportTest, AFrameOverTheLimitEndsOnlyItsConnection) {
  Side a{"A"};
  const int bad = connect_to(a.port);
  const int good = connect_to(a.port);
  write_all(bad, *lan_frame::encode_handshake("tag", "bad"));
  write_all(good, *lan_frame::encode_handshake("tag", "good"));
  ASSERT_TRUE(a.wait_peers(2));
  write_all(bad, {0x01, 0x00, 0x00, 0x01});  // 16,777,217 bytes declared
  EXPECT_TRUE(closed_within(bad, 5s));
  EXPECT_TRUE(a.recorder.wait([](const auto& events, auto&) {
    for (const auto& [name, payload] : events)
      if (name == "p2p://peer-lost" && payload == json({{"deviceId", "bad"}, {"remainingPeers", 1}})) return true;
    return false;
  }));
  EXPECT_EQ(send_frame(a.state, "good", bytes_of("still here")), 1u);
  ::close(bad);
  ::close(good);
}

}  // namespace
}  // namespace vondo::sync::testing
