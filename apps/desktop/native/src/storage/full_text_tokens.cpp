/*
 * Cuts text into folded words and hands them to FTS5 as tokens. One scanner, each_word, does the
 * cutting for the tokenizer callback and for full_text_words, so both give the same words. It
 * decodes a character, decides whether that character joins, ends or forms a word, and folds it as
 * it is added. All scanning state is local to a call. Registration first gets the FTS5 API from
 * the connection and then hands it the three callbacks.
 */
#include "storage/full_text_tokens.hpp"

#include <glib.h>

#include <cstring>

namespace vondo::storage {
namespace {

constexpr gunichar kSmallSigma = 0x03C3;
constexpr gunichar kFinalSigma = 0x03C2;

/** Scripts written without spaces between words: each character is a word. */
bool stands_alone(gunichar c) {
  switch (g_unichar_get_script(c)) {
    case G_UNICODE_SCRIPT_HAN:
    case G_UNICODE_SCRIPT_HIRAGANA:
    case G_UNICODE_SCRIPT_KATAKANA:
    case G_UNICODE_SCRIPT_HANGUL:
    case G_UNICODE_SCRIPT_BOPOMOFO:
      return true;
    default:
      return false;
  }
}

/** The character without its accents when one UTF-16 unit is left of it, lower-cased. */
gunichar fold(gunichar c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
  const gsize count = g_unichar_fully_decompose(c, FALSE, parts, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
  gunichar bare = 0;
  int kept = 0;
  for (gsize i = 0; i < count; ++i) {
    if (g_unichar_ismark(parts[i])) continue;
    bare = parts[i];
    ++kept;
  }
  // Several non-mark parts mean the decomposition split the character itself, so it stays whole:
  // Hangul U+AC00 gives U+1100 and U+1161, kept is 2, and c is used.
  const gunichar base = kept == 1 && bare <= 0xFFFF ? bare : c;
  const gunichar lower = g_unichar_tolower(base);
  // Checked after lower-casing, so a capital sigma and both small forms all end as U+03C3.
  return lower == kFinalSigma ? kSmallSigma : lower;
}

void append_utf8(std::string& out, gunichar c) {
  char bytes[6];
  // g_unichar_to_utf8 writes no terminating null, so the length it returns is what bounds the
  // append.
  out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

/**
 * Calls `emit(word, start, end)` for each word of the text, start and end in bytes of the text; stops at
 * the first answer other than SQLITE_OK and returns it. Bytes that are not UTF-8 separate words.
 */
template <typename Emit>
int each_word(std::string_view text, Emit&& emit) {
  std::string word;
  std::size_t start = 0;
  bool open = false;
  // The buffer is reused for the next word, so emit must copy the word if it keeps it.
  auto close = [&](std::size_t end) {
    open = false;
    const int rc = emit(word, start, end);
    word.clear();
    return rc;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    gunichar c = byte;
    std::size_t next = at + 1;
    if (byte >= 0x80) {
      const gunichar decoded = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
      // GLib returns -1 for an invalid sequence and -2 for one cut off by the end of the text.
      // Only one byte is skipped then, so a valid character right after it is still read.
      if (decoded == static_cast<gunichar>(-1) || decoded == static_cast<gunichar>(-2)) {
        c = 0xFFFD;  // no letter: a separator
      } else {
        c = decoded;
        next = at + static_cast<std::size_t>(g_utf8_skip[byte]);
      }
    }
    const bool letter = c < 0x80 ? g_ascii_isalnum(static_cast<char>(c)) : is_letter_or_digit(c);
    const bool alone = letter && c >= 0x80 && stands_alone(c);
    // The running word must go out before a standalone character uses the same buffer: "a公b" gives
    // "a" at 0 to 1, "公" at 1 to 4 and "b" at 4 to 5.
    if (open && (!letter || alone)) {
      if (const int rc = close(at); rc != SQLITE_OK) return rc;
    }
    if (alone) {
      append_utf8(word, fold(c));
      start = at;
      if (const int rc = close(next); rc != SQLITE_OK) return rc;
    } else if (letter) {
      if (!open) {
        open = true;
        start = at;
      }
      if (c < 0x80) {
        word.push_back(static_cast<char>(fold(c)));
      } else {
        append_utf8(word, fold(c));
      }
    }
    at = next;
  }
  // A word that reaches the end of the text has no separator after it to close it.
  return open ? close(text.size()) : SQLITE_OK;
}

// ---- The FTS5 tokenizer ----

struct Tokenizer {};

int create(void*, const char**, int, Fts5Tokenizer** out) {
  *out = reinterpret_cast<Fts5Tokenizer*>(new Tokenizer());
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* tokenizer) { delete reinterpret_cast<Tokenizer*>(tokenizer); }

int tokenize(Fts5Tokenizer*, void* context, int, const char* text, int length,
             int (*token)(void*, int, const char*, int, int, int)) {
  if (text == nullptr || length <= 0) return SQLITE_OK;
  return each_word(std::string_view(text, static_cast<std::size_t>(length)),
                   [&](const std::string& word, std::size_t start, std::size_t end) {
                     // The offsets count bytes of the original text, not of the folded word: "É"
                     // is the one-byte word "e" at 0 to 2. Flags of 0 give each word its own
                     // position, which phrase matching relies on.
                     return token(context, 0, word.data(), static_cast<int>(word.size()), static_cast<int>(start),
                                  static_cast<int>(end));
                   });
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    // FTS5 writes its API pointer through this binding during the step. The type string has to
    // match exactly, or api stays null.
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return api;
}

}  // namespace

bool is_letter_or_digit(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

int install_full_text_tokenizer(sqlite3* db) {
  fts5_api* fts5 = fts5_of(db);
  if (!fts5) return SQLITE_ERROR;
  // A local is enough here, since FTS5 copies the struct when it registers the tokenizer.
  fts5_tokenizer methods{create, destroy, tokenize};
  return fts5->xCreateTokenizer(fts5, kFullTextTokenizer, nullptr, &methods, nullptr);
}

std::vector<std::string> full_text_words(std::string_view text) {
  std::vector<std::string> words;
  each_word(text, [&](const std::string& word, std::size_t, std::size_t) {
    words.push_back(word);
    return SQLITE_OK;
  });
  return words;
}

}  // namespace vondo::storage
