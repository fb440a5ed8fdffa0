/*
 * Checks the LAN frame format against test vectors in a JSON file and against a few hand-made
 * streams. The vectors hold their bytes as hex, so the helpers turn them into byte strings for the
 * encoders and turn decoded fields back into hex for comparison. A null expectation means the
 * codec must refuse the input. Reading is tested over real socket pairs, with a writer thread
 * feeding one end while the test takes frames from the other.
 */
#include "lan_frame.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/build_paths.hpp"

namespace vondo::lan_frame {
namespace {

using json = nlohmann::json;

// Parsing throws when the file is missing or malformed, so a wrong data directory fails the test
// instead of passing with no vectors.
json vectors() {
  std::ifstream file(std::string(VONDO_TESTDATA_DIR) + "/lan-frames.json");
  return json::parse(file);
}

// Takes two digits per byte: "0009" gives 0 and 9. An odd last digit is ignored, and text that
// does not start with a hex digit makes std::stoi throw.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Keeps the bytes as they are, so vectors can carry zero bytes or invalid UTF-8 that a JSON string
// could not hold plainly.
std::string as_text(const std::string& hex) {
  const Bytes bytes = from_hex(hex);
  return {bytes.begin(), bytes.end()};
}

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so the shift gives an index from 0 to 15; a negative char would index before the
  // table. 0xA9 becomes "a9".
  for (const unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}
std::string to_hex(const Bytes& bytes) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Starts from zeros and copies what fits: shorter hex leaves zeros at the end, longer hex is cut
// to the size of a Mac.
Mac mac_of(const std::string& hex) {
  Mac mac{};
  const Bytes bytes = from_hex(hex);
  std::copy_n(bytes.begin(), std::min(bytes.size(), mac.size()), mac.begin());
  return mac;
}

/** A connected socket pair whose one end a writer thread fills with `stream` and then closes. */
struct Stream {
  explicit Stream(Bytes stream) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    read_end = fds[0];
    // Writing happens on its own thread because a stream larger than the socket buffer would block
    // before the test had begun to read. Closing the descriptor afterwards gives the reader its
    // end of stream.
    writer = std::thread([fd = fds[1], bytes = std::move(stream)] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from `done`. It gives up on
        // an error, such as the read end having been shut down.
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
      }
      ::close(fd);
    });
  }
  ~Stream() {
    ::shutdown(read_end, SHUT_RDWR);
    // The shutdown has to come first: a test that stops reading early may leave the writer blocked
    // in a write, and this join would then never return.
    writer.join();
    ::close(read_end);
  }
  int read_end = -1;
  std::thread writer;
};

// Runs the encoder named by the vector on its hex fields. An unknown encoder name gives no value,
// just as a refusal does.
std::optional<std::string> encoded(const json& vector) {
  const auto& f = vector["fields"];
  const std::string encoder = vector["encoder"];
  std::optional<Bytes> frame;
  if (encoder == "handshake") frame = encode_handshake(as_text(f[0]), as_text(f[1]));
  if (encoder == "transferHandshake") frame = encode_transfer_handshake(as_text(f[0]), as_text(f[1]), as_text(f[2]));
  if (encoder == "transferCallback")
    frame = encode_transfer_callback(as_text(f[0]), as_text(f[1]), as_text(f[2]), mac_of(f[3]));
  if (!frame) return std::nullopt;
  return to_hex(*frame);
}

// Returns the decoded fields as hex in the order the vectors list them, or nothing if the payload
// is refused. Any decoder name other than the three tested for falls through to
// decode_transfer_call.
std::optional<std::vector<std::string>> decoded(const std::string& decoder, const Bytes& payload) {
  const auto mac = [](const Mac& m) {
    return to_hex(std::string_view(reinterpret_cast<const char*>(m.data()), m.size()));
  };
  if (decoder == "handshake") {
    auto d = decode_handshake(payload);
    if (!d) return std::nullopt;
    return std::vector{to_hex(d->discovery_tag), to_hex(d->device_id)};
  }
  if (decoder == "transferHandshake") {
    auto d = decode_transfer_handshake(payload);
    if (!d) return std::nullopt;
    return std::vector{to_hex(d->discovery_tag), to_hex(d->sender_id), to_hex(d->transfer_id)};
  }
  if (decoder == "transferCallback") {
    auto d = decode_transfer_callback(payload);
    if (!d) return std::nullopt;
    return std::vector{to_hex(d->discovery_tag), to_hex(d->callee_id), to_hex(d->transfer_id), mac(d->mac)};
  }
  auto d = decode_transfer_call(payload);
  if (!d) return std::nullopt;
  return std::vector{to_hex(d->caller_id), to_hex(d->transfer_id), mac(d->mac)};
}

TEST(LanFrameTest, SharedVectorsEncodeAndDecodeAlike) {
  const json all = vectors();
  for (const auto& vector : all["encode"]) {
    SCOPED_TRACE(vector["name"].get<std::string>());
    // A null frame marks fields the encoder must refuse.
    if (vector["frame"].is_null())
      EXPECT_EQ(encoded(vector), std::nullopt);
    else
      EXPECT_EQ(encoded(vector), vector["frame"].get<std::string>());
  }
  for (const auto& vector : all["decode"]) {
    SCOPED_TRACE(vector["name"].get<std::string>());
    const auto fields = decoded(vector["decoder"], from_hex(vector["payload"]));
    if (vector["fields"].is_null())
      EXPECT_EQ(fields, std::nullopt);
    else
      EXPECT_EQ(fields, vector["fields"].get<std::vector<std::string>>());
  }
  for (const auto& vector : all["taggedFields"]) {
    SCOPED_TRACE(vector["name"].get<std::string>());
    std::vector<std::string> texts;
    for (const auto& field : vector["fields"]) texts.push_back(as_text(field));
    const auto payload = tagged_fields(vector["kind"].get<std::uint8_t>(), {texts.begin(), texts.end()});
    if (vector["payload"].is_null())
      EXPECT_EQ(payload, std::nullopt);
    else
      EXPECT_EQ(payload ? to_hex(*payload) : "", vector["payload"].get<std::string>());
  }
  for (const auto& id : all["transferIds"]["valid"]) EXPECT_TRUE(is_transfer_id(id.get<std::string>())) << id;
  for (const auto& id : all["transferIds"]["invalid"]) EXPECT_FALSE(is_transfer_id(id.get<std::string>())) << id;
}

TEST(LanFrameTest, SharedStreamsReadFrameByFrame) {
  const json all = vectors();  // the loop below walks into it: it must outlive the loop
  for (const auto& vector : all["read"]) {
    SCOPED_TRACE(vector["name"].get<std::string>());
    Stream stream(from_hex(vector["stream"]));
    // One reader serves the whole stream, so each read has to begin exactly where the previous
    // frame ended.
    FrameReader reader(stream.read_end);
    std::vector<std::string> frames;
    std::string end;
    // The guard bounds the loop at 16 reads, the one that finds the end included. If no end turns
    // up, `end` stays empty and the comparison below fails instead of looping forever.
    for (int guard = 0; guard < 16 && end.empty(); ++guard) {
      // Three outcomes: a failure, told apart by its message when a frame is oversize; a success
      // without a frame, which is a clean end between frames; or a payload.
      auto frame = read_frame(reader, vector["limit"].get<std::size_t>());
      if (!frame)
        end = frame.message() == kOversizeMessage ? "oversize" : "error";
      else if (!*frame)
        end = "clean";
      else
        frames.push_back(to_hex(**frame));
    }
    EXPECT_EQ(frames, vector["frames"].get<std::vector<std::string>>());
    EXPECT_EQ(end, vector["end"].get<std::string>());
  }
}

TEST(LanFrameTest, PayloadsAtEachLimitAreRead) {
  for (const std::size_t limit : {kMaxFirstFrame, kMaxPayload}) {
    SCOPED_TRACE(limit);
    Bytes payload(limit);
    // Multiplying by 7 steps through all 256 byte values before repeating (0, 7, 14 up to 252,
    // then 3), so lost or shifted bytes show in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    Stream stream(*frame(payload.data(), payload.size()));
    FrameReader reader(stream.read_end);
    auto read = read_frame(reader, limit);
    ASSERT_TRUE(read.ok()) << read.message();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, payload);
  }
  // One byte past the limit is refused when the frame is built, so nothing oversize reaches a
  // socket.
  Bytes over(kMaxPayload + 1);
  EXPECT_EQ(frame(over.data(), over.size()), std::nullopt);
}

TEST(LanFrameTest, ADeadlineEndsAFrameThatStopsHalfWay) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The header announces 9 bytes but only one follows. The write end stays open, so the deadline
  // and not an end of stream has to stop the read.
  const std::uint8_t part[] = {0, 0, 0, 9, 1};
  ASSERT_EQ(::write(fds[1], part, sizeof part), static_cast<ssize_t>(sizeof part));
  FrameReader reader(fds[0]);
  // A fixed point in time for the whole frame, so the byte that did arrive does not extend the
  // wait.
  reader.set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  auto read = read_frame(reader, kMaxFirstFrame);
  EXPECT_FALSE(read.ok());
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vondo::lan_frame
