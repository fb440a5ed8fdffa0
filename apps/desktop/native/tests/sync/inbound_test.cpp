// The accepting side: the LAN address filter, the handshake slots, the first frame's time limit and its
// checks, and that stopping joins every LAN thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/sync/support.hpp"

namespace vondo::sync::testing {
namespace {

// Builds a numeric address with port 4000. A colon marks IPv6, as dotted IPv4 text has none.
// inet_pton returns 1 only for text it could parse, so a mistyped case fails here and not in the
// filter.
sockaddr_storage address_of(const std::string& ip) {
  sockaddr_storage out{};
  if (ip.find(':') != std::string::npos) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(4000);
    EXPECT_EQ(::inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr), 1) << ip;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(4000);
    EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &v4.sin_addr), 1) << ip;
  }
  return out;
}

TEST(LanInboundTest, TheAddressFilterRunsOnTheAcceptPath) {
  struct Case {
    const char* address;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"172.31.255.255", true}, {"fe80::1", true},         {"10.1.2.3", true},     {"192.168.0.9", true},
      {"127.0.0.1", true},      {"169.254.1.1", true},     {"::1", true},          {"fd00::5", true},
      {"172.32.0.1", false},    {"100.64.1.1", false},     {"203.0.113.5", false}, {"8.8.8.8", false},
      {"2001:db8::1", false},   {"172.15.255.255", false},
  };
  Side a{"A"};
  std::vector<int> remote_ends;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto remote = address_of(c.address);
    EXPECT_EQ(is_lan_address(remote), c.accepted);
    // A socket pair stands for the accepted connection; the handshake waits in it already.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Each address gets its own device id, so an accepted connection adds one peer to the count
    // instead of repeating an earlier one.
    write_all(fds[1], *lan_frame::encode_handshake("tag", std::string("peer ") + c.address));
    const std::size_t peers = a.peer_count();
    // Takes over fds[0]; from here on the test closes only the far end.
    accept_inbound(a.state, fds[0], remote);
    if (c.accepted) {
      EXPECT_EQ(a.peer_count(), peers + 1);
    } else {
      EXPECT_EQ(a.peer_count(), peers);
      const auto refused = a.recorder.diagnostics("conn_rejected_non_lan");
      ASSERT_FALSE(refused.empty());
      // The address is reported without its port. The newest report is compared, because refusals
      // add up over the loop.
      EXPECT_EQ(refused.back(), json({{"event", "conn_rejected_non_lan"}, {"address", c.address}}));
      EXPECT_TRUE(closed_within(fds[1], 1s));  // closed, nothing written back
    }
    // The far ends stay open until the loop is over, so no accepted peer sees its stream end while
    // later cases compare peer counts.
    remote_ends.push_back(fds[1]);
  }
  for (const int fd : remote_ends) ::close(fd);
}

TEST(LanInboundTest, FirstFramesAreCheckedAndRefusedSilently) {
  Side a{"A", "Tag"};
  struct Case {
    const char* name;
    Bytes wire;
    const char* diagnostic;  // nullptr: closed without one
  };
  // A length header alone: 0x4001 is 16385, one over the limit. No payload follows, so the refusal
  // has to come from the length and not from reading the bytes.
  Bytes oversize = {0, 0, 0x40, 0x01};
  // A well-formed frame of 5 bytes, 0x07 and "junk", so it passes the length check and fails only
  // in decoding.
  Bytes garbage = *lan_frame::frame(reinterpret_cast<const std::uint8_t*>("\x07junk"), 5);
  const std::vector<Case> cases = {
      {"tag differing in case", *lan_frame::encode_handshake("tag", "B"), "conn_tag_mismatch"},
      {"own device id", *lan_frame::encode_handshake("Tag", "A"), "conn_self"},
      {"transfer handshake from this device", *lan_frame::encode_transfer_handshake("Tag", "A", "t1"),
       "transfer_rejected"},
      {"transfer handshake, file transfer absent", *lan_frame::encode_transfer_handshake("Tag", "B", "t1"), nullptr},
      {"first frame over 16384 bytes", oversize, nullptr},
      {"undecodable first frame", garbage, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before each connection, because diagnostics from earlier cases stay in the recorder.
    const std::size_t before = c.diagnostic ? a.recorder.diagnostics(c.diagnostic).size() : 0;
    const int client = connect_to(a.port);
    write_all(client, c.wire);
    EXPECT_TRUE(closed_within(client, 5s));
    ::close(client);
    // The diagnostic goes out before the connection closes.
    if (c.diagnostic) {
      EXPECT_EQ(a.recorder.diagnostics(c.diagnostic).size(), before + 1);
    }
  }
  EXPECT_EQ(a.peer_count(), 0u);
  // A refused client must not surface as a peer event either.
  EXPECT_EQ(a.recorder.count("p2p://peer"), 0u);
}

TEST(LanInboundTest, SilentAndTricklingClientsAreCutAtTheLimit) {
  Side a{"A"};
  // Shortened before any client connects, so the silent ones below run into it quickly.
  a.state.first_frame_limit = 1500ms;
  std::vector<int> silent;
  silent.reserve(8);
  for (int i = 0; i < 8; ++i) silent.push_back(connect_to(a.port));
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Waits until all eight slots are taken. Otherwise the ninth client could get a free slot and
  // would not be turned away as busy.
  while (a.state.handshakes.load() < 8 && std::chrono::steady_clock::now() < until)
    a.recorder.wait([](auto&, auto&) { return false; }, 10ms);
  ASSERT_EQ(a.state.handshakes.load(), 8u);
  const int ninth = connect_to(a.port);
  EXPECT_TRUE(closed_within(ninth, 5s));
  EXPECT_EQ(a.recorder.diagnostics("conn_handshake_busy"), std::vector<json>{json({{"event", "conn_handshake_busy"}})});
  ::close(ninth);
  for (const int fd : silent) {
    EXPECT_TRUE(closed_within(fd, 5s));
    ::close(fd);
  }

  // A byte every 40 % of the limit: each read is quick, but the frame as a whole is too slow.
  const auto started = std::chrono::steady_clock::now();
  const int trickle = connect_to(a.port);
  const Bytes handshake = *lan_frame::encode_handshake("tag", "B");
  bool closed = false;
  for (std::size_t i = 0; i < handshake.size() && !closed; ++i) {
    // A failed send means the other side has already closed, which the check after the loop
    // confirms. MSG_NOSIGNAL keeps that from raising SIGPIPE and ending the test process.
    if (::send(trickle, &handshake[i], 1, MSG_NOSIGNAL) != 1) break;
    // Serves as the pause between bytes too: it waits up to 600 ms for the close. Bytes go out at
    // about 0, 600 and 1200 ms, so the limit of 1500 ms falls while waiting after the third.
    closed = closed_within(trickle, 600ms);
  }
  if (!closed) closed = closed_within(trickle, 5s);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(closed);
  // The lower bound leaves 100 ms of tolerance under the limit. The upper one shows that the limit
  // does not start afresh with each byte.
  EXPECT_GE(elapsed, 1400ms);
  EXPECT_LT(elapsed, 4s);
  EXPECT_EQ(a.peer_count(), 0u);
  ::close(trickle);
}

TEST(LanInboundTest, ShutdownJoinsEveryLanThread) {
  // Taken as a baseline, so threads that exist already do not count against this test.
  const std::size_t before = lan_threads();
  {
    Side a{"A"};
    Side b{"B"};
    ASSERT_TRUE(dial_peer(a.state, "B", b.endpoint()).ok());
    ASSERT_TRUE(a.wait_peers(1) && b.wait_peers(1));
    const int stalled = connect_to(a.port);  // a handshake thread waiting on a silent client
    a.state.shutdown();
    b.state.shutdown();
    // Compared while both Sides are still in scope: the shutdown calls themselves must have joined
    // the threads, including the one waiting on the silent client, not the destructors.
    EXPECT_EQ(lan_threads(), before);
    EXPECT_TRUE(closed_within(stalled, 5s));
    ::close(stalled);
    // Shutdown is final: a later start on the same state fails.
    EXPECT_FALSE(start_p2p_sync_blocking(a.state, "A", "tag").ok());
  }
  EXPECT_EQ(lan_threads(), before);
}

}  // namespace
}  // namespace vondo::sync::testing
