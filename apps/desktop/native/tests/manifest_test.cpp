#include "manifest/manifest.hpp"
#include "shell/web_host.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace vondo::manifest {
namespace {

TEST(ManifestTest, ReleasePolicyIsTheOneThePageChecksUse) {
  std::ifstream in(std::string(VONDO_TESTDATA_DIR) + "/csp.json");
  auto shared = nlohmann::json::parse(in);
  EXPECT_EQ(shared["release"], content_security_policy(false));
  const std::string release = content_security_policy(false);
  EXPECT_EQ(release.find("'unsafe-eval'"), std::string::npos);
  EXPECT_NE(release.find("script-src 'self'; "), std::string::npos);
  EXPECT_NE(release.find("frame-ancestors 'none'; form-action 'self'"), std::string::npos);
  const std::string development = content_security_policy(true);
  EXPECT_NE(development.find("script-src 'self' 'unsafe-inline' 'unsafe-eval'"), std::string::npos);
  EXPECT_EQ(development.find("frame-ancestors"), std::string::npos);
  EXPECT_TRUE(development.ends_with("base-uri 'self'"));
}

TEST(ManifestTest, WindowsAndPermissions) {
  auto context = build_application_context();
  EXPECT_EQ(context.identity.identifier, "com.vondo.desktop");
  EXPECT_EQ(context.identity.version, "0.6.0");
  ASSERT_EQ(context.windows.size(), 3u);
  EXPECT_EQ(context.windows[0].label, "main");
  EXPECT_TRUE(context.windows[1].create_at_startup);
  EXPECT_FALSE(context.windows[2].create_at_startup);
  EXPECT_EQ(context.window_icon.size(), 32u * 32u * 4u);
  for (const char* page : {"/main.html", "/strip.html", "/toast.html", "/index.html"}) {
    EXPECT_TRUE(context.assets.read(page).has_value()) << page;
  }
  const auto* main = context.permissions_for("main");
  const auto* strip = context.permissions_for("strip");
  const auto* toast = context.permissions_for("toast");
  ASSERT_TRUE(main && strip && toast);
  struct Case {
    const char* command;
    bool main, strip, toast;
  };
  for (const auto& c : std::vector<Case>{
           {"quit_app", true, false, false},
           {"database_execute", true, false, false},
           {"secure_store_get", true, false, false},
           {"factory_reset", true, false, false},
           {"run_code_confirmed", true, false, false},
           {"send_p2p_frame", true, false, false},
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
       }) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(main->allows(c.command), c.main);
    EXPECT_EQ(strip->allows(c.command), c.strip);
    EXPECT_EQ(toast->allows(c.command), c.toast);
  }
}

TEST(ManifestTest, OpenerScope) {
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
