// The fetcher against a local server: address refusals, pinning, redirects, limits, caps, pictures,
// the reply and the command. The production policy refuses loopback, so most tests allow exactly
// 127.0.0.1 and answer host names from a table; no test resolves a name through the system.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "../clipboard/desktop_support.hpp"
#include "../support/command_harness.hpp"
#include "../support/picture_files.hpp"
#include "link_preview.hpp"
#include "test_server.hpp"

namespace vondo::link_preview {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::Served;
using testing::TestServer;

constexpr const char* kRefusedAddress = "Refusing to fetch a private or local address";
constexpr const char* kRefusedHost = "Refusing to fetch a host that resolves to a private or local address";

using Names = std::map<std::string, std::vector<std::string>>;

Resolver table_resolver(Names names) {
  return [names](const std::string& host, std::uint16_t, Clock::time_point) -> Result<std::vector<IpAddress>> {
    auto found = names.find(host);
    if (found == names.end()) return fail("Unable to resolve " + host);
    std::vector<IpAddress> out;
    for (const auto& text : found->second) out.push_back(*IpAddress::parse(text));
    return out;
  };
}

/** Options that reach the test server on 127.0.0.1 (and nothing else that is not public). */
Options loopback(Names names = {}) {
  Options options;
  options.policy = AddressPolicy::public_only().also_allowing(*IpAddress::parse("127.0.0.1"));
  options.resolve = table_resolver(std::move(names));
  options.limits.request_time = 3s;
  options.limits.preview_time = 10s;
  return options;
}

Served html(std::string body, std::string type = "text/html; charset=utf-8") {
  Served served;
  served.headers = {{"Content-Type", std::move(type)}};
  served.body = std::move(body);
  return served;
}

Served status(int code) {
  Served served;
  served.status = code;
  return served;
}

Served redirect(std::string location, int code = 302) {
  Served served;
  served.status = code;
  served.headers = {{"Location", std::move(location)}};
  return served;
}

Served picture(std::string bytes, std::string type) {
  Served served;
  served.headers = {{"Content-Type", std::move(type)}};
  served.body = std::move(bytes);
  return served;
}

std::string png(int width, int height, bool transparent = false) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, transparent, 8, width, height);
  gdk_pixbuf_fill(pixbuf, transparent ? 0x00000000u : 0x3366ccffu);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

/** A few hundred bytes that declare a 100000 x 100000 picture. */
std::string png_bomb() {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         png_chunk("IHDR", be32(100000) + be32(100000) + std::string("\x08\x02\0\0\0", 5)) +
         png_chunk("IDAT", std::string("\x78\x9c\x63\0\0\0\x01\0\x01", 9)) + png_chunk("IEND", "");
}

struct Decoded {
  int width = 0, height = 0;
  std::array<int, 3> first_pixel{};
};

std::optional<Decoded> decode_jpeg(const Bytes& bytes) {
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  std::optional<Decoded> out;
  if (pixbuf) {
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    out = Decoded{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {pixels[0], pixels[1], pixels[2]}};
  }
  g_object_unref(loader);
  return out;
}

std::vector<Bytes> split_reply(const Bytes& reply) {
  std::vector<Bytes> parts;
  size_t at = 0;
  while (at + 4 <= reply.size()) {
    const size_t length =
        size_t(reply[at]) << 24 | size_t(reply[at + 1]) << 16 | size_t(reply[at + 2]) << 8 | reply[at + 3];
    at += 4;
    parts.emplace_back(reply.begin() + at, reply.begin() + std::min(reply.size(), at + length));
    at += length;
  }
  return parts;
}

std::string error_of(const Result<LinkPreview>& result) { return result.ok() ? "(no error)" : result.message(); }

TEST(LinkPreviewFetchTest, ProductionPolicyRefusesLoopbackWithoutConnecting) {
  TestServer server([](const std::string&) { return html("<title>Local</title>"); });
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {server.url("/"), "http://localhost:" + port + "/", "http://[::1]:" + port + "/",
                                 "http://2130706433:" + port + "/", "http://127.0.0.2:" + port + "/"}) {
    EXPECT_EQ(error_of(fetch(url)), kRefusedAddress) << url;
  }

  vondo::testing::CommandHarness harness;
  register_commands(harness.table);
  auto answer = harness.call("fetch_link_preview", {{"url", server.url("/")}});
  ASSERT_TRUE(answer && answer->is_error());
  EXPECT_EQ(answer->error(), kRefusedAddress);
  EXPECT_EQ(server.connections(), 0);

  EXPECT_EQ(harness.call("fetch_link_preview", json::object())->error(),
            "invalid args `url` for command `fetch_link_preview`: command fetch_link_preview missing required key url");
  EXPECT_EQ(error_of(fetch("example.com/page")), "Not a URL: Bad scheme");
}

TEST(LinkPreviewFetchTest, ResolvedAddressesAreCheckedBeforeAnyConnection) {
  TestServer server([](const std::string&) { return html("<title>Never</title>"); });
  const std::string port = std::to_string(server.port());
  const Names names = {{"private.test", {"10.0.0.5"}},
                       {"mapped.test", {"::ffff:10.0.0.5"}},
                       {"mixed.test", {"127.0.0.1", "10.0.0.5"}},  // one refused answer refuses the host
                       {"empty.test", {}}};
  Options production;
  production.resolve = table_resolver(names);
  for (const Options& options : {production, loopback(names)}) {
    for (const char* host : {"private.test", "mapped.test", "mixed.test", "empty.test"}) {
      EXPECT_EQ(error_of(fetch("http://" + std::string(host) + ":" + port + "/", options)), kRefusedHost) << host;
    }
    EXPECT_EQ(error_of(fetch("https://gone.test/", options)), "Unable to resolve gone.test");
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(LinkPreviewFetchTest, EachHopIsResolvedOnceAndPinnedToTheCheckedAnswer) {
  TestServer server([](const std::string& target) {
    if (target == "/page") return html(R"(<title>Pinned</title><link rel="icon" href="/icon.png">)");
    return picture("PNG", "image/png");
  });
  // The first answer is loopback, every later one a private address: a name that changes its answer.
  int calls = 0;
  Options options = loopback();
  options.resolve = [&calls](const std::string& host, std::uint16_t,
                             Clock::time_point) -> Result<std::vector<IpAddress>> {
    if (host != "pages.test") return fail("Unable to resolve " + host);
    return std::vector<IpAddress>{*IpAddress::parse(++calls == 1 ? "127.0.0.1" : "10.0.0.5")};
  };
  const std::string port = std::to_string(server.port());
  auto preview = fetch("http://pages.test:" + port + "/page", options);
  ASSERT_TRUE(preview.ok()) << preview.message();
  EXPECT_EQ(preview->title, "Pinned");
  EXPECT_EQ(preview->site_name, "pages.test");
  // The page connected to the checked address (the system resolver knows no such name); the icon's
  // hop was resolved again, got the private answer, and was refused without a connection.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(preview->favicon.empty());
  ASSERT_EQ(server.targets(), std::vector<std::string>{"/page"});
  EXPECT_NE(server.seen()[0].head.find("\r\nHost: pages.test:" + port), std::string::npos);
}

TEST(LinkPreviewFetchTest, RedirectsAreFollowedByHandAndCheckedAtEveryHop) {
  TestServer* self = nullptr;
  TestServer server([&self](const std::string& target) -> Served {
    const std::string port = std::to_string(self->port());
    if (target.rfind("/hop/", 0) == 0) {
      const int left = std::stoi(target.substr(5));
      if (left == 0) return html("<title>Arrived</title>");
      return redirect("/hop/" + std::to_string(left - 1), left % 2 ? 301 : 307);
    }
    if (target == "/to/missing") return status(302);
    if (target == "/to/non-ascii") return redirect("/caf\xC3\xA9");
    if (target == "/to/unparsable") return redirect("http://[zz");
    if (target == "/to/private-literal") return redirect("http://10.0.0.5/x");
    if (target == "/to/private-name") return redirect("http://private.test:" + port + "/");
    if (target == "/to/other-loopback") return redirect("http://127.0.0.2:" + port + "/");
    if (target == "/to/ipv6-loopback") return redirect("http://[::1]:" + port + "/");
    if (target == "/to/localhost") return redirect("http://localhost:" + port + "/hop/0");
    if (target == "/to/ftp") return redirect("ftp://example.com/");
    if (target == "/to/relative") return redirect("../hop/0?from=relative", 308);
    return status(404);
  });
  self = &server;
  const Options options = loopback({{"private.test", {"10.0.0.5"}}});

  auto five = fetch(server.url("/hop/5"), options);
  ASSERT_TRUE(five.ok()) << five.message();
  EXPECT_EQ(five->url, server.url("/hop/0"));
  EXPECT_EQ(five->title, "Arrived");

  auto relative = fetch(server.url("/to/relative"), options);
  ASSERT_TRUE(relative.ok()) << relative.message();
  EXPECT_EQ(relative->url, server.url("/hop/0?from=relative"));

  const int before = server.connections();
  EXPECT_EQ(error_of(fetch(server.url("/hop/6"), options)), "Too many link-preview redirects");
  EXPECT_EQ(server.connections() - before, 6);  // five redirects followed, the sixth refused

  const std::pair<const char*, const char*> failures[] = {
      {"/to/missing", "Redirect has no valid location"},
      {"/to/non-ascii", "Redirect has no valid location"},
      {"/to/unparsable", "Redirect location is invalid"},
      {"/to/private-literal", kRefusedAddress},
      {"/to/private-name", kRefusedHost},
      {"/to/other-loopback", kRefusedAddress},
      {"/to/ipv6-loopback", kRefusedAddress},
      {"/to/localhost", kRefusedAddress},
      {"/to/ftp", "Refusing to fetch a ftp URL"},
  };
  for (const auto& [path, error] : failures) {
    const int connections = server.connections();
    EXPECT_EQ(error_of(fetch(server.url(path), options)), error) << path;
    EXPECT_EQ(server.connections() - connections, 1) << path << ": only the redirecting page was reached";
  }
}

TEST(LinkPreviewFetchTest, TimeLimits) {
  TestServer server([](const std::string& target) -> Served {
    if (target == "/slow") {
      Served served = html("<title>Late</title>");
      served.delay = 3s;
      return served;
    }
    if (target == "/stalled-body") {
      Served served = html("<title>Never finished</title>");
      served.body_delay = 3s;
      return served;
    }
    if (target.rfind("/drag/", 0) == 0) {
      const int left = std::stoi(target.substr(6));
      Served served = left == 0 ? html("<title>End</title>") : redirect("/drag/" + std::to_string(left - 1));
      served.delay = 250ms;
      return served;
    }
    if (target == "/slow-icon") return html(R"(<title>Quick page</title><link rel="icon" href="/icon.png">)");
    Served served = picture("PNG", "image/png");
    served.delay = 3s;
    return served;
  });
  Options options = loopback();
  options.limits.request_time = 300ms;
  const auto started = Clock::now();
  EXPECT_EQ(error_of(fetch(server.url("/slow"), options)), "Unable to reach " + server.url("/slow"));
  EXPECT_EQ(error_of(fetch(server.url("/stalled-body"), options)).rfind("Unable to read response: ", 0), 0u);

  // A slow icon never fails the preview.
  auto quick = fetch(server.url("/slow-icon"), options);
  ASSERT_TRUE(quick.ok()) << quick.message();
  EXPECT_EQ(quick->title, "Quick page");
  EXPECT_FALSE(quick->favicon_mime.has_value());

  // Every hop is within the request limit, but the preview as a whole runs out.
  options.limits.request_time = 3s;
  options.limits.preview_time = 600ms;
  EXPECT_EQ(error_of(fetch(server.url("/drag/4"), options)).rfind("Unable to reach " + server.url("/drag/"), 0), 0u);
  EXPECT_LT(Clock::now() - started, 3s) << "the limits cut the waits short";
}

TEST(LinkPreviewFetchTest, StatusAndTypeRefusals) {
  TestServer server([](const std::string& target) -> Served {
    if (target.rfind("/missing", 0) == 0) return status(404);
    if (target == "/teapot") return status(418);
    if (target == "/unusual") return status(599);
    if (target.rfind("/xhtml", 0) == 0) return html("<title>x</title>", "application/xhtml+xml");
    if (target == "/untyped") return html("<title>x</title>", "");
    if (target == "/garbled-type") return html("<title>x</title>", "text/html\xC3\xA9");
    return status(500);
  });
  const Options options = loopback();
  const std::string origin = server.origin();
  const std::pair<std::string, std::string> cases[] = {
      {origin + "/missing", origin + "/missing returned 404 Not Found"},
      {"http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/missing?token=abc#frag",
       origin + "/missing returned 404 Not Found"},
      {origin + "/teapot", origin + "/teapot returned 418 I'm a teapot"},
      {origin + "/unusual", origin + "/unusual returned 599"},
      {origin + "/xhtml?session=secret", origin + "/xhtml is not an HTML page"},
      {origin + "/untyped", origin + "/untyped is not an HTML page"},
      {origin + "/garbled-type", origin + "/garbled-type is not an HTML page"},
  };
  for (const auto& [url, error] : cases) EXPECT_EQ(error_of(fetch(url, options)), error) << url;
}

TEST(LinkPreviewFetchTest, OnlyTheFirstPartOfALargePageIsRead) {
  TestServer server([](const std::string& target) -> Served {
    if (target == "/large") {
      return html(R"(<title>Large</title>)" + std::string(600 * 1024, ' ') +
                  R"(<meta property="og:description" content="beyond the cap">)");
    }
    if (target == "/endless") {
      Served served = html(R"(<head><meta property="og:title" content="Endless"></head><body>)");
      served.filler = 256u << 20;  // far more than anyone should read
      return served;
    }
    return status(404);
  });
  const Options options = loopback();
  auto large = fetch(server.url("/large"), options);
  ASSERT_TRUE(large.ok()) << large.message();
  EXPECT_EQ(large->title, "Large");
  EXPECT_FALSE(large->description.has_value());

  auto endless = fetch(server.url("/endless"), options);
  ASSERT_TRUE(endless.ok()) << endless.message();
  EXPECT_EQ(endless->title, "Endless");
}

TEST(LinkPreviewFetchTest, ACharsetFromTheHeaderIsHonoured) {
  TestServer server(
      [](const std::string&) { return html("<title>Caf\xE9 cr\xE8me</title>", "text/html; charset=windows-1252"); });
  auto preview = fetch(server.url("/"), loopback());
  ASSERT_TRUE(preview.ok()) << preview.message();
  EXPECT_EQ(preview->title, "Caf\xC3\xA9 cr\xC3\xA8me");
}

TEST(LinkPreviewFetchTest, APageWithOnlyATitleGivesAPreview) {
  TestServer server([](const std::string& target) {
    return target == "/" ? html("<html><head><title>Just a title</title></head></html>") : status(404);
  });
  const std::string expected_json = R"({"url":")" + server.url("/") +
                                    R"(","title":"Just a title","description":null,"siteName":"127.0.0.1",)"
                                    R"("imageUrl":null,"imageMime":null,"faviconMime":null})";
  auto preview = fetch(server.url("/"), loopback());
  ASSERT_TRUE(preview.ok()) << preview.message();
  auto reply = encode_reply(*preview);
  ASSERT_TRUE(reply.ok());
  auto parts = split_reply(*reply);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(std::string(parts[0].begin(), parts[0].end()), expected_json);
  EXPECT_TRUE(parts[1].empty());
  EXPECT_TRUE(parts[2].empty());
  EXPECT_EQ(reply->size(), 12 + expected_json.size());

  // The same through the command, which runs the fetch on the blocking pool.
  vondo::testing::CommandHarness harness;
  register_commands(harness.table, loopback());
  auto answer = harness.call("fetch_link_preview", {{"url", server.url("/")}});
  ASSERT_TRUE(answer && !answer->is_error()) << (answer ? answer->error() : "not registered");
  EXPECT_EQ(answer->bytes(), *reply);
}

TEST(LinkPreviewFetchTest, Icons) {
  const std::string icon(100, 'i');
  TestServer server([icon](const std::string& target) -> Served {
    if (target == "/plain") return html("<title>No icon link</title>");
    if (target == "/linked") {
      return html(R"(<link rel="shortcut icon" href="/s.ico"><link rel="apple-touch-icon" href="/touch.png">)");
    }
    if (target.rfind("/served-as/", 0) == 0) {
      return html(R"(<link rel="icon" href="/icon/)" + target.substr(11) + R"(">)");
    }
    if (target == "/favicon.ico") return picture(icon, "image/x-icon");
    if (target == "/touch.png") return picture(icon, "Image/PNG ; charset=binary");
    if (target == "/icon/html") return picture(icon, "text/html");
    if (target == "/icon/bare") return picture(icon, "image/");
    if (target == "/icon/spaced") return picture(icon, "image/sv g");
    if (target == "/icon/empty") return picture("", "image/png");
    if (target == "/icon/at-cap") return picture(std::string(64 * 1024, 'c'), "image/png");
    if (target == "/icon/over-cap") return picture(std::string(64 * 1024 + 1, 'c'), "image/png");
    if (target == "/icon/away") return redirect("http://10.0.0.5/icon.png");
    return status(404);
  });
  const Options options = loopback();
  auto plain = fetch(server.url("/plain"), options);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->favicon_mime, "image/x-icon");
  EXPECT_EQ(std::string(plain->favicon.begin(), plain->favicon.end()), icon);

  auto linked = fetch(server.url("/linked"), options);
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->favicon_mime, "image/png");
  EXPECT_EQ(server.targets().back(), "/touch.png");

  const std::pair<const char*, std::optional<std::size_t>> served_as[] = {
      {"html", std::nullopt}, {"bare", std::nullopt},     {"spaced", std::nullopt}, {"empty", std::nullopt},
      {"at-cap", 64 * 1024},  {"over-cap", std::nullopt}, {"away", std::nullopt},   {"missing", std::nullopt},
  };
  for (const auto& [kind, size] : served_as) {
    SCOPED_TRACE(kind);
    auto preview = fetch(server.url("/served-as/" + std::string(kind)), options);
    ASSERT_TRUE(preview.ok()) << preview.message();  // an icon never fails the preview
    EXPECT_EQ(preview->favicon_mime.has_value(), size.has_value());
    EXPECT_EQ(preview->favicon.size(), size.value_or(0));
  }
}

TEST(LinkPreviewFetchTest, HeroPictures) {
  const std::string wide = png(1280, 720), tall = png(600, 4000), clear = png(800, 10, true);
  auto text = [](const vondo::testing::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const clipboard::Picture p = vondo::testing::noise_picture(900, 300, 2);
  const std::map<std::string, std::string> formats = {
      {"/pictures/gif", text(vondo::testing::gif(700, 70, {vondo::testing::gif_frame(0, 0, 700, 70)}))},
      {"/pictures/webp", text(vondo::testing::webp_of(p, vondo::testing::WebpKind::Lossy))},
      {"/pictures/bmp", text(vondo::testing::bmp_of(p))},
      {"/pictures/jpeg", text(vondo::testing::jpeg_of(p, 6))},
      {"/pictures/jpeg-tall", text(vondo::testing::jpeg_of(vondo::testing::noise_picture(300, 900, 3), 6))},
      {"/pictures/gif-hidden-frame", text(vondo::testing::gif_with_huge_frame(23000, 23000))},
      {"/pictures/cut", text(vondo::testing::prefix(vondo::testing::png_of(p), 4000))},
      {"/pictures/xpm", text(vondo::testing::xpm())},
  };
  TestServer server([&](const std::string& target) -> Served {
    if (target.rfind("/page/", 0) == 0) {
      return html(R"(<meta property="og:image" content="/pictures/)" + target.substr(6) + R"(">)");
    }
    if (target == "/pictures/wide") return picture(wide, "image/png");
    if (target == "/pictures/tall") return picture(tall, "image/png");
    if (target == "/pictures/clear") return picture(clear, "image/png");
    if (target == "/pictures/as-html") return picture(wide, "text/html");
    if (target == "/pictures/bomb") return picture(png_bomb(), "image/png");
    if (target == "/pictures/garbage") return picture(std::string(2000, 'x'), "image/png");
    if (target == "/pictures/svg")
      return picture(R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)", "image/svg+xml");
    if (target == "/pictures/away") return redirect("http://10.0.0.5/hero.png");
    if (auto it = formats.find(target); it != formats.end()) return picture(it->second, "image/png");
    return status(404);
  });
  const Options options = loopback();
  struct Case {
    const char* name;
    std::optional<std::pair<int, int>> size;  // nullopt: no picture
  };
  const Case cases[] = {
      {"wide", std::pair{640, 360}},
      {"tall", std::pair{600, 4000}},
      {"clear", std::pair{640, 8}},
      {"as-html", std::nullopt},
      {"bomb", std::nullopt},
      {"garbage", std::nullopt},
      {"svg", std::nullopt},
      {"away", std::nullopt},
      {"missing", std::nullopt},
      {"gif-hidden-frame", std::nullopt},
      {"cut", std::nullopt},
      {"xpm", std::nullopt},
      {"gif", std::pair{640, 64}},
      {"webp", std::pair{640, 213}},
      {"bmp", std::pair{640, 213}},
      // Oriented photos (EXIF 6: a quarter turn) are turned upright before they are scaled: 900x300 stored
      // is 300x900 upright and narrow enough; 300x900 stored is 900x300 upright, scaled to 640 wide.
      {"jpeg", std::pair{300, 900}},
      {"jpeg-tall", std::pair{640, 213}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto preview = fetch(server.url("/page/" + std::string(c.name)), options);
    ASSERT_TRUE(preview.ok()) << preview.message();  // a picture never fails the preview
    EXPECT_EQ(preview->image_url, server.url("/pictures/" + std::string(c.name)));
    if (!c.size) {
      EXPECT_FALSE(preview->image_mime.has_value());
      EXPECT_TRUE(preview->image.empty());
      continue;
    }
    EXPECT_EQ(preview->image_mime, "image/jpeg");
    auto decoded = decode_jpeg(preview->image);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, c.size->first);
    EXPECT_EQ(decoded->height, c.size->second);
    if (std::string(c.name) == "clear") {  // transparency turns white, not black
      for (int channel : decoded->first_pixel) EXPECT_GT(channel, 240);
    }
  }

  // The byte cap and the pixel limit drop a picture rather than decode part of it.
  Options small = options;
  small.limits.picture_bytes = wide.size() - 1;
  EXPECT_FALSE(fetch(server.url("/page/wide"), small)->image_mime.has_value());
  small = options;
  small.limits.max_picture_pixels = 1280 * 720 - 1;
  EXPECT_FALSE(fetch(server.url("/page/wide"), small)->image_mime.has_value());
}

TEST(LinkPreviewFetchTest, ProxySettingsAreIgnoredAndCredentialsAreNotSent) {
  TestServer server([](const std::string&) { return html("<title>Direct</title>"); });
  // A proxy on a closed loopback port: any request sent through it would fail.
  const char* proxies[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : proxies) ::setenv(name, "http://127.0.0.1:9", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto preview = fetch("http://someone:secret@127.0.0.1:" + std::to_string(server.port()) + "/", loopback());
  for (const char* name : proxies) ::unsetenv(name);
  ASSERT_TRUE(preview.ok()) << preview.message();
  EXPECT_EQ(preview->title, "Direct");
  const std::string head = server.seen().at(0).head;
  EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/5.0 (compatible; Vondo/0.1; +https://vondo.app)\r\n"), std::string::npos)
      << head;
}

TEST(LinkPreviewFetchTest, ReplyLayout) {
  LinkPreview preview;
  preview.url = "https://example.com/";
  preview.title = "T \xE2\x80\x94 \"q\"";
  preview.site_name = "example.com";
  preview.image_url = "https://example.com/i.jpg";
  preview.image_mime = "image/jpeg";
  preview.favicon_mime = "image/png";
  preview.image = {0xFF, 0xD8, 0xFF};
  preview.favicon = {1, 2};
  auto reply = encode_reply(preview);
  ASSERT_TRUE(reply.ok());
  const std::string text =
      R"({"url":"https://example.com/","title":"T )"
      "\xE2\x80\x94"
      R"( \"q\"","description":null,)"
      R"("siteName":"example.com","imageUrl":"https://example.com/i.jpg","imageMime":"image/jpeg",)"
      R"("faviconMime":"image/png"})";
  Bytes expected = {0, 0, 0, static_cast<std::uint8_t>(text.size())};
  expected.insert(expected.end(), text.begin(), text.end());
  expected.insert(expected.end(), {0, 0, 0, 3, 0xFF, 0xD8, 0xFF, 0, 0, 0, 2, 1, 2});
  EXPECT_EQ(*reply, expected);
}

}  // namespace
}  // namespace vondo::link_preview

namespace vondo::link_preview {
namespace {

TEST(SnapshotAddressTest, AnswersNullAfterDecodingItsArguments) {
  vondo::testing::CommandHarness harness;
  register_commands(harness.table);
  EXPECT_EQ(
      harness.call("snapshot_address", {{"address", "1 Main St"}, {"width", 320}, {"height", 200.5}, {"dark", false}})
          ->json(),
      nlohmann::json(nullptr));
  EXPECT_EQ(harness.call("snapshot_address", {{"address", "1 Main St"}, {"width", 320}, {"height", 200}})->error(),
            "invalid args `dark` for command `snapshot_address`: command snapshot_address missing required key dark");
}

}  // namespace
}  // namespace vondo::link_preview
