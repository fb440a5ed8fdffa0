// Content signatures (SipHash-1-3, keys zero) and the marks of the program's own clipboard writes.
#include <cstdio>
#include <cstring>

#include "clipboard.hpp"

namespace vondo::clipboard {
namespace {

// Hashes clipboard content into short signatures and keeps a list of recent self-made writes under
// those signatures. signature_for frames kind and content and passes them through siphash13;
// mark_self_write appends the result, take_self_write consumes it when the content is seen again,
// and forget_self_write withdraws it. The list lives in the ClipboardState, is accessed under its
// lock, and stays ordered from oldest to newest, which both trimming and taking rely on.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

// Reads up to 8 bytes, lowest first: 01 02 gives 0x0201, and n = 0 gives 0.
std::uint64_t load_le(const std::uint8_t* p, size_t n) {
  std::uint64_t out = 0;
  for (size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return out;
}

/** Drops marks whose age in whole seconds is 10 or more. */
void expire(std::deque<SelfWrite>& marks, Instant now) {
  std::erase_if(marks, [now](const SelfWrite& mark) {
    // The cast drops fractions, so a mark aged 9.9 seconds counts as 9 and stays.
    return std::chrono::duration_cast<std::chrono::seconds>(now - mark.at) >= kSelfWriteWindow;
  });
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
  SipState s;  // both keys zero: the initial words are the constants themselves
  const size_t whole = bytes.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) s.absorb(load_le(bytes.data() + i, 8));
  // The top byte holds the length modulo 256 and the at most 7 leftover bytes sit below it, so
  // they never overlap. Ten bytes give one full word, then 10 << 56 with two bytes.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  last |= load_le(bytes.data() + whole, bytes.size() - whole);
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();  // three finalisation rounds
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string signature_for(std::string_view kind, std::string_view content) {
  std::vector<std::uint8_t> input;
  input.reserve(kind.size() + content.size() + 2);
  input.insert(input.end(), kind.begin(), kind.end());
  // 0xff never occurs in UTF-8, so "ab" with "c" and "a" with "bc" hash different input.
  input.push_back(0xff);
  input.insert(input.end(), content.begin(), content.end());
  input.push_back(0xff);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(input)));
  std::string out(kind);
  out += ':';
  out += hex;
  return out;
}

void mark_self_write(ClipboardState& state, std::string signature) {
  mark_self_write(state, std::move(signature), std::chrono::steady_clock::now());
}

void mark_self_write(ClipboardState& state, std::string signature, Instant now) {
  auto marks = state.self_writes.lock_or_recover();
  expire(*marks, now);
  marks->push_back(SelfWrite{std::move(signature), now});
  while (marks->size() > kMaxSelfWrites) marks->pop_front();
}

void forget_self_write(ClipboardState& state, std::string_view signature) {
  auto marks = state.self_writes.lock_or_recover();
  // Searches from the newest and removes a single mark, so an older one with the same signature
  // remains.
  for (auto it = marks->rbegin(); it != marks->rend(); ++it) {
    if (it->signature == signature) {
      // A reverse iterator's base lies one element further on, hence the step before erasing.
      marks->erase(std::next(it).base());
      return;
    }
  }
}

bool take_self_write(ClipboardState& state, std::string_view signature) {
  return take_self_write(state, signature, std::chrono::steady_clock::now());
}

bool take_self_write(ClipboardState& state, std::string_view signature, Instant now) {
  auto marks = state.self_writes.lock_or_recover();
  expire(*marks, now);
  // The oldest match wins: with marks A, B, A, taking A leaves B, A, while taking B leaves only
  // the last A.
  for (size_t i = 0; i < marks->size(); ++i) {
    if ((*marks)[i].signature == signature) {
      // The match and every older mark go: content written before it has been replaced already.
      marks->erase(marks->begin(), marks->begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return true;
    }
  }
  return false;
}

}  // namespace vondo::clipboard
