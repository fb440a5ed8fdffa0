// The worker line protocol: which lines decode and to what, how events are written, and the line reader's
// handling of plain text, carriage returns and bytes that are not UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include "llm.hpp"

namespace vondo::llm {
namespace {

// Each accepted line is decoded and encoded again. The result shows in one fixed member order what
// was kept, and ignored members are gone from it.
TEST(WorkerProtocolTest, RequestLinesDecodeOrDrop) {
  struct Case {
    std::string line;
    std::optional<std::string> decoded;  // re-encoded request, or nullopt when dropped
  };
  const std::string generate = R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":5})";
  // Member order, outer spaces and unknown members do not matter. A repeated or missing member, a
  // wrong type, trailing text or a command in other letter case drops the line. The token limit
  // must be written as a non-negative integer, so even 5.0 is refused. The last row is 2^64 - 1,
  // the largest 64-bit value, which would lose digits if it passed through a double.
  const std::vector<Case> cases = {
      {generate, generate},
      {R"({"max_output_tokens":5,"user":"u","id":"a","system":"s","cmd":"generate"})", generate},
      {R"(  {"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":5,"extra":[1,{"id":2}]} )",
       generate},
      {R"({"cmd":"cancel","id":"b"})", R"({"cmd":"cancel","id":"b"})"},
      {R"({"cmd":"cancel","id":"b","id":"c"})", std::nullopt},
      {R"({"cmd":"cancel"})", std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u"})", std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":-1})", std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":2.5})", std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":5.0})", std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":"5"})", std::nullopt},
      {R"({"cmd":"generate","id":7,"system":"s","user":"u","max_output_tokens":5})", std::nullopt},
      {R"({"cmd":"Cancel","id":"b"})", std::nullopt},
      {R"({"cmd":"cancel","id":"b"} x)", std::nullopt},
      {R"(["cancel","b"])", std::nullopt},
      {"loading model weights...", std::nullopt},
      {"   ", std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":18446744073709551615})",
       R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto decoded = decode_request(c.line);
    // Stops the test on a mismatch, so both optionals hold a value when they are dereferenced
    // below.
    ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
    if (decoded) {
      EXPECT_EQ(encode(*decoded), *c.decoded);
    }
  }
}

TEST(WorkerProtocolTest, EventLinesDecodeOrDrop) {
  // Events follow the same rules as requests: `cancelled` must be a real boolean, so 1 is refused,
  // and a repeated `text` or an unknown kind drops the line. An empty id is valid; it marks an
  // error of the whole worker.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"kind":"ready","anything":1})", R"({"kind":"ready"})"},
      {R"({"text":"hi","id":"a","kind":"token"})", R"({"kind":"token","id":"a","text":"hi"})"},
      {R"({"kind":"done","id":"a","cancelled":true})", R"({"kind":"done","id":"a","cancelled":true})"},
      {R"({"kind":"done","id":"a","cancelled":1})", std::nullopt},
      {R"({"kind":"done","id":"a"})", std::nullopt},
      {R"({"kind":"error","id":"","message":"m"})", R"({"kind":"error","id":"","message":"m"})"},
      {R"({"kind":"token","id":"a","text":"x","text":"y"})", std::nullopt},
      {R"({"kind":"warning","id":"a"})", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    const auto decoded = decode_event(line);
    ASSERT_EQ(decoded.has_value(), expected.has_value());
    if (decoded) {
      EXPECT_EQ(encode(*decoded), *expected);
    }
  }
}

TEST(WorkerProtocolTest, TextWithLineFeedsTravelsOnOneLineAndComesBack) {
  // Covers what could break a line or its quoting: a line feed, quotes, a backslash, a carriage
  // return and a tab, with one two-byte character among them.
  const Token token{"a", "one\ntwo \"q\" \\ é\r\t"};
  const std::string line = encode(token);
  // A raw line feed would end the line early for the reader, so it has to travel as the two
  // characters \n.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("one\\ntwo"), std::string::npos);
  EXPECT_NE(line.find("é"), std::string::npos) << "non-ASCII stays UTF-8, not an escape";
  const auto back = decode_event(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<Token>(*back).text, token.text);
}

TEST(WorkerProtocolTest, ReaderSkipsNothingButEndsAtBytesThatAreNotUtf8) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Small enough for the pipe's buffer, so one thread can write all of it before it starts to
  // read.
  const std::string input = "plain text\r\n{\"cmd\":\"cancel\",\"id\":\"x\"}\nbad \xff byte\nnever read\n";
  ASSERT_EQ(::write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(ends[1]);
  LineReader reader(ends[0]);
  // The carriage return goes with the line feed. The reader also hands over text that is no
  // request; dropping it is left to the decoder.
  EXPECT_EQ(reader.next(), "plain text");
  EXPECT_EQ(reader.next(), R"({"cmd":"cancel","id":"x"})");
  // The byte FF cannot occur in UTF-8, so the line holding it ends the input. The end is final:
  // the second call gives nothing either, although a well-formed line follows.
  EXPECT_EQ(reader.next(), std::nullopt);
  EXPECT_EQ(reader.next(), std::nullopt);
  ::close(ends[0]);
}

TEST(WorkerProtocolTest, StreamingDecoderJoinsSplitCharactersAndReplacesBadBytes) {
  Utf8Stream split;
  // The literal is in two pieces because the letter a would otherwise be read as another hex digit
  // of \xBF. The bytes E2 82 begin a three-byte character and are held back until the next feed.
  EXPECT_EQ(split.feed("\xEF\xBB\xBF"
                       "a\xE2\x82"),
            "a")
      << "a leading byte-order mark is dropped";
  // AC completes E2 82 AC, the euro sign, which comes out whole in front of the new text.
  EXPECT_EQ(split.feed("\xAC!"), "\xE2\x82\xAC!");
  Utf8Stream bad;
  // C3 needs a continuation byte and "(" is none, so C3 becomes one replacement character and "("
  // stays. FF gives one more. ED A0 80 would encode a surrogate, which UTF-8 forbids, and gives
  // one for each of its three bytes: five in all.
  EXPECT_EQ(bad.feed("\xC3(\xFF\xED\xA0\x80z"), "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace vondo::llm
