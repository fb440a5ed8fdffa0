// The keyword scorer: each token of the query scored in every field of a candidate (its exact text, then
// an abbreviation, then the nearest spelling), the sums added up in the order the front end's scorer adds
// them, so that equal inputs give equal scores to the last bit.
#include "native_library/keyword_scorer.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "storage/full_text_tokens.hpp"

namespace vondo::native_library::detail {
namespace {

// Each occurrence adds its field's weight, plus this bonus at the start of a word; the sum is then
// multiplied by the factor of the stage that matched. One title hit at a word start gives 3 + 2 =
// 5 when exact, 3 for an alias and 1.5 for a near spelling.
constexpr double kWordStartBonus = 2;
constexpr double kExact = 1;
constexpr double kAlias = 0.6;
constexpr double kFuzzy = 0.3;
// Infinity compares as farther than every real distance, so a word that is too far can never
// become the best one.
constexpr double kTooFar = std::numeric_limits<double>::infinity();

/** The scored fields in order, with their weights. */
enum class Field { Title, Preview, Body, Ocr, Topic, Source, Device, Collection };
// The order is part of the result: floating-point sums depend on it in their last bits.
constexpr std::pair<Field, double> kFields[] = {
    {Field::Title, 3},   {Field::Preview, 1},  {Field::Body, 0.6},   {Field::Ocr, 0.9},
    {Field::Topic, 1.2}, {Field::Source, 0.8}, {Field::Device, 0.8}, {Field::Collection, 0.8},
};

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_space(gunichar c) { return g_unichar_isspace(c) || c == 0xFEFF; }

std::string trim(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !is_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

// Word lengths and edits are counted in UTF-16 units, so a character beyond U+FFFF counts as two.
// A text that cannot be converted gives an empty string.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  gunichar2* units = g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
  if (units != nullptr) {
    for (gunichar2* p = units; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
  }
  g_free(units);
  return out;
}

/** The runs of letters and digits of a (valid UTF-8) text, in order. */
template <typename Visit>
void each_word(std::string_view text, Visit&& visit) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    while (p < end && !storage::is_letter_or_digit(g_utf8_get_char(p))) p = g_utf8_next_char(p);
    const char* start = p;
    while (p < end && storage::is_letter_or_digit(g_utf8_get_char(p))) p = g_utf8_next_char(p);
    if (p > start) visit(std::string(start, p));
  }
}

struct Token {
  std::string text;
  bool literal;
};

/** The quoted phrases (folded, trimmed, non-empty) first, then the folded words of the rest. */
std::vector<Token> query_tokens(std::string_view query) {
  // The query red "Blue Sky" fox gives the tokens blue sky, red and fox: the phrase is collected
  // here, while the text around it goes to rest and is split into words at the end.
  std::vector<Token> literals;
  std::string rest;
  std::size_t at = 0;
  while (at < query.size()) {
    const std::size_t open = query.find('"', at);
    const std::size_t close = open == std::string_view::npos ? open : query.find('"', open + 1);
    if (close == std::string_view::npos || close == open + 1) {
      // No phrase here: an unmatched quote, or two quotes with nothing between them (the second may open one).
      const std::size_t upto = open == std::string_view::npos ? query.size() : open + 1;
      // The quote itself goes along and acts as a separator, and the scan resumes just after it.
      // In ""x" the first quote is passed over and the second then opens the phrase x.
      rest.append(query.substr(at, upto - at));
      at = upto;
      continue;
    }
    rest.append(query.substr(at, open - at));
    std::string phrase = trim(fold_search_text(query.substr(open + 1, close - open - 1)));
    if (!phrase.empty()) literals.push_back({std::move(phrase), true});
    // Keeps the text on both sides apart: a"b"c gives the words a and c, not ac.
    rest.push_back(' ');
    at = close + 1;
  }
  std::vector<Token> tokens = std::move(literals);
  // A word given twice gives two tokens and so counts twice in the score.
  each_word(fold_search_text(rest), [&](std::string word) { tokens.push_back({std::move(word), false}); });
  return tokens;
}

/** Whether the occurrence at `index` begins the text or follows a character that is no letter or digit. */
bool at_word_start(const std::string& text, std::size_t index) {
  if (index == 0) return true;
  const char* before = g_utf8_find_prev_char(text.c_str(), text.c_str() + index);
  return before == nullptr || !storage::is_letter_or_digit(g_utf8_get_char(before));
}

/** A document folded once for one search, its word list made on first need. */
class FoldedDoc {
 public:
  // Keeps a reference to the document, which must outlive this object because words reads it
  // later.
  explicit FoldedDoc(const SearchDoc& doc) : doc_(doc) {
    auto add = [](std::vector<std::string>& texts, const std::string& text) {
      if (!text.empty()) texts.push_back(fold_search_text(text));
    };
    for (const auto& [field, weight] : kFields) {
      std::vector<std::string> texts;
      switch (field) {
        case Field::Title:
          add(texts, doc.title);
          break;
        case Field::Preview:
          add(texts, doc.preview);
          break;
        case Field::Body:
          add(texts, doc.body);
          break;
        case Field::Ocr:
          add(texts, doc.ocr_text);
          break;
        case Field::Topic:
          // Labels, AI text and search keywords share one field and its weight, 1.2, but stay
          // separate texts, so a phrase cannot match across two of them.
          for (const auto& topic : doc.topics) add(texts, topic);
          add(texts, doc.ai_text);
          add(texts, doc.search_text);
          break;
        case Field::Source:
          if (doc.source_app) add(texts, *doc.source_app);
          break;
        case Field::Device:
          if (doc.device_name) add(texts, *doc.device_name);
          break;
        case Field::Collection:
          for (const auto& name : doc.collection_names) add(texts, name);
          break;
      }
      fields_.push_back({weight, std::move(texts)});
    }
  }

  struct FieldTexts {
    double weight;
    std::vector<std::string> texts;
  };
  const std::vector<FieldTexts>& fields() const { return fields_; }

  /** Distinct words of title, preview, body, recognised text, AI text, keywords and labels. */
  const std::vector<std::string>& words() {
    // Made only when a near spelling is looked for. Source, device and collection names are left
    // out, so a misspelt word is not corrected to one found only there.
    if (!words_) {
      words_.emplace();
      std::vector<std::string> seen_order;
      std::unordered_map<std::string, bool> seen;
      std::vector<const std::string*> texts = {&doc_.title,    &doc_.preview, &doc_.body,
                                               &doc_.ocr_text, &doc_.ai_text, &doc_.search_text};
      for (const auto& topic : doc_.topics) texts.push_back(&topic);
      for (const std::string* text : texts) {
        if (text->empty()) continue;
        each_word(fold_search_text(*text), [&](std::string word) {
          // The map takes a copy, so the word can still be moved into the list. Words stay in
          // order of first appearance, which settles ties in nearest_word.
          if (seen.emplace(word, true).second) words_->push_back(std::move(word));
        });
      }
    }
    return *words_;
  }

 private:
  const SearchDoc& doc_;
  std::vector<FieldTexts> fields_;
  std::optional<std::vector<std::string>> words_;
};

/** The needle's score in the document (every non-overlapping occurrence), or nullopt when it is in none. */
std::optional<double> score_needle(const FoldedDoc& folded, const std::string& needle, double multiplier) {
  // An empty needle would be found at every position and the search below would never move on.
  if (needle.empty()) return std::nullopt;
  double score = 0;
  bool found = false;
  for (const auto& field : folded.fields()) {
    for (const auto& text : field.texts) {
      // Steps past the whole match: aa is counted twice in aaaa, not three times.
      for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        found = true;
        score += field.weight + (at_word_start(text, at) ? kWordStartBonus : 0);
      }
    }
  }
  if (!found) return std::nullopt;
  return score * multiplier;
}

/** Edits allowed when correcting a word of this many UTF-16 units: none below 4, one below 8, else two. */
int allowed_edits(std::size_t length) {
  if (length < 4) return 0;
  if (length < 8) return 1;
  return 2;
}

/** The optimal string alignment distance, or kTooFar once it must exceed `limit`. */
double bounded_distance(const std::u16string& a, const std::u16string& b, int limit) {
  const auto la = static_cast<long>(a.size());
  const auto lb = static_cast<long>(b.size());
  // Each edit changes the length by at most one, so a larger difference already rules the word
  // out.
  if (std::labs(la - lb) > limit) return kTooFar;
  const std::size_t width = b.size() + 1;
  // The three rows are the one two back, the one before and the one in the making; the row two
  // back is needed for swapped neighbours.
  std::vector<int> before(width, 0);
  std::vector<int> previous(width);
  std::vector<int> current(width, 0);
  for (std::size_t j = 0; j < width; ++j) previous[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<int>(i);
    int row_lowest = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int value = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // A swap of two neighbours costs one edit: teh against the takes the 0 found before the
      // swapped pair and gives 1, where plain substitutions would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) value = std::min(value, before[j - 2] + 1);
      current[j] = value;
      row_lowest = std::min(row_lowest, value);
    }
    // Later rows build on this one or add one to the row before it, so they cannot come back under
    // the limit.
    if (row_lowest > limit) return kTooFar;
    // Rotates the rows so that previous holds the one just finished; current gets the oldest,
    // whose cells are then overwritten.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  const int distance = previous[b.size()];
  return distance > limit ? kTooFar : distance;
}

/** Distances from one token to the words met so far in one search. */
using DistanceMemo = std::unordered_map<std::string, double>;

// The memo holds distances from this token alone, so it must not be shared between tokens. It
// carries over from document to document, and a word they have in common is measured once per
// token.
std::optional<std::string> nearest_word(FoldedDoc& folded, const std::string& token, DistanceMemo& memo) {
  const std::u16string units = utf16(token);
  const int limit = allowed_edits(units.size());
  // Words with digits are neither corrected nor offered as corrections: 2023 must not turn into
  // 2024.
  if (limit == 0 || has_ascii_digit(token)) return std::nullopt;
  std::optional<std::string> best;
  double best_distance = kTooFar;
  for (const auto& word : folded.words()) {
    auto known = memo.find(word);
    if (known == memo.end()) {
      const double distance = has_ascii_digit(word) ? kTooFar : bounded_distance(units, utf16(word), limit);
      known = memo.emplace(word, distance).first;
    }
    if (known->second < best_distance) {
      best = word;
      best_distance = known->second;
      // Exact matching has failed before this is called and each of these words is in a scored
      // field, so no word is at distance 0 and 1 cannot be beaten.
      if (best_distance <= 1) break;
    }
  }
  return best;
}

std::optional<double> match_token(FoldedDoc& folded, const Token& token, bool loose, DistanceMemo& memo) {
  auto exact = score_needle(folded, token.text, kExact);
  if (exact || token.literal || !loose) return exact;
  // The first alias found in the document decides, even when a later one would score higher.
  for (const auto& alias : search_aliases(token.text)) {
    if (auto found = score_needle(folded, alias, kAlias)) return found;
  }
  const auto word = nearest_word(folded, token.text, memo);
  return word ? score_needle(folded, *word, kFuzzy) : std::nullopt;
}

}  // namespace

std::string fold_search_text(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (char c : text) folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return folded;
  }
  // Text that is not valid UTF-8 folds to an empty string and so matches nothing.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return folded;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
    const gsize count = g_unichar_fully_decompose(c, FALSE, parts, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
    std::u16string bare;
    for (gsize i = 0; i < count; ++i) {
      if (g_unichar_ismark(parts[i])) continue;
      if (parts[i] > 0xFFFF)
        bare += u"\xFFFF\xFFFF";  // two units: never one
      else
        bare.push_back(static_cast<char16_t>(parts[i]));
    }
    char bytes[6];
    // É decomposes to E and an accent and becomes E, lowered below. A Hangul syllable splits into
    // several letters and a lone mark leaves none, so both are kept as they are.
    const gunichar kept = bare.size() == 1 ? static_cast<gunichar>(bare.front()) : c;
    folded.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(kept, bytes)));
  }
  gchar* lower = g_utf8_strdown(folded.c_str(), static_cast<gssize>(folded.size()));
  folded = lower ? lower : "";
  g_free(lower);
  return folded;
}

std::vector<std::optional<double>> score_keyword_matches(const std::vector<SearchDoc>& docs, std::string_view query,
                                                         bool keyword_only) {
  const auto tokens = query_tokens(query);
  std::vector<DistanceMemo> memos(tokens.size());
  std::vector<std::optional<double>> scores;
  scores.reserve(docs.size());
  for (const auto& doc : docs) {
    // A query of nothing but unquoted punctuation ends here too. Its 0 is a real score, whereas
    // nullopt marks a document that missed a token.
    if (tokens.empty()) {
      scores.emplace_back(0.0);
      continue;
    }
    FoldedDoc folded(doc);
    double score = 0;
    bool matched_all = true;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const auto found = match_token(folded, tokens[i], !keyword_only, memos[i]);
      if (!found) {
        matched_all = false;
        break;
      }
      // For the query red fox, the title Red Fox adds 5 for each word, 10 from the title alone.
      score += *found;
    }
    scores.push_back(matched_all ? std::optional<double>(score) : std::nullopt);
  }
  return scores;
}

}  // namespace vondo::native_library::detail
