/*
 * Checks what each window of the application may reach, call and emit, by building the application
 * context and reading its policies and permissions as data. The context depends on two environment
 * variables that name local test servers, so tests set or clear them first and then build a new
 * context. Policy tests cut `connect-src` out of the full text and compare its sources window by
 * window. Expected policies and event names come from shared JSON files, while command permissions
 * are spelled out in a table here.
 */
#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "manifest/endpoints.hpp"
#include "manifest/google.hpp"
#include "manifest/relay.hpp"
#include "shell/web_host.hpp"

namespace vondo::manifest {
namespace {

// A missing file reads as empty input, which makes parse throw, so a test cannot pass on absent
// data.
nlohmann::json testdata(const std::string& name) {
  std::ifstream in(std::string(VONDO_TESTDATA_DIR) + "/" + name);
  return nlohmann::json::parse(in);
}

TEST(ManifestTest, ReleasePoliciesAreTheOnesThePageChecksUse) {
  auto shared = testdata("csp.json");
  // Compared as whole strings, so even a change in the order or spacing of directives needs the
  // JSON file changed with it.
  EXPECT_EQ(shared["release"], content_security_policy(false, Reach::OutsideServices));
  EXPECT_EQ(shared["releaseOwnSchemes"], content_security_policy(false, Reach::OwnSchemes));
  const std::string release = content_security_policy(false, Reach::OutsideServices);
  EXPECT_EQ(release.find("'unsafe-eval'"), std::string::npos);
  // The semicolon right after 'self' is part of the check: it shows that no further script source
  // follows.
  EXPECT_NE(release.find("script-src 'self'; "), std::string::npos);
  EXPECT_NE(release.find("frame-ancestors 'none'; form-action 'self'"), std::string::npos);
  const std::string development = content_security_policy(true, Reach::OutsideServices);
  EXPECT_NE(development.find("script-src 'self' 'unsafe-inline' 'unsafe-eval'"), std::string::npos);
  // Development also leaves out the framing rule, and its text ends without a closing semicolon.
  // That is why directive() has to handle a last directive that runs to the end of the string.
  EXPECT_EQ(development.find("frame-ancestors"), std::string::npos);
  EXPECT_TRUE(development.ends_with("base-uri 'self'"));
}

/** The sources of one directive of a policy, e.g. "connect-src". */
std::string directive(const std::string& policy, const std::string& name) {
  const auto start = policy.find(name + " ");
  // An absent directive gives an empty string, the same as one without sources.
  if (start == std::string::npos) return "";
  const auto end = policy.find(';', start);
  // Skips the name and one space. In "connect-src 'self'; img-src x" the start is 0 and the
  // semicolon is at 18, so 6 characters are taken from position 12: 'self'. Without a semicolon
  // the rest of the string is taken.
  return policy.substr(start + name.size() + 1,
                       end == std::string::npos ? std::string::npos : end - start - name.size() - 1);
}

TEST(ManifestTest, OnlyTheMainWindowReachesOutsideServices) {
  const auto context = build_application_context();
  const std::string own = "'self' ipc: http://ipc.localhost";
  // The last label belongs to no window. It shows that an unknown window gets the narrow policy,
  // so a new one has no outside access until it is granted.
  for (const char* label : {"strip", "toast", "a-window-made-later"}) {
    EXPECT_EQ(directive(context.content_security_policy_for(label), "connect-src"), own) << label;
  }
  const std::string main = directive(context.content_security_policy_for("main"), "connect-src");
  // The added space means that something must follow the own sources; a main window with just
  // those would fail here.
  EXPECT_TRUE(main.starts_with(own + " ")) << main;
  for (const auto& origin : outside_service_origins()) EXPECT_NE(main.find(origin), std::string::npos) << origin;
}

/** Sets an environment variable for one scope and gives back what was there. */
class ScopedEnv {
 public:
  // The old value is copied before the change, because the pointer from getenv may no longer be
  // valid after setenv. A null `value` removes the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty `old_` means that the variable was not set, which differs from set to an empty
  // string, so it is removed again and not set to "".
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly in the middle of another scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as a bare pointer, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ManifestTest, TheCloudDriveDoubleIsReachableOnlyWhileATestNamesIt) {
  ScopedEnv no_relay("VONDO_RELAY_URL", nullptr);  // its double would join the same policy
  const char* saved = std::getenv("VONDO_GOOGLE_URL");
  // Copied into a string now, since the loop below overwrites the variable and the pointer from
  // getenv would not survive that.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* value;  // nullptr: unset
    bool taken;
  };
  const Case cases[] = {
      {nullptr, false},
      {"http://127.0.0.1:4567", true},
      {"http://127.0.0.1:1", true},
      {"http://localhost:4567", false},
      {"https://127.0.0.1:4567", false},
      {"http://127.0.0.2:4567", false},
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:04567", false},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:4567/", false},
      {"http://127.0.0.1:4567 https://evil.example", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("VONDO_GOOGLE_URL", c.value, 1);
    } else {
      ::unsetenv("VONDO_GOOGLE_URL");
    }
    // Built anew for each row, after the variable is set, because the policy takes the address in
    // when the context is built.
    const auto context = build_application_context();
    const std::string main = directive(context.content_security_policy_for("main"), "connect-src");
    EXPECT_EQ(main.find("127.0.0.1") != std::string::npos, c.taken) << main;
    // Holds for accepted rows too: the test address widens the main window's policy and leaves the
    // strip's alone.
    EXPECT_EQ(directive(context.content_security_policy_for("strip"), "connect-src").find("127.0.0.1"),
              std::string::npos);
    const auto endpoints = google_endpoints();
    if (c.taken) {
      // One base address replaces all the endpoints. The token and authorization addresses add a
      // path to it, while the other two are the bare value.
      EXPECT_EQ(endpoints.token, std::string(c.value) + "/token");
      EXPECT_EQ(endpoints.drive_api, c.value);
      EXPECT_EQ(endpoints.upload, c.value);
      EXPECT_EQ(endpoints.authorization, std::string(c.value) + "/o/oauth2/v2/auth");
      EXPECT_EQ(endpoints.client_id, "vondo-test-client");
    } else {
      // A refused value changes nothing: neither the address nor the test client id may show up.
      EXPECT_EQ(endpoints.token.find("127.0.0.1"), std::string::npos);
      EXPECT_NE(endpoints.client_id, "vondo-test-client");
    }
  }
  if (before) {
    ::setenv("VONDO_GOOGLE_URL", before->c_str(), 1);
  } else {
    ::unsetenv("VONDO_GOOGLE_URL");
  }
}

TEST(ManifestTest, OnlyTheMainWindowReachesTheCloudDrive) {
  const auto context = build_application_context();
  // Covers the whole group, from upload and sign-in to settings, so that a command granted to a
  // second window by mistake fails under its own name.
  for (const char* command :
       {"drive_upload_archive", "drive_download_archive", "oauth_loopback_start", "oauth_loopback_wait",
        "oauth_loopback_cancel", "google_drive_settings", "cloudkit_status", "cloudkit_save_archive"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(context.permissions_for("main")->allows(command));
    EXPECT_FALSE(context.permissions_for("strip")->allows(command));
    EXPECT_FALSE(context.permissions_for("toast")->allows(command));
  }
}

TEST(ManifestTest, OnlyALoopbackRelayAddressIsTaken) {
  struct Case {
    const char* value;
    bool taken;
  };
  for (const auto& c : std::vector<Case>{
           {"ws://127.0.0.1:4000/sync", true},
           {"ws://127.0.0.1:65535", true},
           {"ws://127.0.0.1:4000/relay/v2.1_x-y/sync", true},
           {"wss://127.0.0.1:4000/sync", false},
           {"http://127.0.0.1:4000/sync", false},
           {"ws://localhost:4000/sync", false},
           {"ws://127.0.0.1/sync", false},
           {"ws://127.0.0.1:0/sync", false},
           {"ws://127.0.0.1:04000/sync", false},
           {"ws://127.0.0.1:65536/sync", false},
           {"ws://127.0.0.1:4000@relay.example.net/sync", false},
           {"ws://127.0.0.1:4000.relay.example.net/sync", false},
           {"ws://127.0.0.1:4000/sync?x=1", false},
           {"ws://127.0.0.1:4000/sync; script-src *", false},
           {"", false},
       }) {
    EXPECT_EQ(loopback_relay_address(c.value).has_value(), c.taken) << c.value;
  }
}

TEST(ManifestTest, ATestRelayJoinsOnlyTheMainWindowsPolicy) {
  ScopedEnv no_drive("VONDO_GOOGLE_URL", nullptr);  // its double would join the same policy
  {
    // The braces end this variable's scope before the loop below sets the same one.
    ScopedEnv relay("VONDO_RELAY_URL", "ws://127.0.0.1:4000/sync");
    EXPECT_EQ(relay_address(), "ws://127.0.0.1:4000/sync");
    const auto context = build_application_context();
    const std::string main = directive(context.content_security_policy_for("main"), "connect-src");
    // The policy gets the origin without its path, once as ws and once as http, while
    // relay_address() keeps the full address with /sync. The check on the end of the string also
    // shows that nothing follows the pair.
    EXPECT_TRUE(main.ends_with(" ws://127.0.0.1:4000 http://127.0.0.1:4000")) << main;
    EXPECT_EQ(directive(context.content_security_policy_for("strip"), "connect-src").find("127.0.0.1"),
              std::string::npos);
  }
  // Both are well-formed addresses, but neither is on loopback. They are ignored without an error:
  // the default relay stays in use and no test origin is added.
  for (const char* ignored : {"wss://relay.example.net/sync", "ws://10.0.0.5:4000/sync"}) {
    ScopedEnv relay("VONDO_RELAY_URL", ignored);
    EXPECT_EQ(relay_address(), default_relay_url()) << ignored;
    EXPECT_TRUE(relay_test_origins().empty()) << ignored;
    const auto context = build_application_context();
    EXPECT_EQ(directive(context.content_security_policy_for("main"), "connect-src").find("127.0.0.1"),
              std::string::npos);
  }
  // Cleared explicitly, so the default below is checked even when the tests are run with the
  // variable set.
  ScopedEnv unset("VONDO_RELAY_URL", nullptr);
  EXPECT_EQ(relay_address(), "wss://relay.vondo.app/sync");
}

TEST(ManifestTest, NoWindowMayEmitTheBackEndsEvents) {
  const auto context = build_application_context();
  const auto shared = testdata("events.json");
  for (const std::string event : shared["backEnd"]) {
    SCOPED_TRACE(event);
    EXPECT_TRUE(context.is_back_end_event(event));
    // Goes through every entry of the permission map, so a window added later is checked without
    // changing this test.
    for (const auto& [label, permissions] : context.permissions) EXPECT_FALSE(permissions.may_emit(event)) << label;
  }
  // Names in areas the back end owns, and near misses of its exact names.
  for (const char* event : {"clipboard://anything", "hotkey://new-one", "mcp://message-extra"}) {
    // These count as back-end events by their area alone, so a new event in such an area is
    // covered before anyone lists it.
    EXPECT_TRUE(context.is_back_end_event(event)) << event;
  }
  // The vondo area is shared with the windows, so names there must match exactly. A single slash
  // or a shortened area name is no match either.
  for (const char* event : {"vondo://hud-actions", "vondo://library-change", "clipboard:/changed", "clip://x"}) {
    EXPECT_FALSE(context.is_back_end_event(event)) << event;
  }
  // The main window sends every window-to-window event; the strip and the HUD only what they change.
  const auto* main = context.permissions_for("main");
  ASSERT_NE(main, nullptr);
  for (const std::string event : shared["windows"]) {
    // Keeps the two lists apart: an event that windows send among themselves must not also count
    // as the back end's.
    EXPECT_FALSE(context.is_back_end_event(event)) << event;
    EXPECT_TRUE(main->may_emit(event)) << event;
  }
  // Compared as a whole set, so one more event granted to the strip fails here, just as a lost one
  // does.
  EXPECT_EQ(context.permissions_for("strip")->events,
            (std::set<std::string>{"vondo://stack", "vondo://sync-status-request"}));
  EXPECT_TRUE(context.permissions_for("toast")->events.empty());
}

TEST(ManifestTest, WindowsAndPermissions) {
  auto context = build_application_context();
  EXPECT_EQ(context.identity.identifier, "com.vondo.desktop");
  EXPECT_EQ(context.identity.version, "0.6.0");
  // Stops the test when the count differs, so the indexing below stays in range. The positions
  // matter too, with the main window first.
  ASSERT_EQ(context.windows.size(), 3u);
  EXPECT_EQ(context.windows[0].label, "main");
  EXPECT_TRUE(context.windows[0].create_at_startup);
  EXPECT_FALSE(context.windows[1].create_at_startup);  // the strip, on its first summon
  EXPECT_FALSE(context.windows[2].create_at_startup);
  // That is 4096 bytes, the size of 32 by 32 pixels at four bytes each, so the icon is held as raw
  // pixels and not as an encoded image.
  EXPECT_EQ(context.window_icon.size(), 32u * 32u * 4u);
  // Reads each page from the built-in assets, so one that was left out shows up here and not as an
  // empty window.
  for (const char* page : {"/main.html", "/strip.html", "/toast.html", "/index.html"}) {
    EXPECT_TRUE(context.assets.read(page).has_value()) << page;
  }
  const auto* main = context.permissions_for("main");
  const auto* strip = context.permissions_for("strip");
  const auto* toast = context.permissions_for("toast");
  // All three pointers must be set before the table below uses them.
  ASSERT_TRUE(main && strip && toast);
  struct Case {
    const char* command;
    bool main, strip, toast;
  };
  // Each row gives the answer for all three windows, so a permission granted too widely fails as
  // surely as a missing one. Several rows mark a boundary: the strip may read the secure store but
  // not write it, all windows may select from the database but just the main one may execute, and
  // `set_size` belongs to the strip alone. `mutate_clips` and the autostart and dialog commands
  // are refused to all three.
  for (const auto& c : std::vector<Case>{
           {"quit_app", true, false, false},
           {"database_execute", true, false, false},
           {"secure_store_get", true, true, false},
           {"secure_store_set", true, false, false},
           {"blob_open", true, true, false},
           {"show_hud", true, true, false},
           {"factory_reset", true, false, false},
           {"run_code_confirmed", true, false, false},
           {"send_p2p_frame", true, false, false},
           {"broadcast_p2p_frame", true, false, false},
           {"subscribe_p2p_frames", true, false, false},
           {"start_p2p_sync", true, false, false},
           {"stop_p2p_sync", true, false, false},
           {"set_p2p_discovery_tag", true, false, false},
           {"set_p2p_peer_verified", true, false, false},
           {"relay_address", true, false, false},
           {"download_ai_model_file", true, false, false},
           {"write_ai_model_file", true, false, false},
           {"delete_ai_model_group", true, false, false},
           {"database_select", true, true, true},
           {"library_search", true, true, true},
           {"mutate_clips", false, false, false},
           {"paste_text", true, true, false},
           {"hud_pending", true, false, true},
           {"plugin:window|set_size", false, true, false},
           {"plugin:window|hide", true, true, false},
           {"plugin:window|start_dragging", true, true, false},
           {"plugin:opener|open_url", true, false, false},
           {"plugin:process|restart", true, false, false},
           {"plugin:event|listen", true, true, true},
           {"plugin:autostart|enable", false, false, false},
           {"plugin:dialog|open", false, false, false},
           {"plugin:drag|start_drag", true, true, false},
           {"prepare_drag_image", true, true, false},
           {"app_icon", true, true, false},
           {"save_diagnostic_log", true, false, false},
           {"reveal_file", true, false, false},
       }) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(main->allows(c.command), c.main);
    EXPECT_EQ(strip->allows(c.command), c.strip);
    EXPECT_EQ(toast->allows(c.command), c.toast);
  }
}

TEST(ManifestTest, OpenerScope) {
  // Copies the scope out of a temporary context, which is gone after this line.
  const auto scope = build_application_context().opener_scope;
  for (const auto& [url, allowed] : std::vector<std::pair<std::string, bool>>{
           {"https://example.com/a?b", true},
           {"http://example.com", true},
           {"mailto:someone@example.com", true},
           {"tel:+15551234", true},
           {"javascript:alert(1)", false},
           {"file:///etc/passwd", false},
           {"HTTPS://example.com", false},
           {"https://", false},
           {"https://a b", false},
       }) {
    EXPECT_EQ(shell::url_in_scope(scope, url), allowed) << url;
  }
}

}  // namespace
}  // namespace vondo::manifest
