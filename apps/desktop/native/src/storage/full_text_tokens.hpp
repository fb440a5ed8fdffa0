// The words the full-text index is made of, `vondo_words`: the tokenizer of `clips_fts`.
//
// A word is a run of Unicode letters and digits (what the search splits a query at; anything else,
// combining marks included, separates words), folded as the search folds text for its scorer: each
// character decomposed, its combining marks dropped when one UTF-16 unit is left (so "é" is "e" and
// "έ" is "ε"), then lower-cased; a final sigma is an ordinary one. Han, kana, Hangul and Bopomofo are
// written without spaces between words, so each such character is a word of its own: a phrase of them
// ("公园") then matches anywhere in a sentence, as the consecutive words it is made of.
//
// The same rules make the index's words and a query's, so a query finds a word whatever its accents or
// case. A table made with another tokenizer keeps its words until its rows are written again into a
// table made with this one (the schema's tokens fill).
#pragma once

#include <glib.h>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace vondo::storage {

/** The name `clips_fts` gives as its tokenizer. */
inline constexpr const char* kFullTextTokenizer = "vondo_words";

/**
 * Registers `vondo_words` with the connection's FTS5. Call once per connection, on the thread that owns
 * it, before anything reads or writes `clips_fts`. SQLITE_OK, or SQLite's code of the failure (its text
 * is the connection's error message). Needs nothing of the program but SQLite and GLib, so that tools
 * that open the library beside it can register it too.
 */
int install_full_text_tokenizer(sqlite3* db);

/**
 * Whether a character belongs to a word: a Unicode letter (of any case, modifier and other letters
 * included) or digit (decimal, letter and other numbers). Combining marks and everything else separate
 * words. The keyword scorer and the search's word splits use the same test. Any thread.
 */
bool is_letter_or_digit(gunichar c);

/** The words of a text as the tokenizer makes them, in order (for tests and diagnostics). */
std::vector<std::string> full_text_words(std::string_view text);

}  // namespace vondo::storage
