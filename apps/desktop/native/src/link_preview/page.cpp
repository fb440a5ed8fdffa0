// Reading a page: its text encoding, then its title, description, site name, hero picture and icon.
//
// gumbo's tree builder slows down with the square of the nesting depth (a 512 KiB page of nested
// <div>s keeps it busy for minutes), and a page is outside input. So gumbo is handed only what a
// preview reads — every title, meta and link tag in document order — found by a linear scan that
// follows the tokenizer's rules for tags, quoted attributes, comments and raw text (scripts, styles).
#include <glib.h>
#include <gumbo.h>

#include <cerrno>
#include <memory>

#include "link_preview.hpp"

namespace vondo::link_preview {
namespace {

// ------------------------------------------------------------------------------------------ UTF-8

constexpr const char* kReplacement = "\xEF\xBF\xBD";

/** The code point at `i` of UTF-8 text and its byte length (a sequence cut short counts as one byte). */
char32_t code_point_at(std::string_view s, size_t i, size_t& length) {
  // Needs i to be inside s and expects valid UTF-8, such as utf8_lossy produces: the continuation
  // bytes are not checked.
  const auto c = static_cast<unsigned char>(s[i]);
  length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (c < 0x80 || i + length > s.size()) {
    length = 1;
    return c;
  }
  // The shift leaves just the payload bits of the lead byte. For C3 A9 the length is 2 and the
  // mask 0x1F, giving 3; then 3 << 6 | 0x29 is 0xE9, "é".
  char32_t value = c & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) value = value << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return value;
}

// The characters with Unicode's White_Space property. That takes in the no-break space U+00A0 and
// the ideographic space U+3000, but not the zero-width space U+200B.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text counts as blank. code_point_at sets length before the loop adds it to i.
bool is_blank(std::string_view text) {
  for (size_t i = 0, length = 1; i < text.size(); i += length) {
    if (!is_unicode_space(code_point_at(text, i, length))) return false;
  }
  return true;
}

// The search resumes after the inserted text, so a replacement is never matched again: replacing
// "&amp;" by "&" turns "&amp;amp;" into "&amp;", not "&". An empty from would match without end
// and must not be passed.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// --------------------------------------------------------------------------------------- Charsets

std::string ascii_lower(std::string_view text) {
  // The GLib call ignores the locale and changes only A to Z, so UTF-8 bytes survive and every
  // position stays the same as in the input.
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return text;
}

/** The charset parameter of a media type or of a meta tag's content ("text/html; charset=x"). */
std::optional<std::string> charset_parameter(std::string_view value) {
  // The label comes back in lower case: 'text/html; Charset = "UTF-8"' gives "utf-8". An unclosed
  // quote or an empty value counts as no charset at all.
  const std::string lower = ascii_lower(value);
  size_t at = lower.find("charset");
  while (at != std::string::npos) {
    size_t k = at + 7;
    while (k < lower.size() && g_ascii_isspace(lower[k])) ++k;
    if (k < lower.size() && lower[k] == '=') {
      ++k;
      while (k < lower.size() && g_ascii_isspace(lower[k])) ++k;
      size_t end = k;
      if (k < lower.size() && (lower[k] == '"' || lower[k] == '\'')) {
        const char quote = lower[k++];
        end = lower.find(quote, k);
        if (end == std::string::npos) return std::nullopt;
      } else {
        while (end < lower.size() && lower[end] != ';' && !g_ascii_isspace(lower[end])) ++end;
      }
      auto label = trim_ascii(std::string_view(lower).substr(k, end - k));
      if (label.empty()) return std::nullopt;
      return std::string(label);
    }
    // This "charset" had no "=" after it, so the search goes on past its seven letters; a later
    // one may still be the parameter.
    at = lower.find("charset", at + 7);
  }
  return std::nullopt;
}

/** The iconv name for a charset label; "UTF-8" for UTF-8 and for labels not honoured. */
std::string encoding_for(std::string label, bool from_meta) {
  label = ascii_lower(trim_ascii(label));
  if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return "UTF-8";
  // A page that declares UTF-16 in its own (ASCII) markup cannot be UTF-16; UTF-7 is never honoured.
  if ((from_meta && label.rfind("utf-16", 0) == 0) || label == "utf-7" || label == "x-user-defined") return "UTF-8";
  // Browsers read these as windows-1252, and pages labelled so are written for them.
  if (label == "iso-8859-1" || label == "iso8859-1" || label == "latin1" || label == "l1" || label == "ascii" ||
      label == "us-ascii" || label == "cp1252" || label == "windows-1252" || label == "iso_8859-1") {
    return "WINDOWS-1252";
  }
  // GBK contains all of GB2312, so pages labelled with the smaller set decode the same and may
  // also use the extra characters.
  if (label == "gb2312" || label == "x-gbk") return "GBK";
  // The label comes from the page and goes to iconv as a name. A "/" in particular must not pass,
  // because iconv reads suffixes such as "//IGNORE" as options.
  for (char c : label) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '_' && c != '.' && c != ':') return "UTF-8";
  }
  // May still be a name iconv does not know. convert then returns nullopt, and decode_page falls
  // back to UTF-8.
  return label;
}

/** Bytes in `encoding` as UTF-8; undecodable input becomes U+FFFD. nullopt when iconv lacks it. */
std::optional<std::string> convert(std::string_view bytes, const std::string& encoding) {
  GIConv cd = g_iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<GIConv>(-1)) return std::nullopt;
  std::string out;
  std::string chunk(4096, '\0');
  // The cast is only for iconv's signature; it moves the pointer and does not write to the input.
  char* in = const_cast<char*>(bytes.data());
  gsize in_left = bytes.size();
  while (in_left > 0) {
    char* dest = chunk.data();
    gsize dest_left = chunk.size();
    // Moves all four positions forward, even on failure. What was converted before an error is
    // therefore kept by the append below, and in points at the byte that caused it.
    const gsize done = g_iconv(cd, &in, &in_left, &dest, &dest_left);
    out.append(chunk.data(), chunk.size() - dest_left);
    if (done != static_cast<gsize>(-1)) break;
    // The chunk is full, not wrong: the next round starts again with an empty one from where the
    // input stopped.
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EINVAL) break;  // a sequence cut off at the end
    ++in;                        // an invalid sequence: skip a byte and go on
    --in_left;
  }
  char* dest = chunk.data();
  gsize dest_left = chunk.size();
  g_iconv(cd, nullptr, nullptr, &dest, &dest_left);  // the closing bytes of a stateful encoding
  out.append(chunk.data(), chunk.size() - dest_left);
  g_iconv_close(cd);
  // A last pass, so callers get valid UTF-8 whatever the converter produced.
  return utf8_lossy(out);
}

// ---------------------------------------------------------------------------------------- Skimming

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Only s is folded, so word must be given in lower case.
bool starts_with_ci(std::string_view s, size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (g_ascii_tolower(s[at + k]) != word[k]) return false;
  }
  return true;
}

/** Where "</name" followed by white space, "/" or ">" starts, from `from`; npos when absent. */
size_t find_end_tag(std::string_view s, size_t from, std::string_view name) {
  // The character after the name decides: "</titles>" does not end a title, while "</title >"
  // does. A name that runs up to the end of input is accepted as well.
  for (size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
    const size_t after = at + 2 + name.size();
    if (starts_with_ci(s, at + 2, name) &&
        (after >= s.size() || is_tag_space(s[after]) || s[after] == '/' || s[after] == '>')) {
      return at;
    }
  }
  return std::string_view::npos;
}

/** From just after a tag's name to just after its ">", skipping quoted values; npos at the end of input. */
size_t tag_end(std::string_view s, size_t at) {
  // For ' content="a>b">' the attribute name is read up to "=", the quoted value is jumped over
  // whole, and the ">" after it ends the tag. The ">" inside the quotes is never taken for the
  // end.
  const size_t n = s.size();
  while (true) {
    while (at < n && (is_tag_space(s[at]) || s[at] == '/')) ++at;
    if (at >= n) return std::string_view::npos;
    if (s[at] == '>') return at + 1;
    // Taking one character without a test also guarantees progress, so stray characters cannot
    // hold the loop in place.
    ++at;  // the attribute name's first character may be anything, even "="
    while (at < n && !is_tag_space(s[at]) && s[at] != '/' && s[at] != '>' && s[at] != '=') ++at;
    while (at < n && is_tag_space(s[at])) ++at;
    if (at < n && s[at] == '=') {
      ++at;
      while (at < n && is_tag_space(s[at])) ++at;
      if (at < n && (s[at] == '"' || s[at] == '\'')) {
        const size_t close = s.find(s[at], at + 1);
        // An unclosed quote swallows the rest of the input, so the tag has no end and skim stops
        // there.
        if (close == std::string_view::npos) return std::string_view::npos;
        at = close + 1;
      } else {
        while (at < n && !is_tag_space(s[at]) && s[at] != '>') ++at;
      }
    }
  }
}

// Inside these elements "<" does not open other tags until their own end tag, so a "<meta>"
// written in a script string must not be picked up. Title is raw in the same way, but skim handles
// it apart because its text is kept.
bool is_raw_text(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "xmp" || name == "iframe" ||
         name == "noembed" || name == "noframes";
}

/** The page's title, meta and link tags, in document order, as markup. */
std::string skim(std::string_view s) {
  // The output is a flat run of tags with no nesting from the page, which is what keeps gumbo's
  // work small. Scanning only moves forward: each branch leaves i beyond the "<" it looked at.
  std::string out;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const size_t lt = s.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    if (s.compare(lt, 4, "<!--") == 0) {
      // Searching from lt + 2 lets the opening dashes count towards the end, so "<!-->" is a
      // complete, empty comment as it is for a browser.
      const size_t close = s.find("-->", lt + 2);
      i = close == std::string_view::npos ? n : close + 3;
      continue;
    }
    const char next = s[lt + 1];
    const bool end_tag = next == '/';
    const size_t name_at = lt + (end_tag ? 2 : 1);
    // "</3" is not an end tag but a comment up to the next ">", and so are "<!doctype html>" and
    // "<?xml ...>" for this scan.
    if (next == '!' || next == '?' || (end_tag && name_at < n && !g_ascii_isalpha(s[name_at]))) {
      const size_t close = s.find('>', lt + 1);  // a bogus comment or a doctype
      i = close == std::string_view::npos ? n : close + 1;
      continue;
    }
    if (name_at >= n || !g_ascii_isalpha(s[name_at])) {
      i = lt + 1;  // a "<" that starts no tag is text
      continue;
    }
    size_t name_end = name_at;
    while (name_end < n && !is_tag_space(s[name_end]) && s[name_end] != '/' && s[name_end] != '>') ++name_end;
    const std::string name = ascii_lower(s.substr(name_at, name_end - name_at));
    // End tags are measured the same way as start tags, so a quoted ">" in one does not end it
    // early.
    const size_t end = tag_end(s, name_end);
    if (end == std::string_view::npos) break;  // a tag cut off by the end of input is dropped
    i = end;
    if (end_tag) continue;
    if (name == "meta" || name == "link") {
      // Copied as written; gumbo later splits the attributes and decodes their entities.
      out.append(s.substr(lt, end - lt));
    } else if (name == "title") {
      // The title is always closed in the output, even if the page never closes it; otherwise
      // gumbo would read the tags that follow as title text. Scanning resumes at the real end tag,
      // which is then passed over as an ordinary one.
      const size_t close = find_end_tag(s, end, "title");
      out += "<title>";
      out.append(s.substr(end, (close == std::string_view::npos ? n : close) - end));
      out += "</title>";
      i = close == std::string_view::npos ? n : close;
    } else if (is_raw_text(name)) {
      const size_t close = find_end_tag(s, end, name);
      i = close == std::string_view::npos ? n : close;
    } else if (name == "plaintext") {
      // Everything after a plaintext tag is text, and no end tag can close it.
      break;
    }
  }
  return out;
}

// ------------------------------------------------------------------------------------------ gumbo

struct Parsed {
  // gumbo's tree points back into the text it parsed, so the markup is moved into a member first
  // and lives as long as the tree.
  explicit Parsed(std::string markup) : markup_(std::move(markup)) {
    output_ = gumbo_parse_with_options(&kGumboDefaultOptions, markup_.data(), markup_.size());
  }
  ~Parsed() {
    if (output_) gumbo_destroy_output(&kGumboDefaultOptions, output_);
  }
  // A copy would destroy the same gumbo output twice. Declaring these also leaves the type without
  // a move.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  /** HTML elements in document order. */
  std::vector<const GumboElement*> elements() const {
    // The pointers belong to the tree and are valid only while this Parsed lives. An explicit
    // stack is used, so depth costs heap and not call stack.
    std::vector<const GumboElement*> found;
    if (!output_) return found;
    std::vector<const GumboNode*> stack{output_->document};
    while (!stack.empty()) {
      const GumboNode* node = stack.back();
      stack.pop_back();
      const GumboVector* children = nullptr;
      if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
      if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        // Elements of other namespaces are left out, so an SVG title is not taken for the page's,
        // but their children are still visited.
        if (node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) found.push_back(&node->v.element);
        children = &node->v.element.children;
      }
      // Pushed last to first, so the first child is popped first and document order holds: a, b, c
      // go in as c, b, a. Counting down to 1 avoids an unsigned index passing below zero.
      for (unsigned k = children ? children->length : 0; k > 0; --k) {
        stack.push_back(static_cast<const GumboNode*>(children->data[k - 1]));
      }
    }
    return found;
  }
  bool ok() const { return output_ != nullptr; }

 private:
  std::string markup_;
  GumboOutput* output_ = nullptr;
};

const char* attribute(const GumboElement* element, const char* name) {
  const GumboAttribute* found = gumbo_get_attribute(&element->attributes, name);
  return found ? found->value : nullptr;
}

// Joins the direct text children only, which is enough for a title, whose content cannot hold
// elements.
std::string text_of(const GumboElement* element) {
  std::string text;
  for (unsigned k = 0; k < element->children.length; ++k) {
    const auto* child = static_cast<const GumboNode*>(element->children.data[k]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA) {
      text += child->v.text.text;
    }
  }
  return text;
}

/** The encoding a <meta> tag in the first 1024 bytes declares. */
std::optional<std::string> meta_charset(std::string_view head) {
  // The head may be cut in the middle of a character or tag. utf8_lossy turns the broken character
  // into U+FFFD, and skim drops the unfinished tag.
  Parsed parsed(skim(utf8_lossy(head)));
  for (const GumboElement* element : parsed.elements()) {
    if (element->tag != GUMBO_TAG_META) continue;
    // The first usable declaration in document order wins, and within one tag the charset
    // attribute goes before http-equiv.
    if (const char* charset = attribute(element, "charset"); charset && !trim_ascii(charset).empty()) {
      return std::string(trim_ascii(charset));
    }
    const char* equiv = attribute(element, "http-equiv");
    const char* content = attribute(element, "content");
    if (equiv && content && ascii_lower(trim_ascii(equiv)) == "content-type") {
      if (auto label = charset_parameter(content)) return label;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = b(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t need = 0;
    // The second byte has tighter bounds after four lead bytes: E0 and F0 raise the minimum to
    // refuse overlong forms, ED lowers the maximum to refuse surrogates, and F4 lowers it to
    // refuse values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    // The longest valid prefix of a sequence becomes one U+FFFD (the "maximal subpart" rule).
    size_t k = 1;
    // Stray continuation bytes, C0, C1 and F5 upwards leave need at 0, so they are invalid at once
    // and k stays 1.
    bool valid = need > 0;
    for (; valid && k <= need; ++k) {
      if (i + k >= s.size()) {
        valid = false;
        break;
      }
      const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (b(i + k) < lo || b(i + k) > hi) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out += kReplacement;
      // k counts the bytes that did fit. In E2 82 41 the 82 fits and the 41 does not, so k is 2:
      // one U+FFFD stands for E2 82, and 41 is read next as "A".
      i += k;
    }
  }
  return out;
}

// The first source that speaks decides: a byte order mark, then the Content-Type charset, then a
// meta tag, then UTF-8. A header charset is final, so the page's own declaration is not looked at
// even if that label is not honoured.
std::string decode_page(const Bytes& body, std::string_view content_type) {
  std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return utf8_lossy(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFE\xFF") return convert(bytes.substr(2), "UTF-16BE").value_or("");
  if (bytes.substr(0, 2) == "\xFF\xFE") return convert(bytes.substr(2), "UTF-16LE").value_or("");
  std::string encoding = "UTF-8";
  if (auto label = charset_parameter(content_type)) {
    encoding = encoding_for(*label, false);
  } else if (auto declared = meta_charset(bytes.substr(0, 1024))) {
    encoding = encoding_for(*declared, true);
  }
  if (encoding != "UTF-8") {
    // When iconv lacks the encoding, the bytes are read as UTF-8 with replacements rather than
    // losing the page.
    if (auto text = convert(bytes, encoding)) return *text;
  }
  return utf8_lossy(bytes);
}

// Expects valid UTF-8. A space is written only just before a later character, and only if
// something came earlier, so runs shrink to one and both ends are trimmed.
std::string clean(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (size_t i = 0, length = 1; i < text.size(); i += length) {
    if (is_unicode_space(code_point_at(text, i, length))) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(i, length));
  }
  // gumbo has already decoded entities once, so this catches text that was escaped twice. "&amp;"
  // goes first so that "&amp;lt;" still ends as "<". The result is plain text that may contain
  // "<", not markup.
  replace_all(out, "&amp;", "&");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  // Comes after the spaces were collapsed, so these no-break spaces stay as they are.
  replace_all(out, "&nbsp;", "\xC2\xA0");
  return out;
}

// Takes UTF-8 text, as decode_page returns it; page is the base for the image address and the
// fallback for the site name. If gumbo gives no tree, all fields stay unset, the site name
// included.
PageFields parse_html(std::string_view html, const Url& page) {
  PageFields fields;
  Parsed parsed(skim(html));
  if (!parsed.ok()) return fields;

  std::vector<std::pair<std::string, std::string>> metas;  // key, content; document order
  std::optional<std::string> title_text;
  struct Icon {
    int rank;
    std::string href;
  };
  std::optional<Icon> icon;
  for (const GumboElement* element : parsed.elements()) {
    if (element->tag == GUMBO_TAG_META) {
      const char* property = attribute(element, "property");
      std::string key = property ? ascii_lower(trim_ascii(property)) : "";
      // A missing or blank property falls back to name, so both ways of writing a key land in the
      // same list.
      if (key.empty()) {
        const char* name = attribute(element, "name");
        key = name ? ascii_lower(trim_ascii(name)) : "";
      }
      const char* content = attribute(element, "content");
      if (!key.empty() && content) metas.emplace_back(key, content);
    } else if (element->tag == GUMBO_TAG_TITLE && !title_text) {
      title_text = text_of(element);
    } else if (element->tag == GUMBO_TAG_LINK) {
      const char* rel = attribute(element, "rel");
      const char* href = attribute(element, "href");
      if (!rel || !href || trim_ascii(href).empty()) continue;
      // rel is compared as a whole, not word by word: "shortcut icon" matches, while a list with
      // any further word does not.
      const std::string kind = ascii_lower(rel);
      int rank = -1;
      if (kind == "apple-touch-icon" || kind == "apple-touch-icon-precomposed") rank = 0;
      if (kind == "icon") rank = 1;
      if (kind == "shortcut icon" || kind == "icon shortcut") rank = 2;
      // A lower rank is better, and the strict comparison keeps the earlier of two equals. With
      // "icon" first and "apple-touch-icon" later, rank 0 replaces rank 1.
      if (rank >= 0 && (!icon || rank < icon->rank)) icon = Icon{rank, std::string(trim_ascii(href))};
    }
  }

  // The order of keys outweighs the order in the page: a plain description placed first still
  // loses to a later og:description. Blank values are passed over, so a second tag with the same
  // key can fill in.
  auto first = [&](std::initializer_list<std::string_view> keys) -> std::optional<std::string> {
    for (std::string_view key : keys) {
      for (const auto& [name, content] : metas) {
        if (name == key && !is_blank(content)) return content;
      }
    }
    return std::nullopt;
  };
  auto cleaned = [](std::optional<std::string> text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    std::string out = clean(*text);
    if (out.empty()) return std::nullopt;
    return out;
  };

  fields.title = cleaned(first({"og:title"}));
  if (!fields.title) fields.title = cleaned(first({"twitter:title"}));
  // title_text has not been tested for blankness, but cleaned turns a title of nothing but spaces
  // into no title.
  if (!fields.title) fields.title = cleaned(title_text);
  fields.description = cleaned(first({"og:description", "twitter:description", "description"}));
  fields.site_name = cleaned(first({"og:site_name"}));
  if (!fields.site_name && !page.host().empty()) fields.site_name = page.host();
  if (auto image = first({"og:image", "og:image:url", "twitter:image"})) {
    // Stored as an absolute address. If the chosen value cannot be resolved, the image stays unset
    // and the other keys are not tried.
    if (auto resolved = page.join(*image)) fields.image_url = resolved->text();
  }
  // Unlike image_url, this stays as the page wrote it, only trimmed, so it may be relative.
  if (icon) fields.icon_href = icon->href;
  return fields;
}

}  // namespace vondo::link_preview
