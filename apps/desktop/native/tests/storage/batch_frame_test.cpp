// Write batches that carry a long body as bytes: the frame's body parameters, the envelope sealed here
// (it must open exactly as the blob sealing of the same key and IV does, which the page's sealing
// matches), and the text reaching the database byte for byte through `database_execute_batch`.
#include "storage/batch_frame.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "blob_crypto.hpp"
#include "storage_fixture.hpp"
#include "tests/support/command_harness.hpp"

namespace vondo::storage {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a frame: four bytes holding the head's length, most significant first, then the JSON
// head, then the body. The body has no length of its own and runs to the end of the frame. A head
// of 300 bytes starts the frame with 0, 0, 1, 44.
Bytes frame_of(const Json& statements, std::string_view body) {
  const std::string head = Json{{"statements", statements}}.dump();
  Bytes frame(4 + head.size() + body.size());
  for (std::size_t i = 0; i < 4; ++i) frame[i] = std::uint8_t(head.size() >> (24 - 8 * i));
  std::memcpy(frame.data() + 4, head.data(), head.size());
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!body.empty()) std::memcpy(frame.data() + 4 + head.size(), body.data(), body.size());
  return frame;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

/** Text with one-, two-, three- and four-byte characters, longer than any quoting would leave alone. */
std::string long_text(std::size_t at_least) {
  // Whole lines are appended, so the result can pass `at_least` by up to a line less one byte, and
  // it never ends inside a multi-byte character.
  std::string text;
  while (text.size() < at_least) text += "line \"quoted\" \\ é € 😀 \t end\n";
  return text;
}

// With a fixed key and IV, sealing the same text gives the same bytes, so a test can work out the
// expected ciphertext by itself.
const std::string kKey = blob_crypto::encode_base64(Bytes(32, 7));
constexpr SealIv kIv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(BatchFrameTest, BodyParametersBecomeTheTextAndItsEnvelope) {
  const std::string body = long_text(70'000);
  // Keys out of alphabetical order: the sealed document keeps the order it was sent in.
  const std::string document =
      R"({"kind":"clip","clip":{"id":"c1","type":"text","content":null,"meta":{"z":1,"a":0.5}}})";
  // The first statement mixes both body forms with the plain value 42, to show that ordinary
  // parameters keep their place and value. The second has no body parameter at all.
  const Json statements = Json::array({
      {{"sql", "INSERT INTO t VALUES ($1, $2, $3)"},
       {"params",
        {{{"$body", "text"}}, 42, {{"$sealedBody", {{"json", document}, {"at", "/clip/content"}, {"keyId", "k1"}}}}}}},
      {{"sql", "INSERT INTO u VALUES ($1)"}, {"params", {"plain"}}},
  });
  auto decoded = decode_batch_frame(frame_of(statements, body), kKey, kIv);
  ASSERT_TRUE(decoded.ok()) << decoded.message();
  ASSERT_EQ(decoded->size(), 2u);
  const auto& params = (*decoded)[0].params;
  EXPECT_EQ(params[0].get<std::string>(), body);
  EXPECT_EQ(params[1], 42);
  EXPECT_EQ((*decoded)[1].params, Json::array({"plain"}));

  // Compared as text because a parsed Json sorts its keys and would hide a change of order: `z`
  // must still come before `a`.
  const std::string sealed_text = params[2].get<std::string>();
  const std::string prefix = R"({"kind":"clip","clip":{"id":"c1","type":"text","content":{"keyId":"k1","iv":")";
  EXPECT_EQ(sealed_text.substr(0, prefix.size()), prefix);
  EXPECT_NE(sealed_text.find(R"("meta":{"z":1,"a":0.5}}})"), std::string::npos);
  const Json envelope = Json::parse(sealed_text)["clip"]["content"];
  auto key = blob_crypto::parse_key(kKey);
  ASSERT_TRUE(key.ok());
  blob_crypto::Iv iv{};
  std::memcpy(iv.data(), kIv.data(), iv.size());
  EXPECT_EQ(envelope["iv"], blob_crypto::encode_base64(iv));
  // A separate seal of the same body predicts the ciphertext exactly. Opening it afterwards shows
  // that the text also comes back whole.
  auto expected = blob_crypto::seal(*key, iv, bytes_of(body));
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(envelope["ciphertext"], blob_crypto::encode_base64(*expected));
  auto opened =
      blob_crypto::open(*key, iv, *blob_crypto::decode_base64_canonical(envelope["ciphertext"].get<std::string>()));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), body);
}

TEST(BatchFrameTest, TheEnvelopeLandsOnlyAtItsPointerWhateverTextsTheDocumentHolds) {
  // Texts that look like what the envelope is written through, as keys and values elsewhere.
  const std::string document =
      R"({"sealed-body-0":"sealed-body-0","x":["sealed-body-1","\"sealed-body-2\""],"c":null,"sealed-body-3":1})";
  const Json statements =
      Json::array({{{"sql", "INSERT INTO t VALUES ($1)"},
                    {"params", {{{"$sealedBody", {{"json", document}, {"at", "/c"}, {"keyId", "k"}}}}}}}});
  auto decoded = decode_batch_frame(frame_of(statements, "some text"), kKey, kIv);
  ASSERT_TRUE(decoded.ok()) << decoded.message();
  const std::string written = (*decoded)[0].params[0].get<std::string>();
  // The expected document is the input with only `c` replaced, so an envelope written over one of
  // the lookalike texts would make the comparison fail.
  Json expected = Json::parse(document);
  const Json got = Json::parse(written);
  auto key = blob_crypto::parse_key(kKey);
  ASSERT_TRUE(key.ok());
  blob_crypto::Iv iv{};
  std::memcpy(iv.data(), kIv.data(), iv.size());
  auto sealed = blob_crypto::seal(*key, iv, bytes_of("some text"));
  ASSERT_TRUE(sealed.ok());
  expected["c"] = {
      {"keyId", "k"}, {"iv", blob_crypto::encode_base64(iv)}, {"ciphertext", blob_crypto::encode_base64(*sealed)}};
  EXPECT_EQ(got, expected);
  // Comparing parsed documents ignores key order, so the text is checked too. Its first 18
  // characters are the brace, the quoted 13-character key, the colon and the next quote; sorted
  // keys would have put `c` first.
  EXPECT_EQ(written.substr(0, 18), R"({"sealed-body-0":")");  // order kept
}

// No IV is passed here, so each call has to pick its own. With a repeated one, equal texts under
// one key would give equal envelopes, and anyone holding both could tell that the texts match.
TEST(BatchFrameTest, RandomIvsDifferBetweenFrames) {
  const Json statements =
      Json::array({{{"sql", "INSERT INTO t VALUES ($1)"},
                    {"params", {{{"$sealedBody", {{"json", R"({"c":0})"}, {"at", "/c"}, {"keyId", "k"}}}}}}}});
  auto first = decode_batch_frame(frame_of(statements, "same text"), kKey);
  auto second = decode_batch_frame(frame_of(statements, "same text"), kKey);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(Json::parse((*first)[0].params[0].get<std::string>())["c"]["iv"],
            Json::parse((*second)[0].params[0].get<std::string>())["c"]["iv"]);
}

TEST(BatchFrameTest, RefusesMalformedFrames) {
  // Wraps one parameter in an otherwise valid statement, so that only the parameter can be at
  // fault. `Json::array` is spelled out because a bare brace list can be taken for an object.
  const auto one = [](Json param) {
    return Json::array({{{"sql", "INSERT INTO t VALUES ($1)"}, {"params", Json::array({std::move(param)})}}});
  };
  const Json sealed = {{"$sealedBody", {{"json", R"({"c":0})"}, {"at", "/c"}, {"keyId", "k"}}}};
  // 0xC3 opens a two-byte character, but 0x28 is an opening parenthesis and not a continuation
  // byte, which would lie between 0x80 and 0xBF.
  const std::string bad_utf8 = "ok \xC3\x28 not";
  struct Case {
    const char* what;
    Bytes frame;
    // `nullopt` stands for a request that brings no key. The view owns nothing, which works
    // because it points at `kKey` or at a literal, and both outlive the cases.
    std::optional<std::string_view> key;
    std::string error;
  };
  // Wrapping an empty array a hundred times gives 101 levels, well past the limit of 64.
  Json deep = Json::array();
  for (int i = 0; i < 100; ++i) deep = Json::array({std::move(deep)});
  Bytes truncated = frame_of(one(1), "");
  // The body is empty, so the dropped byte is the head's last one, and the stated length now
  // reaches one byte past the end of the frame.
  truncated.resize(truncated.size() - 1);
  // Each case spoils one thing and expects its exact message. For example, `AAAA` is valid base64
  // but decodes to three bytes, so it fails on length, and `/d/e` names nothing in a document
  // whose only key is `c`.
  const std::vector<Case> cases = {
      {"no header", Bytes{0, 0}, kKey, "batch frame is shorter than its header"},
      {"head cut short", truncated, kKey, "batch frame is shorter than its header"},
      {"head not JSON",
       [] {
         // The stated length of 3 matches the three bytes that follow, so the length check passes
         // and it is the JSON parser that refuses them.
         Bytes f{0, 0, 0, 3, '{', 'x', '}'};
         return f;
       }(),
       kKey, "batch frame's statements are not valid JSON"},
      {"head nested too deep", frame_of(deep, ""), kKey, "batch frame's statements are nested deeper than 64 levels"},
      {"body not UTF-8", frame_of(one({{"$body", "text"}}), bad_utf8), kKey, "batch body is not UTF-8"},
      {"sealing without a key", frame_of(one(sealed), "text"), std::nullopt,
       "batch frame needs a vondo-seal-key header"},
      {"key not 32 bytes", frame_of(one(sealed), "text"), "AAAA", "seal key is not 32 bytes of base64"},
      {"unknown parameter", frame_of(one({{"$file", "/etc/passwd"}}), "text"), kKey, "unknown body parameter"},
      {"body of another form", frame_of(one({{"$body", "blob"}}), "text"), kKey, "unknown body parameter"},
      {"pointer to nothing",
       frame_of(one({{"$sealedBody", {{"json", R"({"c":0})"}, {"at", "/d/e"}, {"keyId", "k"}}}}), "text"), kKey,
       "$sealedBody points at no value"},
      {"document not JSON", frame_of(one({{"$sealedBody", {{"json", "{"}, {"at", "/c"}, {"keyId", "k"}}}}), "text"),
       kKey, "$sealedBody json is not valid JSON"},
      {"document nested too deep",
       frame_of(one({{"$sealedBody",
                      {{"json", "{\"c\":" + std::string(100, '[') + std::string(100, ']') + "}"},
                       {"at", "/c"},
                       {"keyId", "k"}}}}),
                "text"),
       kKey, "$sealedBody json is nested deeper than 64 levels"},
      {"missing key id", frame_of(one({{"$sealedBody", {{"json", "{}"}, {"at", "/c"}}}}), "text"), kKey,
       "$sealedBody takes json, at and keyId texts"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_batch_frame(c.frame, c.key, kIv);
    EXPECT_FALSE(decoded.ok()) << c.what;
    // `message()` is compared only for a refused frame. EXPECT rather than ASSERT lets the loop go
    // on, so one run reports every failing case by its `what`.
    if (!decoded.ok()) {
      EXPECT_EQ(decoded.message(), c.error) << c.what;
    }
  }
}

TEST(BatchFrameTest, TheDatabaseGetsTheBodyByteForByte) {
  // The harness is declared last and so is destroyed first, while the temporary home and the
  // secret store that its database uses still exist.
  test::TempHome home;
  test::FakeSecrets secrets;
  vondo::testing::CommandHarness harness;
  register_commands(harness.table, harness.state.database);
  queue_open(harness.state.database, &harness.app);

  const std::string body = long_text(1024 * 1024);
  const Json statements = Json::array({
      {{"sql", "CREATE TABLE t (body TEXT, outbox TEXT)"}, {"params", Json::array()}},
      {{"sql", "INSERT INTO t VALUES ($1, $2)"},
       {"params",
        {{{"$body", "text"}},
         {{"$sealedBody", {{"json", R"({"content":null})"}, {"at", "/content"}, {"keyId", "k"}}}}}}},
  });
  auto written = harness.call_bytes("database_execute_batch", frame_of(statements, body), {{"vondo-seal-key", kKey}});
  ASSERT_TRUE(written && !written->is_error()) << (written ? written->error() : "unknown command");
  // Creating the table changes no rows, so the 1 counts the insert alone.
  EXPECT_EQ(written->json()["rowsAffected"], 1);

  // On TEXT, SQLite's `length` counts characters, so é would count as one. The cast to BLOB makes
  // it count bytes, which is what `body.size()` holds.
  auto read = harness.call("database_select", {{"sql", "SELECT body, length(CAST(body AS BLOB)) AS n, outbox FROM t"},
                                               {"params", Json::array()}});
  ASSERT_TRUE(read && !read->is_error());
  const Json row = read->json()[0];
  EXPECT_EQ(row["n"], body.size());
  EXPECT_EQ(row["body"].get<std::string>(), body);
  const Json envelope = Json::parse(row["outbox"].get<std::string>())["content"];
  // The command was given no IV, so one was chosen during the call and has to be read back from
  // the stored envelope before the ciphertext can be opened.
  auto iv = blob_crypto::parse_iv(envelope["iv"].get<std::string>());
  ASSERT_TRUE(iv.ok());
  auto opened = blob_crypto::open(*blob_crypto::parse_key(kKey), *iv,
                                  *blob_crypto::decode_base64_canonical(envelope["ciphertext"].get<std::string>()));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), body);

  // A refused frame writes nothing and names its fault the way argument errors do.
  auto refused = harness.call_bytes("database_execute_batch", frame_of(statements, "x"));
  // This call sends no key header. The refusal comes from decoding, before the repeated CREATE
  // TABLE can reach the database; otherwise the error would be about a table that already exists.
  ASSERT_TRUE(refused && refused->is_error());
  EXPECT_EQ(
      refused->error(),
      "invalid args `statements` for command `database_execute_batch`: batch frame needs a vondo-seal-key header");
}

}  // namespace
}  // namespace vondo::storage
