// The tokenizer of `tokenizer.json`; see tokenizer.hpp for the parts it supports.
#include "ai/tokenizer.hpp"

#include <glib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "ai/regex.hpp"
#include "shell/bounded_json.hpp"

namespace vondo::ai {
namespace {

using json = nlohmann::json;

// What a Split does with the pieces its pattern matches.
enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// Punctuation as BERT's pre-tokeniser sees it: Unicode punctuation and the ASCII symbols.
constexpr const char* kPunctuation = R"([\p{P}\x21-\x2F\x3A-\x40\x5B-\x60\x7B-\x7E])";

// The length is passed because a view need not end in a NUL. GLib returns a new buffer, which is
// copied and then released with g_free.
std::string lower(std::string_view text) {
  gchar* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string result(down);
  g_free(down);
  return result;
}

// GLib returns null when the input is not valid UTF-8; the text then passes through unchanged.
std::string normalize_form(std::string_view text, GNormalizeMode mode) {
  gchar* out = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), mode);
  if (!out) return std::string(text);
  std::string result(out);
  g_free(out);
  return result;
}

// Six bytes is the most g_unichar_to_utf8 writes. It adds no terminator, so the returned length
// decides how much is appended.
void append_char(std::string& out, gunichar c) {
  char buffer[6];
  out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
}

// The GLib calls trust the lead byte and do not look at `end`, so the text must be valid UTF-8.
// Tokenizer::encode checks that before any text gets here.
template <typename Each>
void for_each_char(std::string_view text, Each each) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    each(g_utf8_get_char(p));
    p = g_utf8_next_char(p);
  }
}

// Decomposition first splits "é" into "e" and U+0301, and the mark is then dropped, leaving "e".
// The result is not composed again, so a Hangul syllable stays split into its letters.
std::string strip_accents(std::string_view text) {
  std::string decomposed = normalize_form(text, G_NORMALIZE_NFD);
  std::string out;
  for_each_char(decomposed, [&](gunichar c) {
    if (g_unichar_type(c) != G_UNICODE_NON_SPACING_MARK) append_char(out, c);
  });
  return out;
}

// Covers the ideograph blocks only. Kana and Hangul fall outside, so "あ" (U+3042) gets no spaces
// around it and stays joined to its neighbours.
bool is_cjk(gunichar c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Tab, newline and carriage return are let through, although Unicode classes them as controls, so
// that BertNormalizer can turn them into spaces. Dropping them would join the words on either
// side.
bool is_control(gunichar c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
      return true;
    default:
      return false;
  }
}

std::string trim_unicode(std::string_view text, bool left, bool right) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (left && begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (right && end > begin) {
    // Stepping back is allowed here because `end` is past `begin` and on a character boundary, so
    // there is a whole character before it.
    const char* last = g_utf8_prev_char(end);
    if (!g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

// ---- normalisers ----

struct Normalizer {
  // Normalizers are deleted through NormalizerPtr, a pointer to this base, so the destructor has
  // to be virtual.
  virtual ~Normalizer() = default;
  virtual std::string apply(std::string text) const = 0;
};
using NormalizerPtr = std::unique_ptr<Normalizer>;

// Cleans and spaces the text in one pass, then strips accents, then lower-cases. Ideographs get a
// space on both sides, so "中文" becomes " 中  文 " and a later split on white space makes each a word
// of its own.
struct BertNormalizer final : Normalizer {
  bool clean_text = true, chinese = true, strip = true, lowercase = true;
  std::string apply(std::string text) const override {
    std::string out;
    out.reserve(text.size());
    for_each_char(text, [&](gunichar c) {
      // A dropped character leaves nothing behind: "a", U+200B, "b" becomes "ab", one word. This
      // test must come before the white space test, which would otherwise keep some controls as
      // spaces.
      if (clean_text && (c == 0 || c == 0xFFFD || is_control(c))) return;
      if (clean_text && g_unichar_isspace(c)) {
        out.push_back(' ');
      } else if (chinese && is_cjk(c)) {
        out.push_back(' ');
        append_char(out, c);
        out.push_back(' ');
      } else {
        append_char(out, c);
      }
    });
    if (strip) out = strip_accents(out);
    if (lowercase) out = lower(out);
    return out;
  }
};

// Holds a plain function pointer, so only free functions and lambdas without captures fit.
struct FunctionNormalizer final : Normalizer {
  std::string (*function)(std::string_view);
  explicit FunctionNormalizer(std::string (*f)(std::string_view)) : function(f) {}
  std::string apply(std::string text) const override { return function(text); }
};

struct StripNormalizer final : Normalizer {
  bool left = true, right = true;
  std::string apply(std::string text) const override { return trim_unicode(text, left, right); }
};

struct SequenceNormalizer final : Normalizer {
  std::vector<NormalizerPtr> parts;
  std::string apply(std::string text) const override {
    // Each part receives the previous part's output, so the order in the definition matters. With
    // no parts the text comes back unchanged.
    for (const auto& part : parts) text = part->apply(std::move(text));
    return text;
  }
};

// A key that is absent, null or not a boolean gives the fallback; nothing here raises an error.
bool flag(const json& node, const char* key, bool fallback) {
  auto it = node.find(key);
  return it != node.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A null definition gives a null pointer, which encode_plain takes as no normalisation. A missing
// key or wrong JSON type throws and is caught in from_json; a type not listed here is returned as
// an error.
Result<NormalizerPtr> make_normalizer(const json& node) {
  if (node.is_null()) return NormalizerPtr{};
  const std::string type = node.at("type").get<std::string>();
  if (type == "BertNormalizer") {
    auto n = std::make_unique<BertNormalizer>();
    n->clean_text = flag(node, "clean_text", true);
    n->chinese = flag(node, "handle_chinese_chars", true);
    // Must be read before strip_accents, whose fallback is this value: with "lowercase" false and
    // "strip_accents" null, accents are kept.
    n->lowercase = flag(node, "lowercase", true);
    // Unset accent stripping follows lower-casing, as BERT's uncased vocabularies expect.
    n->strip = flag(node, "strip_accents", n->lowercase);
    return NormalizerPtr(std::move(n));
  }
  if (type == "Lowercase") return NormalizerPtr(std::make_unique<FunctionNormalizer>(lower));
  if (type == "StripAccents") return NormalizerPtr(std::make_unique<FunctionNormalizer>(strip_accents));
  if (type == "NFD") {
    return NormalizerPtr(
        std::make_unique<FunctionNormalizer>([](std::string_view t) { return normalize_form(t, G_NORMALIZE_NFD); }));
  }
  if (type == "NFC") {
    return NormalizerPtr(
        std::make_unique<FunctionNormalizer>([](std::string_view t) { return normalize_form(t, G_NORMALIZE_NFC); }));
  }
  if (type == "NFKD") {
    return NormalizerPtr(
        std::make_unique<FunctionNormalizer>([](std::string_view t) { return normalize_form(t, G_NORMALIZE_NFKD); }));
  }
  if (type == "NFKC") {
    return NormalizerPtr(
        std::make_unique<FunctionNormalizer>([](std::string_view t) { return normalize_form(t, G_NORMALIZE_NFKC); }));
  }
  if (type == "Strip") {
    auto n = std::make_unique<StripNormalizer>();
    n->left = flag(node, "strip_left", true);
    n->right = flag(node, "strip_right", true);
    return NormalizerPtr(std::move(n));
  }
  if (type == "Sequence") {
    auto n = std::make_unique<SequenceNormalizer>();
    for (const auto& part : node.at("normalizers")) {
      auto made = make_normalizer(part);
      if (!made.ok()) return made.error();
      // A null entry inside a sequence yields a null pointer. It is left out here because
      // SequenceNormalizer calls its parts without a test.
      if (*made) n->parts.push_back(std::move(*made));
    }
    return NormalizerPtr(std::move(n));
  }
  return fail("unsupported normalizer " + type);
}

// ---- pre-tokenisers: each step splits every piece further ----

struct SplitStep {
  // Shared, so copying a step copies a pointer and not the compiled pattern.
  std::shared_ptr<Regex> regex;
  Behavior behavior = Behavior::Removed;
  bool invert = false;

  // First cuts the piece into parts that cover every byte in order, then lets the behavior decide
  // which parts are joined or dropped. Results are appended to `out`, which is not cleared, since
  // encode_plain gathers the pieces of one step in it.
  void apply(const std::string& piece, std::vector<std::string>& out) const {
    struct Part {
      std::size_t begin, end;
      bool matched;
    };
    std::vector<Part> parts;
    std::size_t at = 0;
    for (auto [begin, end] : regex->matches(piece)) {
      // The gap before a match carries the opposite mark. With `invert` the gaps count as matched:
      // for the Whitespace pattern, "hi, you" gives "hi" and "," and "you" unmatched and the blank
      // matched, so Removed drops just the blank.
      if (begin > at) parts.push_back({at, begin, invert});
      parts.push_back({begin, end, !invert});
      at = end;
    }
    if (at < piece.size()) parts.push_back({at, piece.size(), invert});

    std::vector<std::string> pieces;
    bool pending_next = false;  // MergedWithNext: the last piece waits for the next one
    // Tells whether the part just before this one matched. Adjacent matches have no gap between
    // them, so matched parts can follow each other directly.
    bool last_matched = false;
    for (const auto& part : parts) {
      std::string text = piece.substr(part.begin, part.end - part.begin);
      if (!part.matched) {
        if (pending_next) {
          pieces.back() += text;
          pending_next = false;
        } else {
          pieces.push_back(std::move(text));
        }
        last_matched = false;
        continue;
      }
      switch (behavior) {
        case Behavior::Removed:
          pending_next = false;
          break;
        case Behavior::Isolated:
          pieces.push_back(std::move(text));
          pending_next = false;
          break;
        case Behavior::MergedWithPrevious:
          // A match joins the piece before it unless that was a match too: splitting "a--b" at "-"
          // gives "a-", "-" and "b".
          if (!pieces.empty() && !last_matched) {
            pieces.back() += text;
          } else {
            pieces.push_back(std::move(text));
          }
          break;
        case Behavior::MergedWithNext:
          if (pending_next) {
            pieces.back() += text;
          } else {
            pieces.push_back(std::move(text));
          }
          // Makes the next unmatched part join this piece: splitting "a-b" at "-" gives "a" and
          // "-b". At the end of the text the piece stands alone.
          pending_next = true;
          break;
        case Behavior::Contiguous:
          // A run of matches becomes one piece: "a--b" split at "-" gives "a", "--", "b", where
          // Isolated would give two separate "-" pieces.
          if (last_matched) {
            pieces.back() += text;
          } else {
            pieces.push_back(std::move(text));
          }
          break;
      }
      last_matched = true;
    }
    for (auto& p : pieces) {
      if (!p.empty()) out.push_back(std::move(p));
    }
  }
};

Result<SplitStep> make_split(const std::string& pattern, Behavior behavior, bool invert) {
  auto regex = Regex::compile(pattern);
  if (!regex.ok()) return regex.error();
  return SplitStep{*regex, behavior, invert};
}

// Puts a backslash before each character with a meaning in patterns, so the literal "a.b" becomes
// "a\.b" and does not match "axb". Bytes outside ASCII are copied as they are.
std::string escape_literal(const std::string& literal) {
  std::string out;
  for (char c : literal) {
    if (std::string_view(R"(\^$.|?*+()[]{}-/)").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Absent or null means the caller's fallback, but an unknown name is an error, because guessing a
// behavior would silently change the tokens.
Result<Behavior> behavior_of(const json& node, Behavior fallback) {
  auto it = node.find("behavior");
  if (it == node.end() || it->is_null()) return fallback;
  const std::string name = it->get<std::string>();
  static const std::map<std::string, Behavior> names = {{"Removed", Behavior::Removed},
                                                        {"Isolated", Behavior::Isolated},
                                                        {"MergedWithPrevious", Behavior::MergedWithPrevious},
                                                        {"MergedWithNext", Behavior::MergedWithNext},
                                                        {"Contiguous", Behavior::Contiguous}};
  auto found = names.find(name);
  if (found == names.end()) return fail("unsupported split behavior " + name);
  return found->second;
}

// Appends to one flat list, so nested sequences are flattened in the order they are written, which
// is the order encode_plain runs them. A null definition adds no step, and each normalised stretch
// of text is then one word.
Status add_pre_tokenizer(const json& node, std::vector<SplitStep>& steps) {
  if (node.is_null()) return ok_status();
  const std::string type = node.at("type").get<std::string>();
  auto push = [&](Result<SplitStep> step) -> Status {
    if (!step.ok()) return step.error();
    steps.push_back(std::move(*step));
    return ok_status();
  };
  if (type == "BertPreTokenizer") {
    // White space is removed first, then punctuation is isolated within each piece: "don't stop."
    // becomes "don't" and "stop.", then "don", "'", "t", "stop", ".".
    if (auto s = push(make_split(R"(\s+)", Behavior::Removed, false)); !s.ok()) return s;
    return push(make_split(kPunctuation, Behavior::Isolated, false));
  }
  if (type == "Whitespace") return push(make_split(R"(\w+|[^\w\s]+)", Behavior::Removed, true));
  if (type == "WhitespaceSplit") return push(make_split(R"(\s+)", Behavior::Removed, false));
  if (type == "Punctuation") {
    auto behavior = behavior_of(node, Behavior::Isolated);
    if (!behavior.ok()) return behavior.error();
    return push(make_split(kPunctuation, *behavior, false));
  }
  if (type == "Split") {
    const json& pattern = node.at("pattern");
    std::string regex;
    if (pattern.contains("Regex")) {
      regex = pattern.at("Regex").get<std::string>();
    } else {
      // A "String" pattern is meant literally and has to be escaped, because every split is run as
      // a regular expression. A "Regex" pattern is compiled as given.
      regex = escape_literal(pattern.at("String").get<std::string>());
    }
    auto behavior = behavior_of(node, Behavior::Removed);
    if (!behavior.ok()) return behavior.error();
    return push(make_split(regex, *behavior, flag(node, "invert", false)));
  }
  if (type == "Sequence") {
    for (const auto& part : node.at("pretokenizers")) {
      if (auto s = add_pre_tokenizer(part, steps); !s.ok()) return s;
    }
    return ok_status();
  }
  return fail("unsupported pre_tokenizer " + type);
}

// Two parallel lists: ids[i] belongs to tokens[i]. One special token may stand for several ids.
struct Special {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> tokens;
};

// One item of the single-sequence template: a special token, or the sequence itself (empty `special`).
struct TemplateItem {
  std::optional<Special> special;
  std::uint32_t type_id = 0;
};

Result<Special> special_pair(const json& pair) {
  // BertProcessing and RobertaProcessing name their tokens as [text, id].
  return Special{{pair.at(1).get<std::uint32_t>()}, {pair.at(0).get<std::string>()}};
}

Result<std::vector<TemplateItem>> make_template(const json& node) {
  std::vector<TemplateItem> items;
  if (node.is_null()) {
    // Without a post-processor the template is the bare sequence, so encode needs no separate path
    // for it.
    items.push_back({});
    return items;
  }
  const std::string type = node.at("type").get<std::string>();
  if (type == "BertProcessing" || type == "RobertaProcessing") {
    auto cls = special_pair(node.at("cls"));
    auto sep = special_pair(node.at("sep"));
    if (!cls.ok() || !sep.ok()) return fail("invalid special tokens");
    items.push_back({*cls, 0});
    // The empty item marks where the text goes, which gives the first token, the text, then the
    // separator, all with type 0.
    items.push_back({});
    items.push_back({*sep, 0});
    return items;
  }
  if (type != "TemplateProcessing") return fail("unsupported post_processor " + type);
  const json& specials = node.at("special_tokens");
  for (const auto& item : node.at("single")) {
    if (item.contains("Sequence")) {
      items.push_back({std::nullopt, item.at("Sequence").value("type_id", 0u)});
      continue;
    }
    const json& special = item.at("SpecialToken");
    const std::string id = special.at("id").get<std::string>();
    auto found = specials.find(id);
    if (found == specials.end()) return fail("template names an unknown special token " + id);
    Special tokens{found->at("ids").get<std::vector<std::uint32_t>>(),
                   found->at("tokens").get<std::vector<std::string>>()};
    // Encode reads tokens[i] for every index of ids, so a shorter token list would be read past
    // its end.
    if (tokens.ids.size() != tokens.tokens.size()) return fail("special token " + id + " has mismatched ids");
    items.push_back({std::move(tokens), special.value("type_id", 0u)});
  }
  return items;
}

}  // namespace

// Filled once by from_json and only read afterwards; its methods are const and write to the
// Encoding they are given or return.
struct Tokenizer::Impl {
  struct AddedToken {
    std::string content;
    std::uint32_t id;
  };
  std::vector<AddedToken> added;  // longest first
  NormalizerPtr normalizer;
  std::vector<SplitStep> pre_tokenizer;
  std::unordered_map<std::string, std::uint32_t> vocab;
  std::string unk_token;
  std::uint32_t unk_id = 0;
  std::string prefix = "##";
  // Counted in characters, not bytes, as word_pieces measures a word.
  std::size_t max_word_chars = 100;
  std::vector<TemplateItem> post;
  // The limit for the finished encoding, special tokens included. No value means no truncation.
  std::optional<std::size_t> max_length;
  bool truncate_left = false;
  enum class PadTo { None, Longest, Fixed } pad_to = PadTo::None;
  // A multiple of 0 means the length is not rounded up.
  std::size_t pad_length = 0, pad_multiple = 0;
  bool pad_left = false;
  std::uint32_t pad_id = 0, pad_type_id = 0;
  std::string pad_token;

  // Greedy longest match: takes the longest vocabulary entry that starts the word, then repeats on
  // the rest with the prefix added. If the vocabulary has "un", "##aff" and "##able" and no longer
  // match, "unaffable" gives those three.
  Status word_pieces(const std::string& word, Encoding& out) const {
    const auto chars = static_cast<std::size_t>(g_utf8_strlen(word.data(), static_cast<gssize>(word.size())));
    // Remembers where this word's output begins, so that a failure can take back its pieces
    // without touching earlier words.
    const std::size_t first = out.ids.size();
    auto unknown = [&]() -> Status {
      out.ids.resize(first);
      out.tokens.resize(first);
      out.ids.push_back(unk_id);
      out.tokens.push_back(unk_token);
      return ok_status();
    };
    // This limit also bounds the work below: a word of 100 characters needs at most 100 + 99 + ...
    // + 1 = 5050 lookups.
    if (chars > max_word_chars) return unknown();
    std::size_t start = 0;
    while (start < word.size()) {
      std::size_t end = word.size();
      std::optional<std::pair<std::string, std::uint32_t>> piece;
      while (end > start) {
        std::string candidate = (start > 0 ? prefix : std::string()) + word.substr(start, end - start);
        if (auto it = vocab.find(candidate); it != vocab.end()) {
          piece.emplace(std::move(candidate), it->second);
          break;
        }
        // Shortens by a whole character, so a candidate never ends inside a multi-byte one. As
        // `start` is a boundary too, `end` reaches it exactly and the loop stops.
        end = static_cast<std::size_t>(g_utf8_prev_char(word.data() + end) - word.data());
      }
      // One unmatched remainder makes the whole word unknown: if "un" is found but nothing fits
      // "x", "unx" yields the unknown token alone.
      if (!piece) return unknown();
      out.ids.push_back(piece->second);
      out.tokens.push_back(std::move(piece->first));
      start = end;
    }
    return ok_status();
  }

  // Normalises the text, then feeds the pieces of each step to the next and looks up what remains.
  // Empty text adds nothing: the steps return no pieces for it, and without steps the test before
  // word_pieces skips it.
  void encode_plain(std::string_view text, Encoding& out) const {
    std::string normal = normalizer ? normalizer->apply(std::string(text)) : std::string(text);
    std::vector<std::string> pieces{std::move(normal)};
    for (const auto& step : pre_tokenizer) {
      std::vector<std::string> next;
      for (const auto& piece : pieces) step.apply(piece, next);
      pieces = std::move(next);
    }
    for (const auto& word : pieces) {
      if (!word.empty()) (void)word_pieces(word, out);
    }
  }

  // Finds added tokens in the raw text, before normalisation, so "[SEP]" is neither lower-cased
  // nor split at its brackets. The stretches between them go through encode_plain. Only ids and
  // tokens are filled; encode sets the type ids and the mask.
  Encoding encode_sequence(std::string_view text) const {
    Encoding out;
    std::size_t plain_start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      const AddedToken* hit = nullptr;
      for (const auto& token : added) {
        // An empty content would match at every position without moving `at`, and the loop would
        // never end. As the list is sorted longest first, the first hit is the longest one here.
        if (!token.content.empty() && text.substr(at).starts_with(token.content)) {
          hit = &token;
          break;
        }
      }
      if (!hit) {
        // Moving by single bytes is enough: both texts are UTF-8, so a token can't match from the
        // middle of a character and the cuts fall on boundaries.
        ++at;
        continue;
      }
      encode_plain(text.substr(plain_start, at - plain_start), out);
      out.ids.push_back(hit->id);
      out.tokens.push_back(hit->content);
      at += hit->content.size();
      plain_start = at;
    }
    encode_plain(text.substr(plain_start), out);
    return out;
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The special members are defined here because destroying the pointer needs the complete Impl. A
// moved-from tokenizer holds no Impl, so encode must not be called on it.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

// The JSON accessors here and in the helpers throw on a missing key or wrong type; the catch turns
// that into an error result. The size and shape limits are checked before the text is parsed.
Result<Tokenizer> Tokenizer::from_json(std::string_view definition) {
  try {
    if (auto bounded = shell::check_json_bounds(definition); !bounded.ok()) {
      return fail("the tokenizer definition is " + bounded.message());
    }
    const json root = json::parse(definition);
    auto impl = std::make_unique<Impl>();

    const json& model = root.at("model");
    const std::string model_type = model.value("type", std::string("WordPiece"));
    if (model_type != "WordPiece") return fail("unsupported model " + model_type);
    for (const auto& [token, id] : model.at("vocab").items()) impl->vocab.emplace(token, id.get<std::uint32_t>());
    impl->unk_token = model.value("unk_token", std::string("[UNK]"));
    auto unk = impl->vocab.find(impl->unk_token);
    // The unknown token must have an id, since word_pieces falls back on it for every word it
    // can't build.
    if (unk == impl->vocab.end()) return fail("the vocabulary lacks the unknown token " + impl->unk_token);
    impl->unk_id = unk->second;
    impl->prefix = model.value("continuing_subword_prefix", std::string("##"));
    impl->max_word_chars = model.value("max_input_chars_per_word", std::size_t{100});

    if (auto it = root.find("added_tokens"); it != root.end() && it->is_array()) {
      for (const auto& token : *it) {
        impl->added.push_back({token.at("content").get<std::string>(), token.at("id").get<std::uint32_t>()});
      }
      // encode_sequence takes the first hit, so "<a>b" must stand before "<a>". The stable sort
      // keeps the file's order among tokens of equal length.
      std::stable_sort(impl->added.begin(), impl->added.end(),
                       [](const auto& a, const auto& b) { return a.content.size() > b.content.size(); });
    }

    // A missing section is passed on as null, so absent and null mean the same to the three
    // builders.
    auto normalizer = make_normalizer(root.value("normalizer", json()));
    if (!normalizer.ok()) return normalizer.error();
    impl->normalizer = std::move(*normalizer);
    if (auto s = add_pre_tokenizer(root.value("pre_tokenizer", json()), impl->pre_tokenizer); !s.ok()) return s.error();
    auto post = make_template(root.value("post_processor", json()));
    if (!post.ok()) return post.error();
    impl->post = std::move(*post);

    if (auto it = root.find("truncation"); it != root.end() && !it->is_null()) {
      impl->max_length = it->at("max_length").get<std::size_t>();
      impl->truncate_left = it->value("direction", std::string("Right")) == "Left";
    }
    if (auto it = root.find("padding"); it != root.end() && !it->is_null()) {
      const json& strategy = it->at("strategy");
      // The strategy is an object such as {"Fixed": 128}; any other value, such as a plain string,
      // is taken as Longest.
      if (strategy.is_object() && strategy.contains("Fixed")) {
        impl->pad_to = Impl::PadTo::Fixed;
        impl->pad_length = strategy.at("Fixed").get<std::size_t>();
      } else {
        impl->pad_to = Impl::PadTo::Longest;
      }
      if (auto multiple = it->find("pad_to_multiple_of"); multiple != it->end() && multiple->is_number_unsigned()) {
        impl->pad_multiple = multiple->get<std::size_t>();
      }
      impl->pad_left = it->value("direction", std::string("Right")) == "Left";
      impl->pad_id = it->value("pad_id", 0u);
      impl->pad_type_id = it->value("pad_type_id", 0u);
      impl->pad_token = it->value("pad_token", std::string("[PAD]"));
    }
    return Tokenizer(std::move(impl));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

Result<Encoding> Tokenizer::encode(std::string_view text) const {
  // The character walks further down rely on valid UTF-8. Because a length is given, GLib also
  // refuses text with NUL bytes, at which the C string copies above would stop.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return fail("the text is not UTF-8");
  const Impl& t = *impl_;
  Encoding sequence = t.encode_sequence(text);

  // Truncation leaves room for the special tokens the post-processor adds.
  if (t.max_length) {
    std::size_t specials = 0;
    for (const auto& item : t.post) {
      if (item.special) specials += item.special->ids.size();
    }
    // With a limit of 128 and two special tokens, 126 ids of text remain. The comparison keeps the
    // unsigned subtraction from wrapping when the special tokens alone exceed the limit; room is
    // then 0 and all text is dropped.
    const std::size_t room = *t.max_length > specials ? *t.max_length - specials : 0;
    if (sequence.ids.size() > room) {
      const auto drop = static_cast<std::ptrdiff_t>(sequence.ids.size() - room);
      // Truncating on the left drops the first ids and keeps the end of the text; otherwise the
      // start is kept.
      if (t.truncate_left) {
        sequence.ids.erase(sequence.ids.begin(), sequence.ids.begin() + drop);
        sequence.tokens.erase(sequence.tokens.begin(), sequence.tokens.begin() + drop);
      } else {
        sequence.ids.resize(room);
        sequence.tokens.resize(room);
      }
    }
  }

  Encoding out;
  // The one place that extends the result before padding, so its four lists stay the same length.
  auto push = [&](std::uint32_t id, std::string token, std::uint32_t type_id) {
    out.ids.push_back(id);
    out.tokens.push_back(std::move(token));
    out.type_ids.push_back(type_id);
    out.attention_mask.push_back(1);
  };
  for (const auto& item : t.post) {
    if (item.special) {
      for (std::size_t i = 0; i < item.special->ids.size(); ++i) {
        push(item.special->ids[i], item.special->tokens[i], item.type_id);
      }
    } else {
      for (std::size_t i = 0; i < sequence.ids.size(); ++i) push(sequence.ids[i], sequence.tokens[i], item.type_id);
    }
  }

  if (t.pad_to != Impl::PadTo::None) {
    // A single text is its own longest, so Longest adds padding only through the multiple below.
    // Text longer than a fixed length is not cut here.
    std::size_t target = t.pad_to == Impl::PadTo::Fixed ? t.pad_length : out.ids.size();
    // Rounds up: 13 ids with a multiple of 8 leave 5 over, so 8 - 5 = 3 are added to reach 16. The
    // zero test comes first because the remainder would divide by it.
    if (t.pad_multiple > 0 && target % t.pad_multiple != 0) target += t.pad_multiple - target % t.pad_multiple;
    if (out.ids.size() < target) {
      const std::size_t count = target - out.ids.size();
      const auto where = [&](auto& v) { return t.pad_left ? v.begin() : v.end(); };
      out.ids.insert(where(out.ids), count, t.pad_id);
      out.tokens.insert(where(out.tokens), count, t.pad_token);
      out.type_ids.insert(where(out.type_ids), count, t.pad_type_id);
      // Padding gets mask 0 where real ids have 1, and goes on the same side in all four lists so
      // that positions still agree.
      out.attention_mask.insert(where(out.attention_mask), count, 0u);
    }
  }
  return out;
}

}  // namespace vondo::ai
