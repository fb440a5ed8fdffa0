// The cloud drive and its sign-in: the provider's addresses and this installation's client identity.
// They are build settings (cmake -DVONDO_GOOGLE_CLIENT_ID=… and the bases beside it), written into a
// generated header outside the repository; nothing here is ever logged.
//
// A test run points every base at a loopback double instead with VONDO_GOOGLE_URL: only
// "http://127.0.0.1:PORT" is taken (anything else is ignored), and it brings the test client's identity.
// The variable is read when asked, so the back end's transfers, the page's settings and the main
// window's policy all see the same value. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vondo::manifest {

struct GoogleEndpoints {
  std::string authorization;  // the sign-in page, "/o/oauth2/v2/auth" on the accounts host
  std::string token;          // "/token"
  std::string revocation;     // "/revoke"
  std::string drive_api;      // origin of "/drive/v3/…"
  std::string upload;         // origin of "/upload/drive/v3/…"
  std::string client_id;      // empty when this build has none
  std::string client_secret;
};

/** "http://127.0.0.1:PORT" (port 1 to 65535, decimal, no leading zero) as given, else nullopt. */
std::optional<std::string> loopback_http_origin(std::string_view value);

/** The origin VONDO_GOOGLE_URL names when it is a loopback HTTP origin, else nullopt. */
std::optional<std::string> google_test_origin();

/** The build's endpoints, or all of them on the test origin with the test client. */
GoogleEndpoints google_endpoints();

}  // namespace vondo::manifest
