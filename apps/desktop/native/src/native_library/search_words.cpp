// The words a clip is found by beyond its own text, and the abbreviations that stand for each other: the
// tables of the library's search (packages/core/src/search/keywords.ts), for the native keyword scorer.
#include <glib.h>

#include <map>
#include <set>

#include "native_library/keyword_scorer.hpp"

namespace vondo::native_library::detail {
namespace {

using Words = std::vector<std::string>;

// Each member of a group stands for all the others, in both directions. Members are matched
// exactly as spelled here, so new ones should be lower case like the rest, and a phrase is one
// member with its spaces.
const std::vector<Words> kAliasGroups = {
    {"js", "javascript"},
    {"ts", "typescript"},
    {"py", "python"},
    {"rb", "ruby"},
    {"go", "golang"},
    {"k8s", "kubernetes"},
    {"env", "environment"},
    {"config", "configuration", "cfg"},
    {"repo", "repository"},
    {"db", "database"},
    {"auth", "authentication"},
    {"authz", "authorization"},
    {"pw", "pwd", "password"},
    {"addr", "address"},
    {"img", "image"},
    {"msg", "message"},
    {"docs", "documentation"},
    {"dep", "deps", "dependency", "dependencies"},
    {"yaml", "yml"},
    {"regex", "regexp", "regular expression"},
    {"i18n", "internationalization"},
    {"l10n", "localization"},
    {"a11y", "accessibility"},
    {"pr", "pull request"},
    {"ci", "continuous integration"},
    {"ip", "ip address"},
    {"cc", "credit card"},
    {"otp", "one time password"},
    {"2fa", "two factor"},
    {"ssh", "secure shell"},
    {"cmd", "command"},
    {"dir", "directory", "folder"},
    {"pkg", "package"},
    {"ver", "version"},
    {"num", "number"},
    {"tel", "phone", "telephone"},
};

// Keyed by the clip's type. A type without an entry is treated like "text": it adds no words of
// its own.
const std::map<std::string, Words> kTypeWords = {
    {"text", {}},
    {"link", {"link", "url", "website", "web page", "open link"}},
    {"code", {"code", "snippet", "script", "command", "developer", "programming"}},
    {"color", {"color", "colour", "hex", "rgb", "rgba", "swatch"}},
    {"email", {"email", "mail", "email address", "compose"}},
    {"phone", {"phone", "telephone", "mobile", "call", "number"}},
    {"address", {"address", "location", "place", "map", "maps", "directions", "navigate"}},
    {"image", {"image", "photo", "picture", "screenshot"}},
    {"file", {"file", "document", "attachment"}},
    {"password", {"password", "secret", "credential", "credentials", "login", "concealed", "sensitive"}},
    {"tracking",
     {"tracking", "tracking number", "shipment", "package", "parcel", "delivery", "track package", "courier"}},
};

// Keyed by the sensitiveReason in a clip's meta, and consulted for clips of type "password" only.
const std::map<std::string, Words> kSensitiveReasonWords = {
    {"credit-card", {"credit card", "card number", "payment card", "bank card"}},
    {"ssn", {"ssn", "social security", "social security number", "identity number"}},
    {"jwt", {"jwt", "json web token", "token", "bearer token"}},
    {"api-token", {"api key", "api token", "access token", "secret key", "developer token"}},
    {"magic-link", {"magic link", "login link", "reset link", "verification link", "token link"}},
    {"credential", {"credential", "password", "private key", "database password", "login secret"}},
    {"temporary-password", {"temporary password", "temp password", "reset password", "one time password", "otp"}},
    {"license-key", {"license key", "activation key", "product key", "serial key", "serial number"}},
};

constexpr const char* kSnippetText =
    "snippet template text expansion placeholder placeholders fill in variable reusable canned response";

// Also accepts the discarded value that a failed non-throwing parse returns: it is not an object,
// so the answer is nullopt. Callers here rely on that and do not check each parse.
std::optional<std::string> text_of(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Items that are not texts are skipped and the rest kept, so ["a", 1, "b"] gives a and b.
Words texts_of(const Json& object, const char* key) {
  Words texts;
  if (!object.is_object()) return texts;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return texts;
  for (const auto& item : *found) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

// Adds U+FEFF, the byte order mark, which GLib does not count as white space.
bool is_space(gunichar c) { return g_unichar_isspace(c) || c == 0xFEFF; }

/** The text without white space at either end, and the same with inner runs of it as one space. */
std::string trimmed(const std::string& text, bool collapse) {
  std::string out;
  bool pending_space = false;
  // Walks whole UTF-8 characters, so the text must be valid UTF-8; it ends at the first NUL byte.
  // For "  a \t b " the result is "a b" with collapse and "a \t b" without.
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    const char* next = g_utf8_next_char(p);
    if (is_space(c)) {
      // White space is noted only once something has been kept, which drops the leading run. With
      // collapse, the space is written when the next visible character arrives, so a trailing run
      // never gets one.
      if (!out.empty()) pending_space = true;
      if (!collapse && !out.empty()) out.append(p, next);
      continue;
    }
    if (pending_space && collapse) out.push_back(' ');
    pending_space = false;
    out.append(p, next);
  }
  if (!collapse) {
    // Inner white space was kept as it is; what trails is dropped.
    while (!out.empty()) {
      // Steps back by a whole character, since a white space character may take several bytes and
      // cutting one byte would leave a broken sequence.
      const char* last = g_utf8_find_prev_char(out.c_str(), out.c_str() + out.size());
      if (last == nullptr || !is_space(g_utf8_get_char(last))) break;
      out.resize(static_cast<std::size_t>(last - out.c_str()));
    }
  }
  return out;
}

std::string lower(const std::string& text) {
  // GLib returns a new buffer that the caller owns, so it is copied into the string and then
  // freed. Lower case may take a different number of bytes than the input.
  gchar* down = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = down ? down : "";
  g_free(down);
  return out;
}

std::string join_non_empty(const Words& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += part;
  }
  return out;
}

}  // namespace

// Expects the word in the tables' spelling: "deps" gives dep, dependency and dependencies, while
// "Deps" gives nothing. The result is a reference to shared data, so callers need no copy.
const std::vector<std::string>& search_aliases(const std::string& word) {
  // Built once, on the first call; later calls share it without a lock because it is not changed
  // again. It is never deleted, so references handed out stay valid until the program ends.
  static const auto* aliases = [] {
    auto* map = new std::map<std::string, Words>();
    for (const auto& group : kAliasGroups) {
      for (const auto& member : group) {
        // Indexing creates the entry when needed and otherwise extends it, so a word put in two
        // groups would collect the aliases of both.
        auto& list = (*map)[member];
        for (const auto& other : group) {
          if (other != member) list.push_back(other);
        }
      }
    }
    return map;
  }();
  static const Words none;
  const auto found = aliases->find(word);
  return found == aliases->end() ? none : found->second;
}

// Gathers candidates in a fixed order, type words first and snippet texts last, then removes
// repeats. The order matters because the first spelling of a repeated text is the one kept.
std::string clip_search_keywords(const std::string& type, const Json& meta) {
  const auto kind = kTypeWords.find(type);
  Words texts = kind == kTypeWords.end() ? Words{} : kind->second;
  if (type == "password") {
    const auto reason = kSensitiveReasonWords.find(text_of(meta, "sensitiveReason").value_or(""));
    if (reason != kSensitiveReasonWords.end()) {
      std::string joined;
      // The phrases of a reason become one text, so the check for repeats below compares them as a
      // whole: "password" inside it does not clash with the type word "password".
      for (const auto& word : reason->second) joined += (joined.empty() ? "" : " ") + word;
      texts.push_back(joined);
    }
  }
  if (type == "code") texts.push_back(text_of(meta, "language").value_or(""));
  if (type == "color") texts.push_back(text_of(meta, "colorHex").value_or(""));
  // The contains test has to come first: indexing a const Json with an absent key is undefined. A
  // snippet that is an array passes too, but has no named fields, so it contributes just the
  // general snippet words.
  if (meta.is_object() && meta.contains("snippet") && (meta["snippet"].is_object() || meta["snippet"].is_array())) {
    const Json& snippet = meta["snippet"];
    texts.push_back(kSnippetText);
    texts.push_back(text_of(snippet, "folder").value_or(""));
    texts.push_back(text_of(snippet, "abbreviation").value_or(""));
    for (auto& alias : texts_of(snippet, "aliases")) texts.push_back(std::move(alias));
    for (auto& app : texts_of(snippet, "allowedApps")) texts.push_back(std::move(app));
  }
  // Holds the comparison forms, trimmed, with single spaces and in lower case, while kept holds
  // the texts in their own spelling. For a clip of type "code" with the language " Code ", the
  // form "code" is already taken and the language is dropped.
  std::set<std::string> taken;
  Words kept;
  for (const auto& text : texts) {
    std::string cut = trimmed(text, false);
    if (cut.empty()) continue;
    if (!taken.insert(lower(trimmed(cut, true))).second) continue;
    kept.push_back(std::move(cut));
  }
  return join_non_empty(kept);
}

std::vector<std::string> enrichment_labels(const Json& row) {
  Words labels;
  const auto column = row.find("labels");
  const std::string stored = column != row.end() && column->is_string() ? column->get<std::string>() : "[]";
  // Parsed without exceptions: broken JSON gives a discarded value, which is not an array, so the
  // clip simply has no labels.
  const Json parsed = Json::parse(stored, nullptr, false);
  if (!parsed.is_array()) return labels;
  for (const auto& label : parsed) {
    if (label.is_string()) labels.push_back(label.get<std::string>());
  }
  return labels;
}

// Puts the recognised and translated text, languages, labels, intent and link texts into one
// string, in that order. Absent parts are added empty and then skipped by join_non_empty, so no
// double spaces arise.
std::string enrichment_search_text(const Json& row) {
  Words parts;
  for (const char* column : {"ocr_text", "translated_text", "source_language", "target_language"}) {
    parts.push_back(text_of(row, column).value_or(""));
  }
  for (auto& label : enrichment_labels(row)) parts.push_back(std::move(label));
  parts.push_back(text_of(row, "intent").value_or(""));
  if (const auto stored = text_of(row, "link_preview")) {
    const Json link = Json::parse(*stored, nullptr, false);
    for (const char* key : {"title", "description", "siteName"}) parts.push_back(text_of(link, key).value_or(""));
  }
  return join_non_empty(parts);
}

SearchDoc search_doc_from_row(const Json& row) {
  SearchDoc doc;
  // An absent column counts as not sensitive. A present one must be convertible to a number, since
  // value throws on text or null.
  const bool concealed = row.value("sensitive", 0) != 0;
  const std::string type = text_of(row, "type").value_or("");
  const Json meta = Json::parse(text_of(row, "meta").value_or("{}"), nullptr, false);
  doc.title = text_of(row, "title").value_or("");
  // For a sensitive clip these fields keep their defaults, so content and enrichment do not reach
  // the scorer. The title, the keywords, the source names and the collections are still filled in.
  if (!concealed) {
    doc.preview = text_of(row, "preview").value_or("");
    doc.body = text_of(row, "fts_body").value_or("");
    doc.ocr_text = text_of(row, "ocr_text").value_or("");
    doc.topics = enrichment_labels(row);
    doc.ai_text = enrichment_search_text(row);
  }
  // Meta that is broken or not an object is replaced by an empty one, so the clip still gets the
  // words of its type.
  doc.search_text = clip_search_keywords(type, meta.is_object() ? meta : Json::object());
  doc.source_app = text_of(meta, "sourceApp");
  doc.device_name = text_of(meta, "sourceDevice");
  const Json names = Json::parse(text_of(row, "collection_names").value_or("[]"), nullptr, false);
  if (names.is_array()) {
    for (const auto& name : names) {
      if (name.is_string()) doc.collection_names.push_back(name.get<std::string>());
    }
  }
  return doc;
}

}  // namespace vondo::native_library::detail
