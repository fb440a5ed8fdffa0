// The whole preview — page, icon, picture — its three-part reply, and the `fetch_link_preview` command.

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "link_preview.hpp"
#include "shell/app_dirs.hpp"
#include "shell/runtime.hpp"

namespace vondo::link_preview {
namespace {

// Turns the text of a link into one reply buffer: fetch gathers the page's fields, icon and
// picture into a LinkPreview, encode_reply packs that, and the registered command runs both in one
// blocking-pool task. A single Session is passed to the page, icon and picture requests, so they
// share one deadline. A failure with the page ends the preview with an error, while a missing icon
// or picture only leaves its own fields empty.
bool is_success(int status) { return status >= 200 && status <= 299; }

// Writes the length with its highest byte first, so 300 becomes 00 00 01 2C. An empty part still
// writes four zero bytes, which keeps the later parts in their places for the reader.
void append_part(Bytes& out, const void* data, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  const std::uint8_t prefix[4] = {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                  std::uint8_t(length)};
  out.insert(out.end(), prefix, prefix + 4);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// An absent text becomes null and its key stays, so the JSON has the same keys for each preview.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<LinkPreview> fetch(std::string_view text, const Options& options) {
  auto url = Url::parse(text);
  if (!url.ok()) return fail("Not a URL: " + url.message());
  // The overall time starts here. The session holds options by reference, so options must outlive
  // it.
  Session session(options);
  if (auto guard = guard_public_http(*url, options.policy); !guard.ok()) return guard.error();

  // The rule is asked once the headers are known, so the body of another type is not read. Testing
  // only the start lets "text/html; charset=utf-8" through.
  BodyRule page_rule{options.limits.page_bytes,
                     [](const Response& r) { return content_type(r).rfind("text/html", 0) == 0; }};
  auto response = public_get(*url, session, page_rule);
  if (!response.ok()) return response.error();
  // This refers into response, which must stay alive until the end. After a redirect it differs
  // from the requested address, and the page's references are resolved against it.
  const Url& final_url = response->url;
  // The status is tested before the type, so a 404 with a JSON body is reported as a 404 and not
  // as a page of the wrong type.
  if (!is_success(response->status)) return fail(final_url.safe() + " returned " + status_text(response->status));
  if (auto guard = guard_public_http(final_url, options.policy); !guard.ok()) return guard.error();
  const std::string type = content_type(*response);
  // The body rule left such a body unread, so without this test an empty page would be parsed as
  // if it were the answer.
  if (type.rfind("text/html", 0) != 0) return fail(final_url.safe() + " is not an HTML page");

  // A page cut off at page_bytes is not an error; the fields come from the part that was read.
  const PageFields fields = parse_html(decode_page(response->body, type), final_url);
  LinkPreview preview;
  preview.url = final_url.text();
  preview.title = fields.title;
  preview.description = fields.description;
  preview.site_name = fields.site_name;
  // The picture's address is kept even if its download fails below. An unset image_mime then shows
  // that no picture bytes came with it.
  preview.image_url = fields.image_url;
  if (auto icon = fetch_favicon(final_url, fields.icon_href, session)) {
    preview.favicon = std::move(icon->bytes);
    preview.favicon_mime = std::move(icon->mime);
  }
  if (fields.image_url) {
    if (auto jpeg = fetch_hero_image(*fields.image_url, session)) {
      preview.image = std::move(*jpeg);
      preview.image_mime = "image/jpeg";
    }
  }
  return preview;
}

Result<Bytes> encode_reply(const LinkPreview& preview) {
  nlohmann::ordered_json json;
  json["url"] = preview.url;
  json["title"] = text_or_null(preview.title);
  json["description"] = text_or_null(preview.description);
  json["siteName"] = text_or_null(preview.site_name);
  json["imageUrl"] = text_or_null(preview.image_url);
  json["imageMime"] = text_or_null(preview.image_mime);
  json["faviconMime"] = text_or_null(preview.favicon_mime);
  std::string text;
  try {
    // With its default settings dump throws on text that is not valid UTF-8, and the catch turns
    // that into an ordinary error result.
    text = json.dump();
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string("Unable to encode link preview: ") + error.what());
  }
  Bytes reply;
  // The 12 is three length prefixes of four bytes. With 200 bytes of JSON, a 1000-byte picture and
  // no icon the reply is 1212 bytes, ending in the icon's zero length.
  reply.reserve(12 + text.size() + preview.image.size() + preview.favicon.size());
  append_part(reply, text.data(), text.size());
  append_part(reply, preview.image.data(), preview.image.size());
  append_part(reply, preview.favicon.data(), preview.favicon.size());
  return reply;
}

void register_commands(commands::CommandTable& table) { register_commands(table, Options{}); }

void register_commands(commands::CommandTable& table, Options options) {
  table.add("fetch_link_preview", commands::Mode::Async,
            [options = std::move(options)](commands::CommandContext& c) -> Result<commands::Reply> {
              auto url = commands::arg<std::string>(c, "url");
              if (!url.ok()) return url.error();
              auto reply = shell::on_blocking_pool(
                  [options, text = std::move(*url)]() -> Result<Bytes> {
                    auto preview = fetch(text, options);
                    if (!preview.ok()) return preview.error();
                    return encode_reply(*preview);
                  },
                  "Link preview task failed: ");
              if (!reply.ok()) return reply.error();
              return commands::Reply(std::move(reply.value()));
            });

  // Map pictures of addresses exist only where the system draws them; here the command keeps its
  // shape (arguments, cache folder, a task on the blocking pool) and answers nothing.
  table.add("snapshot_address", commands::Mode::Async, [](commands::CommandContext& c) -> Result<commands::Reply> {
    // Arguments are checked in this order and the first bad one decides the error; the values
    // themselves are dropped.
    if (auto address = commands::arg<std::string>(c, "address"); !address.ok()) return address.error();
    if (auto width = commands::arg<double>(c, "width"); !width.ok()) return width.error();
    if (auto height = commands::arg<double>(c, "height"); !height.ok()) return height.error();
    if (auto dark = commands::arg<bool>(c, "dark"); !dark.ok()) return dark.error();
    auto cache = shell::app_cache_dir();
    if (!cache.ok()) return fail("No cache directory: " + cache.message());
    auto done = shell::on_blocking_pool([]() -> Status { return ok_status(); }, "Map snapshot task failed: ");
    if (!done.ok()) return done.error();
    return commands::null_reply();
  });
}

}  // namespace vondo::link_preview
