// Reading pages: the fields a preview takes, cleaning, and text encodings.
#include <gtest/gtest.h>

#include "link_preview.hpp"

namespace vondo::link_preview {
namespace {

const Url& page_url() {
  static const Url url = *Url::parse("https://news.example/articles/1?ref=x");
  return url;
}

// Quotes go round a present value, so an empty string shows as two quotes and stays distinct from
// an absent one, which shows as none.
std::string show(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "none"; }

// Each row states the whole expected result, so a row about titles also checks that no picture or
// icon turns up. Several rows put the losing candidate first in the markup, which shows that rank
// and not position decides between different keys; position counts only among equals.
TEST(LinkPreviewPageTest, FieldsFollowTheirFallbacks) {
  struct Case {
    const char* name;
    std::string html;
    // An expected `{}` means the field must be absent. `image_url` is an absolute address, while
    // `icon_href` stays as written apart from trimming: " /t.png " gives "/t.png", not an address
    // on the page's host.
    std::optional<std::string> title, description, site_name, image_url, icon_href;
  };
  // In the last row the markup reader turns `&amp;lt;3` into `&lt;3`, and cleaning then turns that
  // into `<3`. In the rel row "icon mask" is passed over although it contains "icon", while "icon
  // shortcut" is accepted.
  const Case cases[] = {
      {"open graph wins over the title element",
       R"(<title>Plain</title><meta property="og:title" content="Graph"><meta name="twitter:title" content="Bird">)",
       "Graph",
       {},
       "news.example",
       {},
       {}},
      {"a blank og:title falls through to twitter:title",
       R"(<title>Plain</title><meta property="og:title" content="  "><meta name="twitter:title" content="Bird">)",
       "Bird",
       {},
       "news.example",
       {},
       {}},
      {"the first non-blank of repeated keys",
       R"(<meta property="og:title" content=""><meta property="og:title" content="Second"><meta property="og:title" content="Third">)",
       "Second",
       {},
       "news.example",
       {},
       {}},
      {"title element only",
       "<html><head><title>\n  Only   a\ttitle </title></head><body>text</body></html>",
       "Only a title",
       {},
       "news.example",
       {},
       {}},
      {"an empty title element gives none", "<title>  </title>", {}, {}, "news.example", {}, {}},
      {"description order",
       R"(<meta name="description" content="plain"><meta name="twitter:description" content="bird">)",
       {},
       "bird",
       "news.example",
       {},
       {}},
      {"og:description first",
       R"(<meta name="description" content="plain"><meta property="og:description" content="graph">)",
       {},
       "graph",
       "news.example",
       {},
       {}},
      {"keys are trimmed and case-folded; property before name",
       R"(<meta property=" OG:Site_Name " name="x" content="The Paper"><meta NAME="Description" CONTENT="d">)",
       {},
       "d",
       "The Paper",
       {},
       {}},
      {"elements without content are skipped",
       R"(<meta property="og:title"><meta property="og:title" content="Later">)",
       "Later",
       {},
       "news.example",
       {},
       {}},
      {"hero picture resolved against the page",
       R"(<meta property="og:image" content="/img/hero.jpg"><meta name="twitter:image" content="https://x.example/t.png">)",
       {},
       {},
       "news.example",
       "https://news.example/img/hero.jpg",
       {}},
      {"og:image:url, then twitter:image",
       R"(<meta name="twitter:image" content="t.png"><meta property="og:image:url" content="//cdn.example/u.png">)",
       {},
       {},
       "news.example",
       "https://cdn.example/u.png",
       {}},
      {"an unresolvable picture gives none",
       R"(<meta property="og:image" content="http://[zz">)",
       {},
       {},
       "news.example",
       {},
       {}},
      {"icon ranks: touch icon over icon over shortcut icon",
       R"(<link rel="shortcut icon" href="/s.ico"><link rel="icon" href="/i.png"><link rel="apple-touch-icon" href=" /t.png ">)",
       {},
       {},
       "news.example",
       {},
       "/t.png"},
      {"earliest among equal ranks; blank hrefs and other rels are not candidates",
       R"(<link rel="icon" href=" "><link rel="stylesheet" href="/c.css"><link rel="ICON" href="/first.png"><link rel="icon" href="/second.png">)",
       {},
       {},
       "news.example",
       {},
       "/first.png"},
      {"rel must match exactly",
       R"(<link rel="icon mask" href="/m.svg"><link rel="icon shortcut" href="/s.ico">)",
       {},
       {},
       "news.example",
       {},
       "/s.ico"},
      {"markup in scripts, comments and attribute values is not read",
       R"(<script>var s = '<meta property="og:title" content="Script">';</script>)"
       R"(<!-- <meta property="og:title" content="Comment"> --><div data-x='<meta property="og:title" content="Attr">'></div>)"
       R"(<meta content="a > b" property="og:title">)",
       "a > b",
       {},
       "news.example",
       {},
       {}},
      {"meta tags in the body count too",
       R"(<body><div><p><meta property="og:description" content="late"></p></div></body>)",
       {},
       "late",
       "news.example",
       {},
       {}},
      {"entities decode once in markup and once more in cleaning",
       R"(<meta property="og:title" content="Fish &amp;amp; Chips &amp;lt;3 &quot;q&quot; &#39;s&#39;">)",
       "Fish & Chips <3 \"q\" 's'",
       {},
       "news.example",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PageFields fields = parse_html(c.html, page_url());
    EXPECT_EQ(show(fields.title), show(c.title));
    EXPECT_EQ(show(fields.description), show(c.description));
    EXPECT_EQ(show(fields.site_name), show(c.site_name));
    EXPECT_EQ(show(fields.image_url), show(c.image_url));
    EXPECT_EQ(show(fields.icon_href), show(c.icon_href));
  }
}

TEST(LinkPreviewPageTest, DeeplyNestedPageIsReadInFull) {
  // Nesting this deep keeps an HTML tree builder busy for minutes; the preview must still come back
  // with the tag at the very end.
  std::string html = "<html><head><title>Deep</title></head><body>";
  while (html.size() < 500 * 1024) html += "<div><b><i>";
  // The loop above adds 11 bytes a round, so about 46,500 rounds leave some 139,600 elements open
  // before this tag. A reader that stopped early or gave up on the depth would return no
  // description.
  html += R"(<meta property="og:description" content="at the bottom">)";
  const PageFields fields = parse_html(html, page_url());
  EXPECT_EQ(show(fields.title), "\"Deep\"");
  EXPECT_EQ(show(fields.description), "\"at the bottom\"");
}

// The input ends inside a quoted attribute value, so the meta tag is never complete and must give
// nothing, while the title that was finished before it is kept.
TEST(LinkPreviewPageTest, CutOffMarkupIsDropped) {
  const PageFields fields =
      parse_html(R"(<title>Kept</title><meta property="og:description" content="cut)", page_url());
  EXPECT_EQ(show(fields.title), "\"Kept\"");
  EXPECT_EQ(show(fields.description), "none");
  // Text is treated differently from a tag: a title without its end tag still gives everything up
  // to the end of the input.
  EXPECT_EQ(show(parse_html("<title>Unclosed title text", page_url()).title), "\"Unclosed title text\"");
}

TEST(LinkPreviewPageTest, Clean) {
  // Raw Unicode spaces (U+00A0, U+2003, U+3000) fold and trim like ASCII ones, but the U+00A0 that
  // comes from `&nbsp;` survives, so folding does not touch what decoding produces. One call takes
  // `&amp;lt;` all the way to `<`. The literals are split because a hex escape would otherwise
  // swallow a following hex digit such as the "b" of "breaking".
  const std::pair<std::string, std::string> cases[] = {
      {"  a \t\n b  ", "a b"},
      {"\xC2\xA0"
       "non\xE2\x80\x83"
       "breaking\xE3\x80\x80",
       "non breaking"},
      {"&amp;lt;b&amp;gt;", "<b>"},
      {"x&nbsp;y", "x\xC2\xA0y"},
      {"&quot;&#39;", "\"'"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(clean(input), expected) << input;
}

// The title serves as the probe for the decoder: a wrong charset shows up as wrong bytes in it.
// Together the rows fix the precedence: byte order mark, then the header's charset, then the
// meta's, then UTF-8.
TEST(LinkPreviewPageTest, TextEncodings) {
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    std::string expected_title;
  };
  // Expected titles are UTF-8 whatever the input was: byte E9 in ISO-8859-1 becomes C3 A9, and
  // byte 80 in windows-1252 is the euro sign, E2 82 AC. A meta tag that could be read as single
  // bytes cannot sit in a UTF-16 page, so that claim is overruled.
  const Case cases[] = {
      {"UTF-8 by default", "<title>Caf\xC3\xA9</title>", "text/html", "Caf\xC3\xA9"},
      {"invalid UTF-8 becomes U+FFFD", "<title>Caf\xE9 \xF0\x9F</title>", "text/html", "Caf\xEF\xBF\xBD \xEF\xBF\xBD"},
      {"the header's charset", "<title>Caf\xE9</title>", "text/html; charset=ISO-8859-1", "Caf\xC3\xA9"},
      {"a quoted header charset", "<title>\x80 5</title>", "text/html; charset=\"windows-1252\"", "\xE2\x82\xAC 5"},
      {"a meta charset", "<meta charset='latin1'><title>Caf\xE9</title>", "text/html", "Caf\xC3\xA9"},
      {"an http-equiv charset",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"><title>\x93\xFA\x96\x7B</title>",
       "text/html", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"the header wins over the meta", "<meta charset=\"shift_jis\"><title>Caf\xC3\xA9</title>",
       "text/html; charset=utf-8", "Caf\xC3\xA9"},
      {"a UTF-8 byte order mark wins", "\xEF\xBB\xBF<title>Caf\xC3\xA9</title>", "text/html; charset=latin1",
       "Caf\xC3\xA9"},
      {"an unknown charset reads as UTF-8", "<title>Caf\xC3\xA9</title>", "text/html; charset=no-such-thing",
       "Caf\xC3\xA9"},
      {"a meta claiming UTF-16 reads as UTF-8", "<meta charset=utf-16le><title>Caf\xC3\xA9</title>", "text/html",
       "Caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes body(c.body.begin(), c.body.end());
    const PageFields fields = parse_html(decode_page(body, c.content_type), page_url());
    EXPECT_EQ(show(fields.title), show(c.expected_title));
  }
  // UTF-16 with its byte order mark.
  const std::string utf16 = std::string("\xFF\xFE<\0t\0i\0t\0l\0e\0>\0\xE9\0<\0/\0t\0i\0t\0l\0e\0>\0", 32);
  // The header names no charset here, so only the leading FF FE can reveal little-endian UTF-16.
  // The pair E9 00 is then U+00E9, which is C3 A9 in UTF-8.
  EXPECT_EQ(show(parse_html(decode_page(Bytes(utf16.begin(), utf16.end()), "text/html"), page_url()).title),
            "\"\xC3\xA9\"");
}

// A sequence that begins validly and is cut short counts as one error, while bytes that cannot
// form a sequence count singly. After ED the second byte must lie in 80 to 9F, so ED A0 80 breaks
// at once and gives three replacements.
TEST(LinkPreviewPageTest, LossyUtf8ReplacesEachBadSequenceOnce) {
  EXPECT_EQ(utf8_lossy("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");                              // a cut-off sequence: one replacement
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong: each byte
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  // The good bytes on either side of a bad one must survive. The literal is split since "b" would
  // be read as part of the hex escape.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace vondo::link_preview
