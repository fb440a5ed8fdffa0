// The full-text index's merges, kept out of the writes. FTS5 merges the segments of its index during
// the commit of the write that made them ("automerge"), so a write that happened to start a merge waited
// for it: a long clip's commit took hundreds of milliseconds. The table is set to merge nothing on its
// own, and the writer thread merges in small steps of its own transaction while no request waits.
// FTS5 still merges a level once it holds 16 segments (its "crisismerge"), so a long run of writes
// without a pause keeps the index bounded all the same.
//
// Called on the writer thread with the writer's connection only.
#pragma once

#include "storage/sql.hpp"

namespace vondo::storage {

/** Pages of merged index one step writes: a step takes a few milliseconds. */
inline constexpr int kFullTextMergePages = 16;

/**
 * Sets `clips_fts` to merge nothing during writes, unless it is so already. A library without the table
 * (it is made again by the front end) is left as it is; SQLite's text on any other failure.
 */
Status keep_full_text_merges_apart(Connection& connection);

/**
 * One merge step of at most `pages` pages of `clips_fts`'s index, in its own transaction: segments are
 * merged once a level holds four of them, as FTS5's own automerge would. Whether the step merged anything
 * (when it did not, nothing is left to merge until the next write); SQLite's text on failure.
 */
Result<bool> merge_full_text_step(Connection& connection, int pages = kFullTextMergePages);

}  // namespace vondo::storage
