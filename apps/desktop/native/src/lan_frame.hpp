// LAN frames: the unit on the TCP connections between devices, a 4-byte big-endian payload length
// followed by the payload, and the control payloads that say what a connection is for (the sync
// handshake, the transfer handshake and call-back, and the transfer call carried on a sync connection).
//
// A control payload is one kind byte followed by a fixed number of fields, each a length byte (0 to 255)
// and that many bytes; it ends exactly after its last field. Every other payload on a sync connection
// belongs to the front end and is opaque here, except that a first byte 5 always means a transfer call.
//
// Everything but `FrameReader` is a pure function, safe on any thread. Decoders never say why a payload
// is refused: they answer nullopt and the caller closes the connection or ignores the frame.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vondo::lan_frame {

using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 32>;

/** The largest payload this system writes, and the limit on a registered peer connection. */
inline constexpr std::size_t kMaxPayload = 16'777'216;
/** The limit on the first frame of an accepted connection. */
inline constexpr std::size_t kMaxFirstFrame = 16'384;
/** The size of a reader's buffer. */
inline constexpr std::size_t kReaderBuffer = 8'192;
inline constexpr const char* kOversizeMessage = "LAN frame exceeds the size limit";

enum Kind : std::uint8_t {
  kSyncHandshake = 1,
  kTransferHandshake = 2,
  kTransferCallback = 3,
  kTransferCall = 5,
};

/**
 * A buffered reader over a connected socket it does not own (the caller closes the descriptor after the
 * reader is done). One thread at a time. With a deadline set, every read waits at most until then and
 * fails with "LAN frame timed out" after it: the limit is on the whole frame, not on each read.
 */
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd), buffer_(kReaderBuffer) {}
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }
  int fd() const { return fd_; }
  std::size_t buffered() const { return end_ - begin_; }

  /** Fills the buffer with one read when it is empty; 0 at the end of the stream. */
  Result<std::size_t> fill();
  /** Copies exactly `size` bytes out of the buffer and the socket; the end of the stream is an error. */
  Status read_exact(std::uint8_t* out, std::size_t size);

 private:
  Result<std::size_t> read_some(std::uint8_t* out, std::size_t size);

  int fd_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

/**
 * The next payload, at most `limit` bytes (the limit itself included); nullopt when the stream ends
 * cleanly before a frame's first byte. Fails on a socket error, a time-out, an end inside a frame, or a
 * declared length above the limit ("LAN frame exceeds the size limit", before anything is allocated).
 * Any failure leaves the stream unusable. Blocks on the socket.
 */
Result<std::optional<Bytes>> read_frame(FrameReader& reader, std::size_t limit);

/** The payload with its 4-byte length prefix; nullopt above kMaxPayload. */
std::optional<Bytes> frame(const std::uint8_t* payload, std::size_t size);

/** The kind byte followed by each field with its length byte; nullopt when a field is over 255 bytes. */
std::optional<Bytes> tagged_fields(std::uint8_t kind, const std::vector<std::string_view>& fields);

/** 1 to 64 bytes, each one of A-Z, a-z, 0-9, "-" and "_". */
bool is_transfer_id(std::string_view id);

/** The bytes as text when they are valid UTF-8. */
std::optional<std::string> text(std::string_view bytes);

struct Handshake {
  std::string discovery_tag;
  std::string device_id;
};
struct TransferHandshake {
  std::string discovery_tag;
  std::string sender_id;
  std::string transfer_id;
};
struct TransferCallback {
  std::string discovery_tag;
  std::string callee_id;
  std::string transfer_id;
  Mac mac;
};
struct TransferCall {
  std::string caller_id;
  std::string transfer_id;
  Mac mac;
};

// Encoders answer a whole frame (prefix and payload), or nullopt when a field breaks its rule.
std::optional<Bytes> encode_handshake(std::string_view discovery_tag, std::string_view device_id);
std::optional<Bytes> encode_transfer_handshake(std::string_view discovery_tag, std::string_view sender_id,
                                               std::string_view transfer_id);
std::optional<Bytes> encode_transfer_callback(std::string_view discovery_tag, std::string_view callee_id,
                                              std::string_view transfer_id, const Mac& mac);

// Decoders take a payload without its prefix.
std::optional<Handshake> decode_handshake(const Bytes& payload);
std::optional<TransferHandshake> decode_transfer_handshake(const Bytes& payload);
std::optional<TransferCallback> decode_transfer_callback(const Bytes& payload);
std::optional<TransferCall> decode_transfer_call(const Bytes& payload);

}  // namespace vondo::lan_frame
