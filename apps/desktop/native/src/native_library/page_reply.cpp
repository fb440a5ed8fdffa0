// The list page answered from the read-only database thread: the rows are stepped there and written
// straight into the reply's JSON text, the same text the page record gives (rows.cpp builds the record
// for the start-up bundle and the search; the test suite holds the two equal).
#include <glib.h>

#include "native_library/rows.hpp"
#include "shell/bounded_json.hpp"
#include "storage/reads.hpp"
#include "storage/sql.hpp"

namespace vondo::native_library {
namespace {

using storage::RowView;

// The page columns (kPageColumns), by position.
enum Column : int {
  kId,
  kType,
  kPreview,
  kTitle,
  kMeta,
  kPinned,
  kSensitive,
  kEphemeral,
  kExpiresAt,
  kCollectionIds,
  kCreatedAt,
  kUpdatedAt,
  kDeletedAt,
  kBlob,
  kHasPlaceholders,
};

/** A text column as the row readers see it: invalid UTF-8 replaced, as every query's rows have it. */
std::string_view valid_text(std::string_view raw, std::string& scratch) {
  if (g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) return raw;
  scratch = storage::lossy_utf8(raw);
  return scratch;
}

/** Appends the text as a JSON string, escaped as the JSON library writes it (no ASCII escaping). */
void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
          out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_json(std::string& out, const OrderedJson& value) {
  out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

/** A text column's parsed JSON, or nothing when it is no text or no JSON. */
std::optional<OrderedJson> parsed_column(const RowView& row, int column, std::string& scratch) {
  if (!row.is_text(column)) return std::nullopt;
  auto parsed = shell::parse_bounded_ordered_json(valid_text(row.text(column), scratch));
  if (!parsed.ok()) return std::nullopt;
  return std::move(*parsed);
}

void append_nullable_text(std::string& out, const RowView& row, int column, std::string& scratch) {
  if (row.is_text(column)) {
    append_string(out, valid_text(row.text(column), scratch));
  } else {
    out += "null";
  }
}

const char* flag(const RowView& row, int column) {
  return row.is_integer(column) && row.integer(column) != 0 ? "true" : "false";
}

/** The page's rows in order, then its cursor, whether more follow and the revision. */
class PageWriter {
 public:
  explicit PageWriter(std::uint32_t size) : size_(size) { out_ = "{\"items\":["; }

  /** Writes one summary; the row beyond the page's size only says that more follow. */
  Status add(const RowView& row) {
    if (written_ == size_) {
      has_more_ = true;
      return ok_status();
    }
    // Checked in this order; the first missing column is the one reported.
    static constexpr std::pair<int, const char*> kRequired[] = {
        {kCreatedAt, "created_at"}, {kId, "id"},       {kType, "type"},
        {kPreview, "preview"},      {kTitle, "title"}, {kUpdatedAt, "updated_at"}};
    for (const auto& [column, name] : kRequired) {
      if (!row.is_text(column)) return fail(std::string("native library row is missing ") + name);
    }
    std::string scratch;
    auto meta = parsed_column(row, kMeta, scratch).value_or(OrderedJson::object());
    last_id_.assign(valid_text(row.text(kId), scratch));
    last_copied_at_.assign(valid_text(row.text(kCreatedAt), scratch));
    if (meta.is_object()) {
      auto copied = meta.find("lastCopiedAt");
      if (copied != meta.end() && copied->is_string()) last_copied_at_ = copied->get<std::string>();
    }

    if (written_ > 0) out_.push_back(',');
    out_ += "{\"id\":";
    append_string(out_, last_id_);
    out_ += ",\"type\":";
    append_string(out_, valid_text(row.text(kType), scratch));
    out_ += ",\"preview\":";
    append_string(out_, valid_text(row.text(kPreview), scratch));
    out_ += ",\"title\":";
    append_string(out_, valid_text(row.text(kTitle), scratch));
    out_ += ",\"meta\":";
    append_json(out_, meta);
    out_ += ",\"pinned\":";
    out_ += flag(row, kPinned);
    out_ += ",\"sensitive\":";
    out_ += flag(row, kSensitive);
    out_ += ",\"ephemeral\":";
    out_ += flag(row, kEphemeral);
    out_ += ",\"expiresAt\":";
    append_nullable_text(out_, row, kExpiresAt, scratch);
    out_ += ",\"collectionIds\":";
    append_collection_ids(row, scratch);
    out_ += ",\"createdAt\":";
    append_string(out_, valid_text(row.text(kCreatedAt), scratch));
    out_ += ",\"updatedAt\":";
    append_string(out_, valid_text(row.text(kUpdatedAt), scratch));
    out_ += ",\"deletedAt\":";
    append_nullable_text(out_, row, kDeletedAt, scratch);
    out_ += ",\"blob\":";
    if (auto blob = parsed_column(row, kBlob, scratch)) {
      append_json(out_, *blob);
    } else {
      out_ += "null";
    }
    out_ += ",\"copiedAt\":";
    append_string(out_, last_copied_at_);
    out_ += ",\"hasPlaceholders\":";
    out_ += flag(row, kHasPlaceholders);
    out_.push_back('}');
    ++written_;
    return ok_status();
  }

  std::string finish(std::uint64_t revision) && {
    out_ += "],\"nextCursor\":";
    if (has_more_ && written_ > 0) {
      out_ += "{\"copiedAt\":";
      append_string(out_, last_copied_at_);
      out_ += ",\"id\":";
      append_string(out_, last_id_);
      out_.push_back('}');
    } else {
      out_ += "null";
    }
    out_ += ",\"hasMore\":";
    out_ += has_more_ ? "true" : "false";
    out_ += ",\"revision\":" + std::to_string(revision) + "}";
    return std::move(out_);
  }

 private:
  /** A list of texts; empty unless the column holds a JSON array of texts only. */
  void append_collection_ids(const RowView& row, std::string& scratch) {
    // Most clips are in no collection: their list needs no parser.
    if (row.is_text(kCollectionIds) && row.text(kCollectionIds) == "[]") {
      out_ += "[]";
      return;
    }
    auto parsed = parsed_column(row, kCollectionIds, scratch);
    if (!parsed || !parsed->is_array()) {
      out_ += "[]";
      return;
    }
    for (const auto& element : *parsed) {
      if (!element.is_string()) {
        out_ += "[]";
        return;
      }
    }
    append_json(out_, *parsed);
  }

  const std::uint32_t size_;
  std::uint32_t written_ = 0;
  bool has_more_ = false;
  std::string last_id_;
  std::string last_copied_at_;
  std::string out_;
};

}  // namespace

bool library_page_reply(const Database& db, const LibraryQuery& query, PageReplyHandler done) {
  auto statement = detail::page_statement(query);
  const std::uint32_t size = page_size(query.limit);
  return storage::run_on_reader(
      db.reader, db.app,
      [statement = std::move(statement), size, done = std::move(done)](Result<storage::ReadAccess*> access) {
        if (!access.ok()) return done(access.error());
        PageWriter writer(size);
        auto read = (*access)->each_row(statement.sql, statement.params,
                                        [&writer](const RowView& row) { return writer.add(row); });
        if (!read.ok()) return done(read.error());
        // The revision is taken after the rows, so it never predates them.
        done(std::move(writer).finish((*access)->revision()));
      });
}

}  // namespace vondo::native_library
