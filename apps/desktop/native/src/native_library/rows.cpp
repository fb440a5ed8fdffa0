// Rows into reply records: the column readers, ClipSummary, ClipDetail with its enrichment, and the
// card preview of a clip's content.
#include "native_library/rows.hpp"

#include <cmath>

#include "shell/bounded_json.hpp"

namespace vondo::native_library {
namespace detail {

namespace {

/** The column's text in place, when it is one. */
const std::string* text_at(const Json& row, const char* column) {
  // The lookup tolerates a row that is not an object: find then gives end(), so such a row reads
  // like one without the column.
  auto found = row.find(column);
  if (found == row.end() || !found->is_string()) return nullptr;
  // Points into the row without copying, so the pointer is good only while the row lives and this
  // value is left alone.
  return found->get_ptr<const std::string*>();
}

/** The same, to be moved out of a row that is the caller's own. */
std::string* text_in(Json& row, const char* column) {
  auto found = row.find(column);
  if (found == row.end() || !found->is_string()) return nullptr;
  // A move through this pointer empties the text but leaves the column in the row, so a later read
  // of the same column would still succeed and give a moved-from text.
  return found->get_ptr<std::string*>();
}

}  // namespace

std::optional<std::string> value_string(const Json& row, const char* column) {
  const std::string* text = text_at(row, column);
  if (!text) return std::nullopt;
  return *text;
}

OrderedJson nullable_string(const Json& row, const char* column) {
  auto text = value_string(row, column);
  return text ? OrderedJson(std::move(*text)) : OrderedJson(nullptr);
}

// Callers add their own fallback with value_or. That fallback replaces a failed read only: text
// that parses to an unexpected JSON type is passed on as parsed.
std::optional<OrderedJson> parse_json_column(const Json& row, const char* column) {
  const std::string* text = text_at(row, column);
  if (!text) return std::nullopt;
  auto parsed = shell::parse_bounded_ordered_json(*text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::uint64_t> count_column(const Json& row, const char* column) {
  auto found = row.find(column);
  if (found == row.end()) return std::nullopt;
  // The unsigned case goes first because is_number_integer is also true for unsigned values, and
  // one above the int64 range would turn negative when read as signed.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

namespace {

/** A flag column: true when it holds an integer other than 0. */
bool flag(const Json& row, const char* column) {
  auto found = row.find(column);
  if (found == row.end()) return false;
  // Flags count by value, so 2 is true as well as 1. Text such as "1", a float, null or a missing
  // column is false.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>() != 0;
  if (found->is_number_integer()) return found->get<std::int64_t>() != 0;
  return false;
}

/** A number column: finite numbers, else null. */
OrderedJson number_or_null(const Json& row, const char* column) {
  auto found = row.find(column);
  if (found == row.end() || !found->is_number()) return nullptr;
  if (found->is_number_float() && !std::isfinite(found->get<double>())) return nullptr;
  // Json and OrderedJson are separate types; writing the number out and parsing it again carries
  // it across and keeps an integer an integer.
  return OrderedJson::parse(found->dump());
}

/** A list of texts from a JSON array column; empty unless every element is a text. */
OrderedJson text_list(const Json& row, const char* column) {
  // Most clips are in no collection: their list needs no parser.
  if (const std::string* text = text_at(row, column); text && *text == "[]") return OrderedJson::array();
  auto parsed = parse_json_column(row, column);
  if (!parsed || !parsed->is_array()) return OrderedJson::array();
  for (const auto& element : *parsed) {
    // One element of another type discards the whole list: ["a", 1] gives [], not ["a"].
    if (!element.is_string()) return OrderedJson::array();
  }
  return *parsed;
}

Error missing(const char* column) { return fail(std::string("native library row is missing ") + column); }

OrderedJson enrichment_from_row(const Json& row) {
  // This column decides whether the clip has an enrichment at all. Without a text here the result
  // is null, whatever the other columns hold; with one, each absent value gets its own default
  // below.
  auto updated_at = value_string(row, "ai_updated_at");
  if (!updated_at) return nullptr;
  OrderedJson enrichment = OrderedJson::object();
  enrichment["ocrText"] = nullable_string(row, "ocr_text");
  enrichment["ocrConfidence"] = number_or_null(row, "ocr_confidence");
  enrichment["ocrScript"] = nullable_string(row, "ocr_script");
  enrichment["translatedText"] = nullable_string(row, "translated_text");
  enrichment["sourceLanguage"] = nullable_string(row, "source_language");
  enrichment["targetLanguage"] = nullable_string(row, "target_language");
  enrichment["labels"] = parse_json_column(row, "labels").value_or(OrderedJson::array());
  enrichment["classificationConfidence"] = number_or_null(row, "classification_confidence");
  enrichment["suggestedType"] = nullable_string(row, "suggested_type");
  enrichment["suggestedTypeConfidence"] = number_or_null(row, "suggested_type_confidence");
  enrichment["intent"] = nullable_string(row, "intent");
  enrichment["link"] = parse_json_column(row, "link_preview").value_or(OrderedJson(nullptr));
  enrichment["model"] = nullable_string(row, "model");
  enrichment["updatedAt"] = std::move(*updated_at);
  return enrichment;
}

}  // namespace

// Takes the row by value so that its texts can be moved out. Everything needed beyond the summary
// has to be read before the row is handed on to summary_from_row.
Result<OrderedJson> detail_from_row(Json row) {
  // The content is taken before the summary takes the row; a missing summary column is still reported
  // first.
  std::optional<std::string> content;
  if (std::string* text = text_in(row, "content")) content = std::move(*text);
  OrderedJson html = nullable_string(row, "html");
  OrderedJson enrichment = enrichment_from_row(row);
  auto summary = summary_from_row(std::move(row));
  if (!summary.ok()) return summary.error();
  if (!content) return missing("content");
  // The detail is the summary object extended, so its keys come first and content, html and
  // enrichment follow.
  OrderedJson detail = std::move(*summary);
  detail["content"] = std::move(*content);
  detail["html"] = std::move(html);
  detail["enrichment"] = std::move(enrichment);
  return detail;
}

}  // namespace detail

using namespace detail;

Result<OrderedJson> summary_from_row(Json row) {
  // Checked in this order; the first missing column is the one reported.
  static constexpr const char* kRequired[] = {"created_at", "id", "type", "preview", "title", "updated_at"};
  // These point into the row, which is this function's own copy. They stay valid through the moves
  // below, since those change the texts and not the row's set of columns.
  std::string* required[std::size(kRequired)];
  for (std::size_t i = 0; i < std::size(kRequired); ++i) {
    required[i] = text_in(row, kRequired[i]);
    if (!required[i]) return missing(kRequired[i]);
  }
  // The names bind by position, so they must stay in the same order as kRequired. A swap would
  // still compile and put texts under the wrong keys.
  auto& [created_at, id, type, preview, title, updated_at] = required;
  OrderedJson meta = parse_json_column(row, "meta").value_or(OrderedJson::object());
  // Starts as a copy because created_at itself is moved into the summary later. A text under
  // lastCopiedAt in meta replaces it; otherwise the clip counts as copied when it was created.
  std::string copied_at = *created_at;
  if (meta.is_object()) {
    auto last = meta.find("lastCopiedAt");
    if (last != meta.end() && last->is_string()) copied_at = last->get<std::string>();
  }

  // OrderedJson keeps insertion order, so the order of these assignments is the key order of the
  // reply.
  OrderedJson summary = OrderedJson::object();
  summary["id"] = std::move(*id);
  summary["type"] = std::move(*type);
  summary["preview"] = std::move(*preview);
  summary["title"] = std::move(*title);
  summary["meta"] = std::move(meta);
  summary["pinned"] = flag(row, "pinned");
  summary["sensitive"] = flag(row, "sensitive");
  summary["ephemeral"] = flag(row, "ephemeral");
  summary["expiresAt"] = nullable_string(row, "expires_at");
  summary["collectionIds"] = text_list(row, "collection_ids");
  summary["createdAt"] = std::move(*created_at);
  summary["updatedAt"] = std::move(*updated_at);
  summary["deletedAt"] = nullable_string(row, "deleted_at");
  summary["blob"] = parse_json_column(row, "blob").value_or(OrderedJson(nullptr));
  summary["copiedAt"] = std::move(copied_at);
  summary["hasPlaceholders"] = flag(row, "has_placeholders");
  return summary;
}

// Joins the first lines of the content with single newlines, within both limits. Newlines count
// towards the bytes, and a final newline adds no empty line: "a\n" gives "a".
std::string card_preview(std::string_view content) {
  constexpr std::size_t kMaxLines = 12;
  constexpr std::size_t kMaxBytes = 1000;
  std::string preview;
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < content.size() && lines < kMaxLines) {
    std::size_t end = content.find('\n', start);
    std::string_view line = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? content.size() : end + 1;
    // Counted before the line is looked at, so blank lines use up the limit too. Leading ones
    // leave no trace in the result: "\n\na" gives "a" with three of the twelve lines spent.
    ++lines;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!preview.empty()) {
      // A preview of exactly kMaxBytes has no room for the separator, so it ends here. This also
      // keeps the subtraction below from wrapping.
      if (preview.size() + 1 > kMaxBytes) break;
      preview.push_back('\n');
    }
    if (preview.size() + line.size() > kMaxBytes) {
      // The line is longer than the room left, so line[keep] is always in range. With 998 bytes
      // taken and a line starting with a three-byte character, keep starts at 2, both bytes
      // checked are continuation bytes, and it falls to 0: nothing of the line is added.
      std::size_t keep = kMaxBytes - preview.size();
      // Back off continuation bytes so the cut falls between two characters.
      while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
      preview.append(line.substr(0, keep));
      break;
    }
    preview.append(line);
  }
  return preview;
}

}  // namespace vondo::native_library
