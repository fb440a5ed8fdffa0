/*
 * Turns control payloads into length-prefixed frames and back, and reads frames from a socket. On
 * the way out, an encoder checks its ids, `tagged_fields` lays out the kind byte and fields, and
 * `frame` adds the prefix. On the way in, `read_frame` takes a payload through a FrameReader, and
 * a decoder splits it with `fields_of` before checking each field's content. The reader's buffer
 * can hold the start of the next frame, so all reads of one connection must go through the same
 * reader.
 */
#include "lan_frame.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vondo::lan_frame {
namespace {

constexpr std::size_t kMaxField = 255;

// Most significant byte first, each cast keeping the low eight bits: 300 is written as 00 00 01
// 2C. The size must fit in 32 bits, which the limit in `frame` ensures.
void put_length(Bytes& out, std::size_t size) {
  out.push_back(static_cast<std::uint8_t>(size >> 24));
  out.push_back(static_cast<std::uint8_t>(size >> 16));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size));
}

// Passes a refusal by `tagged_fields` straight through, so the encoders can chain the two steps.
std::optional<Bytes> prefixed(const std::optional<Bytes>& payload) {
  if (!payload) return std::nullopt;
  return frame(payload->data(), payload->size());
}

bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t count = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Starting at C2 leaves out C0 and C1, which could only begin overlong forms; that is why the
    // check after the loop has no case for two-byte sequences. Stray continuation bytes and leads
    // above F4 reach the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
      point = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      point = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      point = lead & 0x07U;
    } else {
      return false;
    }
    // The remainder includes the lead byte, hence `<=`: a three-byte sequence with two bytes left
    // has count 2 and is refused before the loop reads past the end.
    if (bytes.size() - i <= count) return false;
    for (std::size_t k = 1; k <= count; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0U) != 0x80U) return false;
      // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC.
      point = (point << 6) | (next & 0x3FU);
    }
    // Overlong forms, surrogates and points past U+10FFFF.
    if ((count == 2 && point < 0x800) || (count == 3 && point < 0x10000) || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += count + 1;
  }
  return true;
}

/** The fields of a control payload of `kind`, each checked only for presence; nullopt when malformed. */
std::optional<std::vector<std::string>> fields_of(const Bytes& payload, std::uint8_t kind, std::size_t count) {
  if (payload.empty() || payload[0] != kind) return std::nullopt;
  std::vector<std::string> fields;
  std::size_t at = 1;
  for (std::size_t index = 0; index < count; ++index) {
    if (at >= payload.size()) return std::nullopt;
    const std::size_t size = payload[at++];
    // `at` is at most the payload's size here, so the subtraction cannot wrap. A length of 0
    // passes and yields an empty field.
    if (payload.size() - at < size) return std::nullopt;
    fields.emplace_back(reinterpret_cast<const char*>(payload.data() + at), size);
    at += size;
  }
  // Bytes left over after the last field make the payload malformed. With count 2, 01 01 41 02 42
  // 43 gives "A" and "BC"; one more byte would refuse it.
  if (at != payload.size()) return std::nullopt;
  return fields;
}

bool good_text(const std::string& field) { return valid_utf8(field); }
bool good_id(const std::string& field) { return !field.empty() && valid_utf8(field); }

std::optional<Mac> mac_of(const std::string& field) {
  Mac mac{};
  // The exact length check is what makes the fixed-size copy below valid.
  if (field.size() != mac.size()) return std::nullopt;
  std::memcpy(mac.data(), field.data(), mac.size());
  return mac;
}

std::string_view mac_view(const Mac& mac) { return {reinterpret_cast<const char*>(mac.data()), mac.size()}; }

}  // namespace

Result<std::size_t> FrameReader::read_some(std::uint8_t* out, std::size_t size) {
  for (;;) {
    if (deadline_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
      // `left` is cut to whole milliseconds, so less than one millisecond already counts as timed
      // out.
      if (left.count() <= 0) return fail("LAN frame timed out");
      pollfd waiting{fd_, POLLIN, 0};
      // Adding 1 makes up for the truncation: with 2.7 ms left, poll waits up to 3 ms instead of
      // waking early and looping.
      const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return fail(std::strerror(errno));
      if (ready == 0) continue;  // the deadline check above ends it
    }
    const ssize_t got = ::read(fd_, out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::strerror(errno));
    // 0 means the end of the stream. It is not an error at this level; `fill` passes it on and
    // `read_exact` turns it into a failure.
    return static_cast<std::size_t>(got);
  }
}

Result<std::size_t> FrameReader::fill() {
  if (buffered() > 0) return buffered();
  auto got = read_some(buffer_.data(), buffer_.size());
  if (!got) return got.error();
  begin_ = 0;
  end_ = *got;
  return *got;
}

Status FrameReader::read_exact(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  const std::size_t from_buffer = std::min(size, buffered());
  // An empty frame's payload has no storage at all: nothing to copy, and memcpy may not be given null.
  if (from_buffer > 0) std::memcpy(out, buffer_.data() + begin_, from_buffer);
  begin_ += from_buffer;
  done += from_buffer;
  while (done < size) {
    // Large remainders go straight into the destination; small ones refill the buffer first.
    if (size - done >= buffer_.size()) {
      // The loop is only reached once the buffer is drained, so reading past it keeps the bytes in
      // order. For 10000 bytes with 100 buffered, 9900 remain and are read directly; if 5000
      // arrive, the last 4900 go through the buffer.
      auto got = read_some(out + done, size - done);
      if (!got) return got.error();
      if (*got == 0) return fail("LAN frame ended early");
      done += *got;
      continue;
    }
    auto got = read_some(buffer_.data(), buffer_.size());
    if (!got) return got.error();
    if (*got == 0) return fail("LAN frame ended early");
    begin_ = 0;
    end_ = *got;
    // The refill may bring more than was asked for. The surplus stays between `begin_` and `end_`
    // for the next call.
    const std::size_t take = std::min(size - done, buffered());
    std::memcpy(out + done, buffer_.data(), take);
    begin_ += take;
    done += take;
  }
  return ok_status();
}

Result<std::optional<Bytes>> read_frame(FrameReader& reader, std::size_t limit) {
  // Filling first separates a clean end from a broken one: 0 here means no byte of a frame has
  // arrived, whereas `read_exact` would report the same end as an error.
  auto filled = reader.fill();
  if (!filled) return filled.error();
  if (*filled == 0) return std::optional<Bytes>{};
  std::array<std::uint8_t, 4> prefix{};
  if (auto status = reader.read_exact(prefix.data(), prefix.size()); !status) return status.error();
  // Each byte is widened before its shift, so a high first byte cannot overflow an int. 00 00 01
  // 2C gives 300.
  const std::size_t size = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                           (std::size_t{prefix[2]} << 8) | std::size_t{prefix[3]};
  if (size > limit) return fail(kOversizeMessage);
  Bytes payload(size);
  if (auto status = reader.read_exact(payload.data(), size); !status) return status.error();
  // A frame of length 0 yields an empty payload, which callers must keep apart from the nullopt
  // for the end of the stream.
  return std::optional<Bytes>(std::move(payload));
}

std::optional<Bytes> frame(const std::uint8_t* payload, std::size_t size) {
  if (size > kMaxPayload) return std::nullopt;
  Bytes out;
  out.reserve(size + 4);
  put_length(out, size);
  out.insert(out.end(), payload, payload + size);
  return out;
}

std::optional<Bytes> tagged_fields(std::uint8_t kind, const std::vector<std::string_view>& fields) {
  Bytes out{kind};
  for (const auto field : fields) {
    // A longer field would not fit its length byte: 256 would be written as 0. The number of
    // fields is not written, so the decoder has to know it for each kind.
    if (field.size() > kMaxField) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
  }
  return out;
}

bool is_transfer_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool good =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!good) return false;
  }
  return true;
}

std::optional<std::string> text(std::string_view bytes) {
  if (!valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<Bytes> encode_handshake(std::string_view discovery_tag, std::string_view device_id) {
  // The decoder refuses an empty device id too, while an empty discovery tag is allowed on both
  // sides.
  if (device_id.empty()) return std::nullopt;
  return prefixed(tagged_fields(kSyncHandshake, {discovery_tag, device_id}));
}

std::optional<Bytes> encode_transfer_handshake(std::string_view discovery_tag, std::string_view sender_id,
                                               std::string_view transfer_id) {
  if (sender_id.empty() || !is_transfer_id(transfer_id)) return std::nullopt;
  return prefixed(tagged_fields(kTransferHandshake, {discovery_tag, sender_id, transfer_id}));
}

std::optional<Bytes> encode_transfer_callback(std::string_view discovery_tag, std::string_view callee_id,
                                              std::string_view transfer_id, const Mac& mac) {
  if (callee_id.empty() || !is_transfer_id(transfer_id)) return std::nullopt;
  // `mac_view` only points into `mac`; that is enough because `tagged_fields` copies the bytes
  // before returning.
  return prefixed(tagged_fields(kTransferCallback, {discovery_tag, callee_id, transfer_id, mac_view(mac)}));
}

std::optional<Handshake> decode_handshake(const Bytes& payload) {
  auto fields = fields_of(payload, kSyncHandshake, 2);
  if (!fields || !good_text((*fields)[0]) || !good_id((*fields)[1])) return std::nullopt;
  return Handshake{std::move((*fields)[0]), std::move((*fields)[1])};
}

std::optional<TransferHandshake> decode_transfer_handshake(const Bytes& payload) {
  auto fields = fields_of(payload, kTransferHandshake, 3);
  // `fields` must be tested first: the short-circuit keeps the indexing from touching an empty
  // optional.
  if (!fields || !good_text((*fields)[0]) || !good_id((*fields)[1]) || !is_transfer_id((*fields)[2]))
    return std::nullopt;
  return TransferHandshake{std::move((*fields)[0]), std::move((*fields)[1]), std::move((*fields)[2])};
}

std::optional<TransferCallback> decode_transfer_callback(const Bytes& payload) {
  auto fields = fields_of(payload, kTransferCallback, 4);
  if (!fields || !good_text((*fields)[0]) || !good_id((*fields)[1]) || !is_transfer_id((*fields)[2]))
    return std::nullopt;
  // The mac is checked before any field is moved out, so a wrong length simply refuses the
  // payload.
  auto mac = mac_of((*fields)[3]);
  if (!mac) return std::nullopt;
  return TransferCallback{std::move((*fields)[0]), std::move((*fields)[1]), std::move((*fields)[2]), *mac};
}

std::optional<TransferCall> decode_transfer_call(const Bytes& payload) {
  // This kind carries no discovery tag, so the caller's id is field 0 and the mac is field 2, not
  // 3 as in the call-back.
  auto fields = fields_of(payload, kTransferCall, 3);
  if (!fields || !good_id((*fields)[0]) || !is_transfer_id((*fields)[1])) return std::nullopt;
  auto mac = mac_of((*fields)[2]);
  if (!mac) return std::nullopt;
  return TransferCall{std::move((*fields)[0]), std::move((*fields)[1]), *mac};
}

}  // namespace vondo::lan_frame
