#include "storage/vector_codes.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/sql.hpp"

namespace vondo::storage {
namespace {

constexpr const char* kSchemaVersion = "PRAGMA schema_version";
// Every chunk with its slots' row ids, which slots hold a row, and its embeddings; in no set order (an
// ORDER BY would sort every embedding in a temporary table first).
constexpr const char* kEveryChunk =
    "SELECT c.chunk_id, c.validity, c.rowids, v.vectors FROM clip_search_vectors_chunks AS c "
    "JOIN clip_search_vectors_vector_chunks00 AS v ON v.rowid = c.chunk_id";
// The vector table's own list of row ids: an ordinary table whose key only grows.
constexpr const char* kNewRows =
    "SELECT rowid, chunk_id, chunk_offset FROM clip_search_vectors_rowids WHERE rowid > ?1 ORDER BY rowid";
// A row still there, with its id when the id is longer than a metadata slot holds.
constexpr const char* kRowAndLongId =
    "SELECT (SELECT data FROM clip_search_vectors_metadatatext00 WHERE rowid = ?1) FROM clip_search_vectors_rowids "
    "WHERE rowid = ?1";
constexpr const char* kLongType = "SELECT data FROM clip_search_vectors_metadatatext01 WHERE rowid = ?1";
constexpr const char* kChunkTable = "clip_search_vectors_vector_chunks00";
// The metadata columns in declared order: clip_id TEXT, clip_type TEXT, pinned INTEGER. A text slot is
// 16 bytes (the length, then the first 12 bytes; longer texts are whole in `_metadatatextNN` by row id),
// an integer slot 8.
constexpr const char* kIdChunks = "clip_search_vectors_metadatachunks00";
constexpr const char* kTypeChunks = "clip_search_vectors_metadatachunks01";
constexpr const char* kPinnedChunks = "clip_search_vectors_metadatachunks02";
constexpr std::size_t kTextSlot = 16;
constexpr std::size_t kTextPrefix = 12;
constexpr std::size_t kIntegerSlot = 8;

constexpr const char* kLargeChunks = "the vector table keeps large chunks";

/** The mean is taken over the first rows read; beyond them it barely moves. */
constexpr std::size_t kCentreSample = 16384;
/** More new rows than this share of the held ones are read in one pass rather than one by one. */
constexpr std::size_t kReloadShare = 4;
constexpr std::size_t kWordBits = 64;

/** Resets a cached statement when its user is done, so that no read snapshot stays open. */
class Finished {
 public:
  explicit Finished(sqlite3_stmt* statement) : statement_(statement) {}
  Finished(const Finished&) = delete;
  Finished& operator=(const Finished&) = delete;
  ~Finished() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_;
};

/**
 * Reads fixed-size slots out of a chunk table's blobs (embeddings, metadata); the handle (and its read
 * snapshot) lasts one search.
 */
class ChunkReader {
 public:
  ChunkReader(sqlite3* db, std::size_t bytes, const char* table = kChunkTable, const char* column = "vectors")
      : db_(db), bytes_(bytes), table_(table), column_(column) {}
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader() {
    if (blob_ != nullptr) sqlite3_blob_close(blob_);
  }

  /** The slot's bytes into `out`; false when the chunk or the slot is not there. */
  bool read(std::uint32_t chunk, std::uint32_t slot, void* out) {
    if (blob_ == nullptr || chunk != chunk_) {
      const int rc = blob_ == nullptr ? sqlite3_blob_open(db_, "main", table_, column_, chunk, 0, &blob_)
                                      : sqlite3_blob_reopen(blob_, chunk);
      if (rc != SQLITE_OK) {
        if (blob_ != nullptr) sqlite3_blob_close(blob_);
        blob_ = nullptr;
        return false;
      }
      chunk_ = chunk;
    }
    const std::size_t offset = std::size_t(slot) * bytes_;
    if (offset + bytes_ > static_cast<std::size_t>(sqlite3_blob_bytes(blob_))) return false;
    return sqlite3_blob_read(blob_, out, static_cast<int>(bytes_), static_cast<int>(offset)) == SQLITE_OK;
  }

 private:
  sqlite3* db_;
  std::size_t bytes_;
  const char* table_;
  const char* column_;
  sqlite3_blob* blob_ = nullptr;
  std::uint32_t chunk_ = 0;
};

/** Squared Euclidean distance in single precision, summed in order as the vector table sums it. */
float l2_squared(const float* a, const float* b, std::size_t n) {
  float sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

/** Hamming distance of every code to the query's. */
__attribute__((target_clones("popcnt", "default"))) void hamming_all(const std::uint64_t* codes, std::size_t rows,
                                                                     std::size_t words, const std::uint64_t* query,
                                                                     std::uint16_t* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint64_t* code = codes + r * words;
    unsigned d = 0;
    for (std::size_t w = 0; w < words; ++w) d += static_cast<unsigned>(__builtin_popcountll(code[w] ^ query[w]));
    out[r] = static_cast<std::uint16_t>(d);
  }
}

}  // namespace

std::size_t VectorCodes::candidates_for(std::size_t k, std::size_t rows) {
  // The more rows, the more of them share a code's distance with the true neighbours (measured by
  // bench/vectors.cpp: twice k keeps a recall of 0.99 at 100,000 rows, not at 1,000,000).
  const std::size_t factor = rows <= 150000 ? 2 : rows <= 400000 ? 4 : 8;
  return std::max<std::size_t>(factor * k, 64);
}

void VectorCodes::release() {
  loaded_ = false;
  schema_ = -1;
  dimensions_ = 0;
  words_ = 0;
  chunk_size_ = 0;
  last_rowid_ = 0;
  rows_at_load_ = 0;
  std::vector<float>().swap(centre_);
  std::vector<std::int64_t>().swap(rowids_);
  std::vector<Place>().swap(places_);
  std::vector<std::uint64_t>().swap(codes_);
}

void VectorCodes::code_of(const float* vector, std::uint64_t* code) const {
  std::fill(code, code + words_, std::uint64_t(0));
  for (std::size_t i = 0; i < dimensions_; ++i) {
    if (vector[i] > centre_[i]) code[i / kWordBits] |= std::uint64_t(1) << (i % kWordBits);
  }
}

void VectorCodes::add(std::int64_t rowid, Place place, const float* embedding) {
  const std::size_t at = codes_.size();
  codes_.resize(at + words_);
  code_of(embedding, codes_.data() + at);
  rowids_.push_back(rowid);
  places_.push_back(place);
  last_rowid_ = std::max(last_rowid_, rowid);
}

void VectorCodes::forget(std::size_t index) {
  const std::size_t last = rowids_.size() - 1;
  if (index != last) {
    rowids_[index] = rowids_[last];
    places_[index] = places_[last];
    std::copy_n(codes_.begin() + static_cast<long>(last * words_), words_,
                codes_.begin() + static_cast<long>(index * words_));
  }
  rowids_.pop_back();
  places_.pop_back();
  codes_.resize(last * words_);
}

Status VectorCodes::load(Connection& connection, std::int64_t schema) {
  release();
  auto prepared = connection.cached(kEveryChunk);
  if (!prepared.ok()) {
    // Before any vector was stored: named as the table's own query would name it.
    if (prepared.message().starts_with("no such table")) return fail("no such table: clip_search_vectors");
    return prepared.error();
  }
  sqlite3_stmt* statement = *prepared;
  Finished finished(statement);
  // The first rows are held until the mean of the sample is known; every later row is coded as it comes.
  struct Held {
    std::int64_t rowid;
    Place place;
  };
  std::vector<Held> held_rows;
  std::vector<float> held;
  std::vector<double> sum;
  auto settle_centre = [&] {
    centre_.assign(dimensions_, 0.0f);
    for (std::size_t i = 0; i < dimensions_; ++i) centre_[i] = float(sum[i] / double(held_rows.size()));
    for (std::size_t r = 0; r < held_rows.size(); ++r) {
      add(held_rows[r].rowid, held_rows[r].place, held.data() + r * dimensions_);
    }
    std::vector<float>().swap(held);
    held_rows.clear();
  };
  auto failed = [&](Error error) {
    release();
    return error;
  };
  while (true) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return failed(connection.failure());
    const auto chunk = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 0));
    const auto* validity = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 1));
    const auto validity_bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, 1));
    const auto* ids = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 2));
    const std::size_t slots = static_cast<std::size_t>(sqlite3_column_bytes(statement, 2)) / sizeof(std::int64_t);
    const auto* vectors = static_cast<const float*>(sqlite3_column_blob(statement, 3));
    const auto vector_bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, 3));
    if (slots == 0 || validity == nullptr || ids == nullptr || vectors == nullptr) continue;
    if (slots > kLargestChunk) return failed(fail(kLargeChunks));
    if (dimensions_ == 0) {
      if (vector_bytes % (slots * sizeof(float)) != 0) continue;
      dimensions_ = vector_bytes / (slots * sizeof(float));
      words_ = (dimensions_ + kWordBits - 1) / kWordBits;
      chunk_size_ = slots;
      sum.assign(dimensions_, 0.0);
    }
    if (slots != chunk_size_ || vector_bytes != slots * dimensions_ * sizeof(float) || validity_bytes * 8 < slots) {
      continue;
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if ((validity[slot / 8] & (1u << (slot % 8))) == 0) continue;
      std::int64_t rowid = 0;
      std::memcpy(&rowid, ids + slot * sizeof rowid, sizeof rowid);
      const float* embedding = vectors + slot * dimensions_;
      const Place place{chunk, static_cast<std::uint32_t>(slot)};
      if (centre_.empty()) {
        held_rows.push_back({rowid, place});
        held.insert(held.end(), embedding, embedding + dimensions_);
        for (std::size_t i = 0; i < dimensions_; ++i) sum[i] += embedding[i];
        if (held_rows.size() == kCentreSample) settle_centre();
      } else {
        add(rowid, place, embedding);
      }
    }
  }
  if (!held_rows.empty()) settle_centre();
  loaded_ = true;
  schema_ = schema;
  rows_at_load_ = rowids_.size();
  return ok_status();
}

Status VectorCodes::catch_up(Connection& connection) {
  struct Added {
    std::int64_t rowid;
    Place place;
  };
  std::vector<Added> added;
  {
    auto prepared = connection.cached(kNewRows);
    if (!prepared.ok()) return prepared.error();
    sqlite3_stmt* statement = *prepared;
    Finished finished(statement);
    sqlite3_bind_int64(statement, 1, last_rowid_);
    while (true) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return connection.failure();
      added.push_back({sqlite3_column_int64(statement, 0),
                       {static_cast<std::uint32_t>(sqlite3_column_int64(statement, 1)),
                        static_cast<std::uint32_t>(sqlite3_column_int64(statement, 2))}});
    }
  }
  if (added.empty()) return ok_status();
  // A library that has grown a lot since the codes were made (from empty, say) gets a new mean too.
  if (dimensions_ == 0 || added.size() > rowids_.size() / kReloadShare + 64 ||
      (rows_at_load_ < kCentreSample && rowids_.size() + added.size() >= 2 * rows_at_load_ + 64)) {
    return load(connection, schema_);
  }
  ChunkReader reader(connection.handle(), dimensions_ * sizeof(float));
  std::vector<float> embedding(dimensions_);
  for (const auto& row : added) {
    if (reader.read(row.place.chunk, row.place.slot, embedding.data())) add(row.rowid, row.place, embedding.data());
    last_rowid_ = std::max(last_rowid_, row.rowid);
  }
  return ok_status();
}

Result<Rows> VectorCodes::nearest(Connection& connection, const NearestQuery& query) {
  std::int64_t schema = 0;
  {
    auto prepared = connection.cached(kSchemaVersion);
    if (!prepared.ok()) return prepared.error();
    Finished finished(*prepared);
    if (sqlite3_step(*prepared) != SQLITE_ROW) return connection.failure();
    schema = sqlite3_column_int64(*prepared, 0);
  }
  if (!loaded_ || schema != schema_) {
    if (auto loaded = load(connection, schema); !loaded.ok()) return loaded.error();
  } else if (auto caught = catch_up(connection); !caught.ok()) {
    return caught.error();
  }
  Rows rows;
  if (rowids_.empty() || query.k <= 0) return rows;
  if (query.vector.size() != dimensions_) {
    return fail("the query vector has " + std::to_string(query.vector.size()) +
                " numbers, the stored embeddings have " + std::to_string(dimensions_));
  }
  const auto k = static_cast<std::size_t>(query.k);

  // The first pass: the candidates with the smallest Hamming distance, ties at the edge in table order.
  std::vector<std::uint64_t> query_code(words_);
  code_of(query.vector.data(), query_code.data());
  std::vector<std::uint16_t> distances(rowids_.size());
  hamming_all(codes_.data(), rowids_.size(), words_, query_code.data(), distances.data());
  const std::size_t wanted = std::min(rowids_.size(), candidates_for(k, rowids_.size()));
  std::vector<std::size_t> histogram(dimensions_ + 1, 0);
  for (const std::uint16_t d : distances) ++histogram[d];
  std::size_t edge = 0;
  for (std::size_t below = 0; edge < dimensions_; ++edge) {
    below += histogram[edge];
    if (below >= wanted) break;
  }
  std::vector<std::size_t> candidates;
  candidates.reserve(wanted);
  for (std::size_t r = 0; r < distances.size(); ++r) {
    if (distances[r] < edge) candidates.push_back(r);
  }
  for (std::size_t r = 0; r < distances.size() && candidates.size() < wanted; ++r) {
    if (distances[r] == edge) candidates.push_back(r);
  }

  // The second pass: exact distances of the candidates, read from their slots in chunk order.
  std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
    return places_[a].chunk != places_[b].chunk ? places_[a].chunk < places_[b].chunk : a < b;
  });
  struct Scored {
    float distance;
    std::size_t index;
    bool operator<(const Scored& other) const {
      return distance != other.distance ? distance < other.distance : index < other.index;
    }
  };
  std::vector<Scored> scored;
  scored.reserve(candidates.size());
  {
    ChunkReader reader(connection.handle(), dimensions_ * sizeof(float));
    std::vector<float> embedding(dimensions_);
    for (const std::size_t index : candidates) {
      if (reader.read(places_[index].chunk, places_[index].slot, embedding.data())) {
        scored.push_back({l2_squared(embedding.data(), query.vector.data(), dimensions_), index});
      }
    }
  }
  std::sort(scored.begin(), scored.end());

  // Each row answered is looked up in the table's list of row ids: a row deleted since it was coded is
  // skipped and forgotten (its slot may hold another row's embedding by now). Its columns are read from
  // their slots as the table's own query reads them.
  std::vector<std::size_t> gone;
  ChunkReader ids(connection.handle(), kTextSlot, kIdChunks, "data");
  ChunkReader types(connection.handle(), kTextSlot, kTypeChunks, "data");
  ChunkReader pins(connection.handle(), kIntegerSlot, kPinnedChunks, "data");
  const auto short_text = [](const std::uint8_t* slot) -> std::optional<std::string> {
    std::int32_t length = 0;
    std::memcpy(&length, slot, sizeof length);
    if (length < 0 || static_cast<std::size_t>(length) > kTextPrefix) return std::nullopt;
    return lossy_utf8(std::string_view(reinterpret_cast<const char*>(slot) + 4, static_cast<std::size_t>(length)));
  };
  const auto column_text = [](sqlite3_stmt* statement) -> Json {
    const auto* value = sqlite3_column_text(statement, 0);
    if (value == nullptr) return nullptr;
    return lossy_utf8(std::string_view(reinterpret_cast<const char*>(value),
                                       static_cast<std::size_t>(sqlite3_column_bytes(statement, 0))));
  };
  for (std::size_t i = 0; i < scored.size() && rows.size() < k; ++i) {
    const std::size_t index = scored[i].index;
    const std::int64_t rowid = rowids_[index];
    const Place place = places_[index];
    Json id;
    {
      auto prepared = connection.cached(kRowAndLongId);
      if (!prepared.ok()) return prepared.error();
      Finished finished(*prepared);
      sqlite3_bind_int64(*prepared, 1, rowid);
      const int rc = sqlite3_step(*prepared);
      if (rc == SQLITE_DONE) {
        gone.push_back(index);
        continue;
      }
      if (rc != SQLITE_ROW) return connection.failure();
      id = column_text(*prepared);
    }
    std::uint8_t slot[kTextSlot];
    if (id.is_null()) {
      if (!ids.read(place.chunk, place.slot, slot)) return fail("unreadable vector row " + std::to_string(rowid));
      id = short_text(slot).value_or("");
    }
    if (!types.read(place.chunk, place.slot, slot)) return fail("unreadable vector row " + std::to_string(rowid));
    Json type;
    if (auto text = short_text(slot)) {
      type = std::move(*text);
    } else {
      auto prepared = connection.cached(kLongType);
      if (!prepared.ok()) return prepared.error();
      Finished finished(*prepared);
      sqlite3_bind_int64(*prepared, 1, rowid);
      if (sqlite3_step(*prepared) == SQLITE_ROW) type = column_text(*prepared);
    }
    std::int64_t pinned = 0;
    if (!pins.read(place.chunk, place.slot, &pinned)) return fail("unreadable vector row " + std::to_string(rowid));
    Json row = Json::object();
    row["clip_id"] = std::move(id);
    row["clip_type"] = std::move(type);
    row["pinned"] = pinned;
    row["distance"] = double(std::sqrt(scored[i].distance));
    rows.push_back(std::move(row));
  }
  // From the end, so that swapping the last row in moves none still to go.
  std::sort(gone.rbegin(), gone.rend());
  for (const std::size_t index : gone) forget(index);
  return rows;
}

}  // namespace vondo::storage
