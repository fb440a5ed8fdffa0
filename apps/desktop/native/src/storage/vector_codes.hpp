// Nearest neighbours over `clip_search_vectors` without reading every embedding: the read-only thread
// keeps a 1-bit code of each stored embedding in memory (the sign of each number after the library's
// mean is taken away: 48 bytes for 384 numbers) with the place of the embedding in the table's storage,
// finds the candidates closest to the query by Hamming distance, then reads only the candidates'
// embeddings back and ranks them by their exact distance, the same Euclidean distance the vector
// table's own `MATCH … AND k = ?` query gives.
//
// The table (sqlite-vec's vec0) keeps its embeddings in blobs of `chunk_size` embeddings, one row of
// `<table>_vector_chunks00` per chunk, and lists every row id with its chunk and slot in `<table>_rowids`.
// The codes are read chunk by chunk from those tables, and a candidate's embedding is read from its
// slot: with small chunks (8 embeddings, 12 KiB) that costs a few pages, where a 1,024-embedding chunk
// (1.5 MiB) costs hundreds; so a table with large chunks is not searched here (its own scan is faster).
//
// The codes follow the table by row id. The table's row ids only grow (its row-id table counts with
// AUTOINCREMENT), so each search first takes the rows added since the last one. A row deleted since is
// not in the answer: every row answered is looked up by row id in the table itself, and a row found
// missing is forgotten. A schema change (the table dropped and made again after a model change) makes
// every code be read again. The codes are dropped when nothing searched for a while (release()).
#pragma once

#include <cstdint>
#include <vector>

#include "storage.hpp"

namespace vondo::storage {

class Connection;

/** What a nearest-neighbour request asks: a vector of the table's dimension and how many rows. */
struct NearestQuery {
  std::vector<float> vector;
  int k = 0;
};

/**
 * The codes of one connection's view of the table. Owned by the read-only thread and used on it only;
 * every call runs SQL on the connection it is given.
 */
class VectorCodes {
 public:
  /**
   * The k rows closest to the query, nearest first, as the vector table's query answers them: objects
   * {clip_id, clip_type, pinned, distance}. Fails with SQLite's text when the table is missing or
   * unreadable, or when the query's length is not the table's dimension.
   */
  Result<Rows> nearest(Connection& connection, const NearestQuery& query);
  /** Forgets every code (the memory goes back); the next search reads them again. */
  void release();
  bool loaded() const { return loaded_; }
  /** How many codes are held (tests, benchmarks). */
  std::size_t size() const { return rowids_.size(); }

  /**
   * The most embeddings a chunk may hold for the table to be searched here; a larger one answers
   * "the vector table keeps large chunks".
   */
  static constexpr std::size_t kLargestChunk = 64;
  /**
   * Candidates kept by the first pass for k rows out of `rows`: enough for a recall of 0.99 and more at
   * k = 150.
   */
  static std::size_t candidates_for(std::size_t k, std::size_t rows);

 private:
  /** Where an embedding is: its chunk (the row of `_vector_chunks00`) and its slot in the chunk. */
  struct Place {
    std::uint32_t chunk = 0;
    std::uint32_t slot = 0;
  };

  Status load(Connection& connection, std::int64_t schema);
  Status catch_up(Connection& connection);
  void add(std::int64_t rowid, Place place, const float* embedding);
  void forget(std::size_t index);
  void code_of(const float* vector, std::uint64_t* code) const;

  bool loaded_ = false;
  std::int64_t schema_ = -1;
  std::size_t dimensions_ = 0;
  std::size_t words_ = 0;
  std::size_t chunk_size_ = 0;
  std::int64_t last_rowid_ = 0;
  std::size_t rows_at_load_ = 0;
  std::vector<float> centre_;
  std::vector<std::int64_t> rowids_;
  std::vector<Place> places_;         // in the order of rowids_
  std::vector<std::uint64_t> codes_;  // words_ per row, in the order of rowids_
};

}  // namespace vondo::storage
