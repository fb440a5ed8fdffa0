// The whole sign-in as the page's cloud-drive client will run it, against the drive double: the
// browser leaves for the sign-in page and is sent back to the loopback listener, the code is exchanged
// with its PKCE verifier, the token lists, pages and deletes files in the application-data space,
// expires, is refreshed and is revoked.
#include <gtest/gtest.h>

#include <future>

#include "backup/drive.hpp"
#include "backup/loopback.hpp"
#include "tests/support/drive_double.hpp"

namespace vondo::backup {
namespace {

using json = nlohmann::json;
namespace text = testing::drive_text;

// A status of 0 means no HTTP response was read, so a failed transfer cannot be taken for a
// server's reply.
struct Answer {
  long status = 0;
  std::string body;
};

/** One request with libcurl; `follow` follows redirects, as a browser does. */
Answer request(const std::string& method, const std::string& url, const std::string& body = {},
               const std::string& token = {}, bool follow = false) {
  auto client = http_client(url, "");
  EXPECT_TRUE(client.ok());
  CURL* h = client->get();
  Answer answer;
  curl_slist* headers = nullptr;
  // curl_slist_append copies the string, so the temporary may die at once. Without a token the
  // list stays null and libcurl sends just its own default headers.
  if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  // The COPY form makes libcurl keep its own copy of the body. It also gives the request a form
  // content type, which matches what form() builds.
  if (method == "POST") curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
  // curl_easy_setopt is variadic and converts nothing, so the unary plus turns the lambda into the
  // plain function pointer that libcurl reads. The callback must return the full size it was
  // given, because a smaller number aborts the transfer.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK) << url;
  // After followed redirects this is the status of the last response, not of the first redirect.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  // libcurl only borrows the header list, so it can be freed after the transfer has ended and no
  // earlier.
  curl_slist_free_all(headers);
  return answer;
}

// Joins the fields as a query string or form body. The map sorts by name, so {b: 2, a: 1} becomes
// "a=1&b=2", and an empty map gives an empty string. Only values are percent-encoded, so names
// must already be plain.
std::string form(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) out += (out.empty() ? "" : "&") + name + "=" + text::percent_encode(value);
  return out;
}

class SignInFlowTest : public ::testing::Test {
 protected:
  /** Sends the "browser" through the sign-in page; the query the listener handed back and the page it showed. */
  std::pair<std::string, std::string> sign_in(const std::string& state, const std::string& challenge) {
    // The listener has to start first, because its port becomes part of the redirect URI sent to
    // the sign-in page.
    auto port = oauth_loopback_start();
    EXPECT_TRUE(port.ok());
    redirect_ = "http://127.0.0.1:" + std::to_string(*port);
    LoopbackWait wait;
    wait.port = *port;
    wait.state = state;
    // The wait runs on its own thread because request() below blocks until the redirect chain ends
    // at this very listener. Waiting on the same thread would deadlock. The lambda copies `wait`,
    // so it does not depend on this stack frame.
    auto pending = std::async(std::launch::async, [wait] { return oauth_loopback_wait(wait); });
    const std::string url = drive_.origin() + "/o/oauth2/v2/auth?" +
                            form({{"client_id", testing::DriveDouble::kClientId},
                                  {"redirect_uri", redirect_},
                                  {"response_type", "code"},
                                  {"scope", "https://www.googleapis.com/auth/drive.appdata"},
                                  {"code_challenge", challenge},
                                  {"code_challenge_method", "S256"},
                                  {"state", state}});
    const Answer shown = request("GET", url, {}, {}, true);
    // Reports a listener that is late. The get() that follows still blocks until the wait returns,
    // whatever this check found.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto query = pending.get();
    oauth_loopback_cancel(*port);
    EXPECT_TRUE(query.ok()) << query.message();
    // A failed wait yields an empty query, since a method that returns a value cannot use ASSERT
    // to stop the test.
    return {query.ok() ? *query : "", shown.body};
  }
  // Takes the fields by value so that the client credentials can be added without changing the
  // caller's map. Callers supply just what differs between grants.
  Answer token(std::map<std::string, std::string> fields) {
    fields["client_id"] = testing::DriveDouble::kClientId;
    fields["client_secret"] = testing::DriveDouble::kClientSecret;
    return request("POST", drive_.origin() + "/token", form(fields));
  }
  // `extra` is appended as it stands, so it must begin with "&" and have its values encoded
  // already.
  Answer list(const std::string& access, const std::string& extra = "") {
    return request("GET", drive_.origin() + "/drive/v3/files?spaces=appDataFolder" + extra, {}, access);
  }

  testing::DriveDouble drive_;
  // Kept from sign_in() because the code exchange sends the same redirect URI again. It is empty
  // until sign_in() has run.
  std::string redirect_;
};

TEST_F(SignInFlowTest, ACodeBecomesTokensThatListRefreshAndRevoke) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string state = "af0ifjsldkj-_x";
  const auto [query, page] = sign_in(state, text::pkce_challenge(verifier));
  EXPECT_NE(page.find("Vondo is connected to Google Drive."), std::string::npos);
  const auto fields = text::fields(query);
  ASSERT_EQ(fields.at("state"), state);
  const std::string code = fields.at("code");

  // The wrong verifier comes first on purpose: the exchange after it uses the same code and
  // succeeds, which shows that a failed attempt does not use the code up.
  EXPECT_EQ(token({{"grant_type", "authorization_code"},
                   {"code", code},
                   {"code_verifier", "wrong"},
                   {"redirect_uri", redirect_}})
                .body,
            R"({"error":"invalid_grant","error_description":"Bad Request"})");
  const Answer granted = token(
      {{"grant_type", "authorization_code"}, {"code", code}, {"code_verifier", verifier}, {"redirect_uri", redirect_}});
  ASSERT_EQ(granted.status, 200) << granted.body;
  const json tokens = json::parse(granted.body);
  const std::string access = tokens["access_token"];
  const std::string refresh = tokens["refresh_token"];
  EXPECT_EQ(token({{"grant_type", "authorization_code"},
                   {"code", code},
                   {"code_verifier", verifier},
                   {"redirect_uri", redirect_}})
                .status,
            400)
      << "a code is good once";

  // Three backups of this computer and one of another, listed two at a time.
  for (const char* device : {"mine", "mine", "other", "mine"}) {
    drive_.add_file("x", {{"name", "b.vondo"},
                          {"mimeType", "application/vnd.vondo.backup-archive"},
                          {"appProperties", {{"deviceId", device}}}});
  }
  // With two files a page, the three that match "mine" come as two and then one. The fourth file
  // belongs to "other" and would make the second page two long if the filter were ignored.
  drive_.behave([](testing::DriveBehaviour& b) { b.page_size = 2; });
  const std::string q = "&q=" + text::percent_encode(
                                    "mimeType='application/vnd.vondo.backup-archive' and "
                                    "appProperties has { key='deviceId' and value='mine' }");
  const json first = json::parse(list(access, q).body);
  ASSERT_EQ(first["files"].size(), 2u);
  const json second = json::parse(list(access, q + "&pageToken=" + first["nextPageToken"].get<std::string>()).body);
  ASSERT_EQ(second["files"].size(), 1u);
  EXPECT_FALSE(second.contains("nextPageToken"));
  EXPECT_EQ(list(access, "").status, 200);
  EXPECT_EQ(request("GET", drive_.origin() + "/drive/v3/files", {}, access).status, 400) << "spaces is required";

  // The id is taken from the second page. The first delete answers 204 and the repeat 404, so
  // deleting over HTTP is not idempotent in its status.
  const std::string id = second["files"][0]["id"];
  EXPECT_EQ(request("DELETE", drive_.origin() + "/drive/v3/files/" + id, {}, access).status, 204);
  EXPECT_EQ(request("DELETE", drive_.origin() + "/drive/v3/files/" + id, {}, access).status, 404);

  // Expiry stops the access token but leaves the refresh token usable, so the list fails with 401
  // until a renewed token is sent.
  drive_.expire_tokens();
  EXPECT_EQ(list(access).status, 401);
  const Answer renewed = token({{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  EXPECT_EQ(list(json::parse(renewed.body)["access_token"]).status, 200);

  // Revoking the refresh token ends renewal, and a second revocation of the same token is an
  // error, not a silent success.
  EXPECT_EQ(request("POST", drive_.origin() + "/revoke", form({{"token", refresh}})).status, 200);
  EXPECT_EQ(token({{"grant_type", "refresh_token"}, {"refresh_token", refresh}}).status, 400);
  EXPECT_EQ(request("POST", drive_.origin() + "/revoke", form({{"token", refresh}})).status, 400);
}

TEST_F(SignInFlowTest, ARefusedSignInComesBackAsAnError) {
  // The refusal must be set before sign_in(), which runs the whole browser trip in one call.
  drive_.behave([](testing::DriveBehaviour& b) { b.deny_sign_in = true; });
  const auto [query, page] = sign_in("s1", text::pkce_challenge("verifier"));
  // The state comes back with an error too, so the listener can match a refusal to the sign-in
  // that is waiting for it.
  EXPECT_EQ(query, "error=access_denied&state=s1");
  EXPECT_NE(page.find("Google Drive was not connected."), std::string::npos);
}

}  // namespace
}  // namespace vondo::backup
