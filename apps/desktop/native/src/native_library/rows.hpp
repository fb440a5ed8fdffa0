// Shared inside the native library: the page columns, the column readers and the row builders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "native_library.hpp"

namespace vondo::native_library::detail {

/**
 * The columns of every summary query; the content itself is never listed. A page reads them from
 * idx_clips_active_page alone (storage/schema.cpp), which indexes the placeholder test as written here.
 */
inline constexpr const char* kPageColumns =
    "c.id,c.type,c.preview,c.title,c.meta,c.pinned,c.sensitive,c.ephemeral,c.expires_at,c.collection_ids,"
    "c.created_at,c.updated_at,c.deleted_at,c.blob,"
    "(c.type='text' AND instr(c.content,'{{')>0 AND instr(c.content,'}}')>0) AS has_placeholders";

/** The statement of a page: one row beyond its size, which tells whether more follow. */
struct PageStatement {
  std::string sql;
  std::vector<Json> params;
};
PageStatement page_statement(const LibraryQuery& query);
/** The statement of the card previews of clips by id (at most the first kMaxCardPreviews of them). */
PageStatement card_previews_statement(const std::vector<std::string>& ids);

/** The column's text, when it is one. */
std::optional<std::string> value_string(const Json& row, const char* column);
/** The column's text, else null. */
OrderedJson nullable_string(const Json& row, const char* column);
/** The column's text parsed as JSON; nullopt when it is not text or not valid JSON. */
std::optional<OrderedJson> parse_json_column(const Json& row, const char* column);
/** A column that holds a non-negative integer, else nullopt. */
std::optional<std::uint64_t> count_column(const Json& row, const char* column);

/** A ClipDetail from a row of the page columns, content, html and the enrichment columns. */
Result<OrderedJson> detail_from_row(Json row);

}  // namespace vondo::native_library::detail
