// The worker line protocol: the codec of both message families, the line reader and the streaming
// UTF-8 decoder the worker turns token bytes into text with.
#include <unistd.h>

#include <cerrno>
#include <set>

#include "llm.hpp"
#include "shell/bounded_json.hpp"

namespace vondo::llm {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Compact output with line feeds escaped inside strings, so a message always fits one line.
// Invalid UTF-8 becomes U+FFFD; the default handler would throw.
std::string dump(const ordered& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

/**
 * The line as one JSON object whose keys each appear once; nullopt otherwise. The parser keeps the
 * last of two equal keys, so duplicates are caught while parsing, at the object's own depth.
 */
std::optional<json> parse_object(std::string_view line) {
  // Runs ahead of the parser, so a line it refuses is never parsed.
  if (!shell::check_json_bounds(line).ok()) return std::nullopt;
  bool duplicate = false;
  // A stack with one key set per open object. {"a":{"a":1}} passes because the two keys land in
  // different sets, while {"a":1,"a":2} fails on the second insert.
  std::vector<std::set<std::string>> keys;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == json::parse_event_t::key && !keys.empty()) {
      if (!keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the check below.
  json value = json::parse(line.begin(), line.end(), watch, false);
  if (duplicate || !value.is_object()) return std::nullopt;
  return value;
}

/** The string member `key`, or nullopt when it is absent or not a string. */
std::optional<std::string> text_field(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// No conversion takes place: 0, 1 and "true" count as absent.
std::optional<bool> bool_field(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

}  // namespace

std::string encode(const WorkerRequest& request) {
  if (const auto* generate = std::get_if<Generate>(&request)) {
    return dump(ordered{{"cmd", "generate"},
                        {"id", generate->id},
                        {"system", generate->system},
                        {"user", generate->user},
                        {"max_output_tokens", generate->max_output_tokens}});
  }
  return dump(ordered{{"cmd", "cancel"}, {"id", std::get<Cancel>(request).id}});
}

// Each event type has its own branch. A type added to WorkerEvent needs one too, because the
// lambda returns nothing after the last.
ordered to_json(const WorkerEvent& event) {
  return std::visit(
      [](const auto& e) -> ordered {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Ready>) return ordered{{"kind", "ready"}};
        if constexpr (std::is_same_v<E, Token>) return ordered{{"kind", "token"}, {"id", e.id}, {"text", e.text}};
        if constexpr (std::is_same_v<E, Done>)
          return ordered{{"kind", "done"}, {"id", e.id}, {"cancelled", e.cancelled}};
        if constexpr (std::is_same_v<E, Failure>)
          return ordered{{"kind", "error"}, {"id", e.id}, {"message", e.message}};
      },
      event);
}

std::string encode(const WorkerEvent& event) { return dump(to_json(event)); }

// Any unusable line gives nullopt, which the worker's reader skips. Members it does not know are
// ignored, and both commands need an id.
std::optional<WorkerRequest> decode_request(std::string_view line) {
  const auto object = parse_object(line);
  if (!object) return std::nullopt;
  const auto cmd = text_field(*object, "cmd");
  const auto id = text_field(*object, "id");
  if (!cmd || !id) return std::nullopt;
  if (*cmd == "cancel") return Cancel{*id};
  if (*cmd != "generate") return std::nullopt;
  auto system = text_field(*object, "system");
  auto user = text_field(*object, "user");
  // 256 is accepted, while -1, 2.0 and "256" are refused. An integer too large for 64 bits is
  // refused as well, since the parser reads it as floating point.
  const auto tokens = object->find("max_output_tokens");
  // A JSON integer without sign, fraction or exponent is the only form the parser reads as unsigned.
  if (!system || !user || tokens == object->end() || !tokens->is_number_unsigned()) return std::nullopt;
  // Zero passes here; serve raises it to 1 and applies the upper limits.
  return Generate{*id, std::move(*system), std::move(*user), tokens->get<std::uint64_t>()};
}

// The reverse of to_json. "ready" is tested before the id is read because that event carries none;
// the others must have one, though it may be empty, as in a failure at start.
std::optional<WorkerEvent> decode_event(std::string_view line) {
  const auto object = parse_object(line);
  if (!object) return std::nullopt;
  const auto kind = text_field(*object, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "ready") return Ready{};
  auto id = text_field(*object, "id");
  if (!id) return std::nullopt;
  if (*kind == "token") {
    auto text = text_field(*object, "text");
    if (!text) return std::nullopt;
    return Token{std::move(*id), std::move(*text)};
  }
  if (*kind == "done") {
    const auto cancelled = bool_field(*object, "cancelled");
    if (!cancelled) return std::nullopt;
    return Done{std::move(*id), *cancelled};
  }
  if (*kind == "error") {
    auto message = text_field(*object, "message");
    if (!message) return std::nullopt;
    return Failure{std::move(*id), std::move(*message)};
  }
  return std::nullopt;
}

// Strict check by lead byte: it refuses overlong forms, surrogates, code points above U+10FFFF and
// sequences cut off at the end.
bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    // The range of the first continuation byte. Some lead bytes narrow it below; later
    // continuation bytes use the full 0x80 to 0xBF.
    unsigned char lower = 0x80, upper = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only encode values that fit in one byte.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      // After 0xE0 a smaller byte would be an overlong form of a value below U+0800. After 0xED a
      // byte above 0x9F would give a surrogate, U+D800 to U+DFFF.
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      // After 0xF0 a smaller byte would encode a value below U+10000. After 0xF4 a byte above 0x8F
      // would pass U+10FFFF.
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    // The sequence must end inside the text: for E2 82 alone, i is 0 and extra is 2, and 0 + 2 >=
    // 2 fails.
    if (i + static_cast<std::size_t>(extra) >= bytes.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      const unsigned char lo = k == 1 ? lower : 0x80, hi = k == 1 ? upper : 0xBF;
      if (c < lo || c > hi) return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// Returns the next line without its line ending, reading from the descriptor when the buffer holds
// no complete one. The end of input, a read error or a line of invalid UTF-8 ends the reader for
// good, and later calls give nullopt.
std::optional<std::string> LineReader::next() {
  while (!ended_) {
    // The search resumes where the last one stopped, so a long line arriving in many chunks is not
    // scanned from its start each time.
    const std::size_t feed = buffer_.find('\n', scanned_);
    if (feed != std::string::npos) {
      std::string line = buffer_.substr(0, feed);
      buffer_.erase(0, feed + 1);
      // The bytes left after the erase have not been searched, and they may already hold further
      // complete lines.
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Leaves the loop, so the lines still buffered behind an invalid one are dropped too.
      if (!valid_utf8(line)) break;
      return line;
    }
    scanned_ = buffer_.size();
    char chunk[8192];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    // A signal interrupted the read before any data came, which is not the end of the input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The last line may come without its line feed.
      ended_ = true;
      if (buffer_.empty() || !valid_utf8(buffer_)) break;
      std::string line = std::move(buffer_);
      buffer_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  ended_ = true;
  buffer_.clear();
  return std::nullopt;
}

// Appends one code point as UTF-8. The first code point of any kind sets started_, so a later
// U+FEFF is kept as text. Example: U+20AC takes the three-byte branch and becomes E2 82 AC.
void Utf8Stream::put(std::string& out, char32_t code) {
  if (!started_) {
    started_ = true;
    if (code == 0xFEFF) return;  // the byte-order mark at the start of the stream
  }
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The state lives in members between calls, so a character may be split over token pieces: E2 82
// returns nothing, and a following AC returns the whole character. An unfinished sequence stays
// pending.
std::string Utf8Stream::feed(std::string_view bytes) {
  // The decoder of the WHATWG Encoding Standard, one byte at a time; a byte that breaks a sequence gives
  // U+FFFD for the sequence and is read again on its own.
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed_ == 0) {
      ++i;
      if (b < 0x80) {
        put(out, b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
        // Keeps the payload bits of the lead byte; the continuation bytes add six bits each.
        code_ = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower_ = 0xA0;
        if (b == 0xED) upper_ = 0x9F;
        needed_ = 2;
        code_ = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_ = 0x90;
        if (b == 0xF4) upper_ = 0x8F;
        needed_ = 3;
        code_ = b & 0x07;
      } else {
        // 0x80 to 0xC1 and 0xF5 upward cannot start a sequence, so each such byte gives one
        // replacement character.
        put(out, 0xFFFD);
      }
      continue;
    }
    // The state is reset before the replacement is written, and i stays where it is. For E2 41 the
    // output is U+FFFD and then "A", so the valid byte is not lost.
    if (b < lower_ || b > upper_) {
      code_ = 0;
      needed_ = seen_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      put(out, 0xFFFD);
      continue;  // the same byte again, as a new start
    }
    ++i;
    // A narrowed range applies to the first continuation byte alone, so it is widened again for
    // the rest.
    lower_ = 0x80;
    upper_ = 0xBF;
    // For E2 82 AC the value grows from 0x2 to 0x82 and then to 0x20AC.
    code_ = (code_ << 6) | (b & 0x3F);
    if (++seen_ == needed_) {
      put(out, static_cast<char32_t>(code_));
      code_ = 0;
      needed_ = seen_ = 0;
    }
  }
  return out;
}

}  // namespace vondo::llm
