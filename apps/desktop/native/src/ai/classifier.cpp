// The local text classifier.
#include <cstdio>  // CLD2's header needs it first
// clang-format off
#include <cld2/public/compact_lang_det.h>
// clang-format on

#include <glib.h>

#include <algorithm>
#include <map>

#include "ai/classifier.hpp"
#include "ai/embedder.hpp"
#include "ai/regex.hpp"

namespace vondo::ai {
namespace {

using ordered = nlohmann::ordered_json;

// A label whose dot product with the text falls below this is not considered at all, so a text can
// end up with no labels.
constexpr float kMinimumScore = 0.2F;
constexpr float kLabelBand = 0.08F;
constexpr std::size_t kMaxLabels = 3;
// Counted in letters, not characters, so digits and punctuation do not help a short text qualify
// for language detection.
constexpr std::size_t kMinLettersForLanguage = 24;
constexpr double kMinLanguageConfidence = 0.9;
// This limit and the minimum below count Unicode characters, not bytes.
constexpr std::size_t kClassifiedChars = 1200;
constexpr std::size_t kMinClassifiedChars = 16;

// Maps a label to a suggested type. Labels without a counterpart, such as "recipe" or "travel",
// give nullopt, and the result then carries no suggestion. The strings must match the labels in
// `kLabelTable`, so renaming one there without changing it here silently loses its type.
std::optional<std::string> type_for(std::string_view label) {
  if (label == "code" || label == "shell" || label == "sql" || label == "config" || label == "error") return "code";
  if (label == "address") return "address";
  if (label == "snippet") return "snippet";
  if (label == "credentials") return "password";
  return std::nullopt;
}

// U+0085 (next line) is a control character by category, so GLib's test alone would not count it
// as space.
bool is_space(gunichar c) { return g_unichar_isspace(c) || c == 0x85; }

// Returns a view into `text`, which must therefore outlive it. The text has to be valid UTF-8,
// because the GLib steps trust the lead and continuation bytes. Text of nothing but space gives an
// empty view.
std::string_view trim_unicode(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && is_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Walks backwards one whole character at a time; `end` moves only once the character before it
  // has proved to be space.
  while (end > begin) {
    const char* last = g_utf8_prev_char(end);
    if (!is_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

bool holds_space(std::string_view text) {
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    if (is_space(g_utf8_get_char(p))) return true;
  }
  return false;
}

// The pattern is compiled once and matches one letter at a time, so the number of matches is the
// number of letters. Should it fail to compile, the count is 0 and language detection is skipped
// rather than failing the classification.
std::size_t count_letters(std::string_view text) {
  static const auto letter = Regex::compile(R"(\p{Alphabetic})");
  return letter.ok() ? (*letter)->matches(text).size() : 0;
}

/** The first `count` characters of valid UTF-8 text. */
std::string_view first_chars(std::string_view text, std::size_t count) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (std::size_t i = 0; i < count && p < end; ++i) p = g_utf8_next_char(p);
  // The step length comes from the lead byte, so a cut-off last character could carry `p` past the
  // end; the minimum keeps the view inside `text`.
  return {text.data(), static_cast<std::size_t>(std::min(p, end) - text.data())};
}

// For vectors of unit length this is the cosine similarity. Vectors of unequal length are compared
// over the shorter one, and an empty vector scores 0.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0.0F;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) sum += a[k] * b[k];
  return sum;
}

// CLD2 names most languages by their ISO 639-1 code; the classifier reports ISO 639-3 ones.
const std::map<std::string, std::string, std::less<>>& iso639_3_of() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"af", "afr"},     {"am", "amh"}, {"ar", "ara"}, {"as", "asm"},      {"az", "aze"}, {"be", "bel"},
      {"bg", "bul"},     {"bh", "bih"}, {"bn", "ben"}, {"bo", "bod"},      {"br", "bre"}, {"bs", "bos"},
      {"ca", "cat"},     {"co", "cos"}, {"cs", "ces"}, {"cy", "cym"},      {"da", "dan"}, {"de", "deu"},
      {"dv", "div"},     {"dz", "dzo"}, {"el", "ell"}, {"en", "eng"},      {"eo", "epo"}, {"es", "spa"},
      {"et", "est"},     {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"},      {"fj", "fij"}, {"fo", "fao"},
      {"fr", "fra"},     {"fy", "fry"}, {"ga", "gle"}, {"gd", "gla"},      {"gl", "glg"}, {"gn", "grn"},
      {"gu", "guj"},     {"gv", "glv"}, {"ha", "hau"}, {"hi", "hin"},      {"hr", "hrv"}, {"ht", "hat"},
      {"hu", "hun"},     {"hy", "hye"}, {"ia", "ina"}, {"id", "ind"},      {"ie", "ile"}, {"ig", "ibo"},
      {"ik", "ipk"},     {"is", "isl"}, {"it", "ita"}, {"iu", "iku"},      {"iw", "heb"}, {"he", "heb"},
      {"ja", "jpn"},     {"jw", "jav"}, {"ka", "kat"}, {"kk", "kaz"},      {"kl", "kal"}, {"km", "khm"},
      {"kn", "kan"},     {"ko", "kor"}, {"ks", "kas"}, {"ku", "kur"},      {"ky", "kir"}, {"la", "lat"},
      {"lb", "ltz"},     {"lg", "lug"}, {"ln", "lin"}, {"lo", "lao"},      {"lt", "lit"}, {"lv", "lav"},
      {"mg", "mlg"},     {"mi", "mri"}, {"mk", "mkd"}, {"ml", "mal"},      {"mn", "mon"}, {"mr", "mar"},
      {"ms", "msa"},     {"mt", "mlt"}, {"my", "mya"}, {"na", "nau"},      {"ne", "nep"}, {"nl", "nld"},
      {"nn", "nno"},     {"no", "nob"}, {"ny", "nya"}, {"oc", "oci"},      {"om", "orm"}, {"or", "ori"},
      {"pa", "pan"},     {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"},      {"qu", "que"}, {"rm", "roh"},
      {"rn", "run"},     {"ro", "ron"}, {"ru", "rus"}, {"rw", "kin"},      {"sa", "san"}, {"sd", "snd"},
      {"sg", "sag"},     {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"},      {"sm", "smo"}, {"sn", "sna"},
      {"so", "som"},     {"sq", "sqi"}, {"sr", "srp"}, {"ss", "ssw"},      {"st", "sot"}, {"su", "sun"},
      {"sv", "swe"},     {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"},      {"tg", "tgk"}, {"th", "tha"},
      {"ti", "tir"},     {"tk", "tuk"}, {"tl", "tgl"}, {"tn", "tsn"},      {"to", "ton"}, {"tr", "tur"},
      {"ts", "tso"},     {"tt", "tat"}, {"ug", "uig"}, {"uk", "ukr"},      {"ur", "urd"}, {"uz", "uzb"},
      {"ve", "ven"},     {"vi", "vie"}, {"vo", "vol"}, {"wo", "wol"},      {"xh", "xho"}, {"yi", "yid"},
      {"yo", "yor"},     {"za", "zha"}, {"zh", "cmn"}, {"zh-Hant", "cmn"}, {"zu", "zul"}, {"sr-ME", "srp"},
      {"xx-Qaai", "qaa"}};
  return table;
}

}  // namespace

// The position of an entry matters: `LabelPrototypes::get` builds one vector per entry in this
// order, and `score_text` uses the same index to get back to the label. The order also settles
// ties between equal scores. The phrases of an entry are embedded one by one and summed into its
// vector, so rewording one shifts all scores of that label.
const std::array<LabelPhrases, 19> kLabelTable = {{
    {"code",
     {"A snippet of source code written in a programming language.",
      "A function definition with variables, braces and a return value.",
      "Programming code from a software source file."}},
    {"shell",
     {"A terminal command line invocation to run in a shell.",
      "A command typed into a bash prompt with flags and arguments.",
      "A shell command such as git, npm, docker or curl."}},
    {"sql",
     {"A SQL database query selecting or updating rows in a table.",
      "SELECT statement querying columns from a database table.", "A database query written in SQL."}},
    {"config",
     {"Structured configuration data such as JSON, YAML, or environment variables.",
      "A JSON object of configuration keys and values.", "Settings and options for configuring an application."}},
    {"error",
     {"An error message, exception, or stack trace from a program that failed.",
      "A crash log showing an exception and the line that threw it.", "A program failure message with a stack trace."}},
    {"math",
     {"A mathematical formula, equation, or numeric calculation.", "An algebraic equation with an integral or a sum.",
      "A numeric calculation producing a result."}},
    {"finance",
     {"Money, prices, invoices, banking, taxes, or financial accounts.",
      "An invoice with an amount due and payment terms.", "A financial transaction, balance, or bank statement."}},
    {"travel",
     {"Travel plans, flights, hotel bookings, or itineraries.",
      "A flight reservation with a departure time, gate and seat.",
      "A hotel booking confirmation for an upcoming trip."}},
    {"shopping",
     {"A product listing, online shopping order, or delivery tracking.",
      "An order confirmation for a product that has shipped.", "A retail purchase with a price and a delivery date."}},
    {"recipe",
     {"A cooking recipe with ingredients and preparation steps.",
      "Instructions for cooking a dish, with an oven temperature.", "A list of ingredients and how to combine them."}},
    {"health",
     {"Health, medicine, symptoms, fitness, or medical appointments.", "Dosage instructions for taking a medication.",
      "A medical symptom, diagnosis, or prescription."}},
    {"legal",
     {"A legal contract, terms of service, license, or policy clause.",
      "A clause from a contract describing rights and obligations.", "Legal terms governing the use of a product."}},
    {"meeting",
     {"A meeting invitation, calendar event, or video call details.",
      "A scheduled call with a time and a conferencing link.", "A calendar invite for a meeting with colleagues."}},
    {"address",
     {"A physical street address or postal mailing location.", "A street name, city, postal code and country.",
      "A mailing address for delivering post."}},
    {"snippet",
     {"A reusable text snippet template for pasting later.",
      "A message template with placeholders or variables to fill in.", "Reusable canned text saved as a snippet."}},
    {"credentials",
     {"A password, API key, secret token, or login credential.",
      "An access key or secret used to authenticate to a service.",
      "A private token that grants access to an account."}},
    {"message",
     {"A personal conversational message written from one person to another.",
      "A casual chat message between friends making plans.", "An informal note written to someone you know."}},
    {"article",
     {"A news article, blog post, or long-form written prose.", "A journalist reporting on an event that happened.",
      "A paragraph of published news reporting."}},
    {"academic",
     {"Academic writing, scientific research, or a scholarly citation.",
      "A research paper reporting experimental results and accuracy.",
      "A scholarly abstract describing a scientific method."}},
}};

ordered Classification::to_json() const {
  // Absent values are written as JSON null, so the keys are present in every result.
  const auto or_null = [](const auto& value) { return value ? ordered(*value) : ordered(nullptr); };
  return ordered{{"labels", labels},
                 {"confidence", or_null(confidence)},
                 {"suggestedType", or_null(suggested_type)},
                 {"suggestedTypeConfidence", or_null(suggested_type_confidence)},
                 {"sourceLanguage", or_null(source_language)},
                 {"provider", "onnxruntime"}};
}

// Gives the language with a confidence from 0 to 1, or nothing for invalid UTF-8 and for text CLD2
// cannot place. A code that the table lacks is passed on as CLD2 spells it.
std::optional<DetectedLanguage> identify_with_cld2(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  CLD2::Language top3[3];
  int percent3[3];
  int text_bytes = 0;
  bool reliable = false;
  // The `true` marks the input as plain text, so CLD2 does not treat it as HTML and skip what
  // looks like tags.
  const CLD2::Language language = CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, top3,
                                                              percent3, &text_bytes, &reliable);
  if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
  const std::string code = CLD2::LanguageCode(language);
  const auto& table = iso639_3_of();
  auto found = table.find(code);
  // CLD2's share of the text in its top language; an unreliable call never reaches the reporting bar.
  const double share = (top3[0] == language ? percent3[0] : 0) / 100.0;
  // Halving caps an unreliable answer at 0.5, below the 0.9 that `prepare_classification` asks
  // for; a reliable one with 95 percent of the text gives 0.95 and passes.
  return DetectedLanguage{found != table.end() ? found->second : code, reliable ? share : share / 2};
}

// Turns the three-letter code back into a short one for the languages listed. Others keep their
// three letters: "cat" stays "cat". The round trip also merges variants, as CLD2's "zh" and
// "zh-Hant" both become "cmn" and then "zh".
std::string reported_language(std::string_view iso639_3) {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"eng", "en"}, {"rus", "ru"}, {"cmn", "zh"}, {"spa", "es"}, {"por", "pt"}, {"ita", "it"},
      {"ben", "bn"}, {"fra", "fr"}, {"deu", "de"}, {"ukr", "uk"}, {"ara", "ar"}, {"hin", "hi"},
      {"jpn", "ja"}, {"heb", "he"}, {"pol", "pl"}, {"kor", "ko"}, {"nob", "nb"}, {"dan", "da"},
      {"swe", "sv"}, {"fin", "fi"}, {"tur", "tr"}, {"nld", "nl"}, {"hun", "hu"}, {"ces", "cs"},
      {"ell", "el"}, {"ron", "ro"}, {"vie", "vi"}, {"urd", "ur"}, {"tha", "th"}, {"ind", "id"}};
  auto found = table.find(iso639_3);
  return found != table.end() ? found->second : std::string(iso639_3);
}

// Builds the vectors on the first call and hands out the same shared table afterwards. The lock is
// held during the build, so concurrent callers wait instead of embedding the phrases again, and
// `embed` must not call back into this object. A failure leaves `value_` unset, so the next call
// starts over.
Result<std::shared_ptr<const std::vector<std::vector<float>>>> LabelPrototypes::get(const EmbedFn& embed) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value_) return value_;
  auto built = std::make_shared<std::vector<std::vector<float>>>();
  for (const auto& entry : kLabelTable) {
    std::vector<float> sum;
    bool first = true;
    for (const char* phrase : entry.phrases) {
      auto vector = embed(phrase);
      if (!vector.ok()) return vector.error();
      if (first) {
        sum = std::move(*vector);
        first = false;
      } else {
        // Vectors of different lengths are added over their common part, which keeps the index
        // below within both.
        sum.resize(std::min(sum.size(), vector->size()));
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += (*vector)[k];
      }
    }
    // `first` is still set only if the loop saw no phrase, so there is nothing to normalize.
    if (first) return fail("Label prototype had no phrasings.");
    // The sum is not divided by the number of phrases, since the mean would differ from it only by
    // a constant factor.
    auto unit = normalize(std::move(sum));
    if (!unit.ok()) return unit.error();
    built->push_back(std::move(*unit));
  }
  // Stored only once every label has its vector, so no caller can get a partial table.
  value_ = std::move(built);
  return value_;
}

LabelPrototypes& label_prototypes() {
  // Allocated once and never deleted, so no destructor runs at exit while another thread may still
  // be using it.
  static auto* prototypes = new LabelPrototypes();
  return *prototypes;
}

// Decides what can be said about a text before any embedding. Language and model use are judged
// separately: a short text may get neither, and one without a confident language can still go to
// the model.
PreparedText prepare_classification(std::string_view text, const LanguageIdentifier& identify) {
  PreparedText prepared;
  const std::string_view trimmed = trim_unicode(text);
  if (!holds_space(trimmed) &&
      (trimmed.starts_with("http://") || trimmed.starts_with("https://") || trimmed.starts_with("www."))) {
    return prepared;
  }
  // Letters are counted, and the language identified, over the whole text, not just the part kept
  // for the model.
  if (count_letters(text) >= kMinLettersForLanguage) {
    if (auto detected = identify(text); detected && detected->confidence >= kMinLanguageConfidence) {
      prepared.language = reported_language(detected->code);
    }
  }
  // The cut comes before the trim, so leading space uses up part of the 1200 characters; a text
  // that opens with 1200 spaces leaves nothing for the model.
  const std::string_view head = trim_unicode(first_chars(text, kClassifiedChars));
  const auto chars = static_cast<std::size_t>(g_utf8_strlen(head.data(), static_cast<gssize>(head.size())));
  if (chars >= kMinClassifiedChars) {
    prepared.use_model = true;
    prepared.text = std::string(head);
  }
  return prepared;
}

// Embeds the text with the same function as the label phrases, as scores mean something only
// between vectors of one model. Embedding failures are returned as errors; a text that resembles
// no label is a success with empty labels and no confidence.
Result<Classification> score_text(const EmbedFn& embed, LabelPrototypes& prototypes, std::string_view text) {
  auto table = prototypes.get(embed);
  if (!table.ok()) return table.error();
  // A successful result can still hold a null pointer, which the loop below would dereference.
  if (!*table) return fail("Label prototypes were not initialized.");
  auto vector = embed(text);
  if (!vector.ok()) return vector.error();

  std::vector<std::pair<std::size_t, float>> kept;
  for (std::size_t i = 0; i < kLabelTable.size() && i < (*table)->size(); ++i) {
    const auto& prototype = (**table)[i];
    const float score = dot(prototype, *vector);
    if (!prototype.empty() && score >= kMinimumScore) kept.emplace_back(i, score);
  }
  // Best score first; the stable sort leaves equal scores in table order, so the same input yields
  // the same labels.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  Classification result;
  if (!kept.empty()) {
    const float top = kept.front().second;
    result.confidence = top;
    for (const auto& [index, score] : kept) {
      // Scores are descending, so the first one outside the band ends the search. With 0.50, 0.45,
      // 0.43 and 0.42, the first three are taken and the count limit stops the fourth, though it
      // lies close to the band's edge.
      if (result.labels.size() == kMaxLabels || top - score > kLabelBand) break;
      result.labels.emplace_back(kLabelTable[index].label);
    }
    // `front()` is valid because the best entry is 0 away from itself and so is always added. Only
    // this label counts: with "recipe" first and "address" second, no type is suggested.
    result.suggested_type = type_for(result.labels.front());
    if (result.suggested_type) result.suggested_type_confidence = result.confidence;
  }
  return result;
}

}  // namespace vondo::ai
