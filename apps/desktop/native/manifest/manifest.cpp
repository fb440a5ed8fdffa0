// The application manifest: identity, the three windows with their content security policies, the
// events only the back end sends, extension settings and the embedded front end. Fixed data; the
// permissions live in permissions.cpp.
#include "manifest/manifest.hpp"

#include <cstdlib>
#include <string>

#include "manifest/endpoints.hpp"
#include "manifest/google.hpp"
#include "manifest/relay.hpp"

namespace vondo::manifest {
namespace {

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::vector<shell::WindowDefinition> window_definitions(bool development) {
  shell::WindowDefinition main;
  main.label = "main";
  main.page = "main.html";
  main.title = "Vondo";
  main.inner_size = {1060, 680};
  main.min_size = shell::Size{420, 520};
  main.transparent = true;
  main.accepts_drops = true;
  // Sync, backups to the cloud drive, code hosting and model downloads run in the main window only.
  // The loopback doubles of the cloud drive and the relay join the outside services only while a test run
  // names them.
  std::vector<std::string> test_origins = relay_test_origins();
  if (auto google = google_test_origin()) test_origins.push_back(*google);
  main.content_security_policy = content_security_policy(development, Reach::OutsideServices, test_origins);

  shell::WindowDefinition strip;
  strip.label = "strip";
  strip.page = "strip.html";
  strip.title = "Vondo Paste Strip";
  strip.inner_size = {1440, 376};
  strip.decorations = false;
  strip.transparent = true;
  strip.always_on_top = true;
  strip.skip_taskbar = true;
  strip.shadow = false;
  strip.resizable = false;
  strip.center = true;
  // Made a few seconds after start (or by an earlier summon): its page does not compete with the main one.
  strip.create_at_startup = false;
  strip.content_security_policy = content_security_policy(development, Reach::OwnSchemes);

  shell::WindowDefinition toast;
  toast.label = "toast";
  toast.page = "toast.html";
  toast.title = "Vondo";
  toast.inner_size = {720, 76};
  toast.create_at_startup = false;
  toast.decorations = false;
  toast.transparent = true;
  toast.always_on_top = true;
  toast.skip_taskbar = true;
  toast.focus_on_show = false;
  toast.shadow = false;
  toast.accepts_drops = true;
  toast.content_security_policy = content_security_policy(development, Reach::OwnSchemes);

  return {main, strip, toast};
}

/** The default window icon: a 32 x 32 RGBA rounded tile in the brand colour with a light "V". */
std::vector<unsigned char> window_icon() {
  constexpr int kSize = 32;
  std::vector<unsigned char> rgba(kSize * kSize * 4, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Rounded corners of radius 7.
      const int cx = x < 7 ? 7 - x : (x > 24 ? x - 24 : 0);
      const int cy = y < 7 ? 7 - y : (y > 24 ? y - 24 : 0);
      if (cx * cx + cy * cy > 49) continue;
      unsigned char* pixel = &rgba[(y * kSize + x) * 4];
      // The "V": two strokes meeting at the bottom centre.
      const int left = 8 + (y - 7) * 8 / 17;
      const int right = 23 - (y - 7) * 8 / 17;
      const bool stroke = y >= 7 && y <= 24 && (std::abs(x - left) <= 1 || std::abs(x - right) <= 1);
      pixel[0] = stroke ? 0xf5 : 0x4f;
      pixel[1] = stroke ? 0xf3 : 0x46;
      pixel[2] = stroke ? 0xff : 0xe5;
      pixel[3] = 0xff;
    }
  }
  return rgba;
}

}  // namespace

std::string content_security_policy(bool development, Reach reach, const std::vector<std::string>& test_origins) {
  std::vector<std::string> connect = {"'self'", "ipc:", "http://ipc.localhost"};
  if (reach == Reach::OutsideServices) {
    for (const auto& origin : outside_service_origins()) connect.push_back(origin);
    for (const auto& origin : test_origins) connect.push_back(origin);
  }
  std::vector<std::string> script = {"'self'"};
  if (development) {
    script = {"'self'", "'unsafe-inline'", "'unsafe-eval'"};
    for (const char* origin : {"ws://127.0.0.1:1420", "http://127.0.0.1:1420", "ws://localhost:1420",
                               "http://localhost:1420", "ws://127.0.0.1:8787", "http://127.0.0.1:8787"}) {
      connect.emplace_back(origin);
    }
  }
  std::vector<std::string> directives = {
      "default-src 'self'",
      "script-src " + join(script, " "),
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob: asset: http://asset.localhost",
      "font-src 'self' data:",
      "connect-src " + join(connect, " "),
      "object-src 'none'",
      "base-uri 'self'",
  };
  if (!development) {
    directives.emplace_back("frame-ancestors 'none'");
    directives.emplace_back("form-action 'self'");
  }
  return join(directives, "; ");
}

std::vector<std::string> back_end_events() {
  return {
      // Whole areas: capture, the paste stack and strip, navigation, shortcuts, activation and links,
      // platform state, updates, models, peers, transfers, the agent host, the keyring and the
      // local endpoint's questions.
      "clipboard://*",
      "capture://*",
      "paste-stack://*",
      "strip://*",
      "navigate://*",
      "hotkey://*",
      "activation://*",
      "deep-link://*",
      "platform://*",
      "updater://*",
      "ai-model://*",
      "llm-model://*",
      "llm://*",
      "apple-llm://*",
      "p2p://*",
      "transfer://*",
      "mcp://*",
      "explorer://*",
      "intent://*",
      "keyring://*",
      "app://*",
      "cli://*",
      // The HUD's messages and its buttons' actions (the HUD asks with `hud_action`), and a window's
      // presentation flag. The library's window events share the area and stay with the windows.
      "vondo://hud",
      "vondo://hud-dismiss",
      "vondo://hud-hover",
      "vondo://hud-action",
      "vondo://hud-fallback",
      "vondo://presented",
  };
}

shell::ApplicationContext build_application_context() {
  shell::ApplicationContext context;
  context.identity = {
      .product_name = "Vondo",
      .version = VONDO_VERSION,
      .identifier = "com.vondo.desktop",
      .package_name = "vondo",
      .description = "Vondo desktop app",
      .authors = "Vondo",
  };
#ifdef VONDO_DEV_BUILD
  constexpr bool kDevelopment = true;
#else
  constexpr bool kDevelopment = false;
#endif
  context.windows = window_definitions(kDevelopment);
  context.content_security_policy = content_security_policy(kDevelopment, Reach::OwnSchemes);
  context.back_end_events = back_end_events();
  context.deep_link_schemes = {"vondo"};
  context.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  context.updater_endpoint = update_manifest_url();
  context.updater_public_key = update_public_key();
  context.permissions = window_permissions();
  context.assets = shell::AssetMap(embedded_assets());
  context.window_icon = window_icon();
  return context;
}

}  // namespace vondo::manifest
