// Application icons and the installed-application list over a small tree of entries and icons.
#include "os_integration/desktop_entries.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "base64.hpp"
#include "helpers_fixture.hpp"

namespace vondo::os_integration {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Builds a small tree of desktop entries and icon files, then checks three answers drawn from it:
// the icon for a source application, that icon as a data URL through an on-disk cache, and the
// sorted list of installed applications. The fixture's SetUp writes the tree, and its tests pass
// the same roots to the lookups. The helpers make PNG, XPM and entry contents and measure what
// comes back. The last two tests need no such tree and cover how a program name is drawn from Exec
// lines.
std::string png(int width, int height) {
  auto pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0xcc3300ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// For a side of 48 the header "48 48 1 1" means width, height, one colour and one character per
// pixel; the blank is that colour's character, so a row is a string of 48 spaces.
std::string xpm(int side) {
  std::string out = "/* XPM */\nstatic char * icon_xpm[] = {\n\"" + std::to_string(side) + " " + std::to_string(side) +
                    " 1 1\",\n\"  c #2266AA\",\n";
  for (int row = 0; row < side; ++row) out += "\"" + std::string(static_cast<std::size_t>(side), ' ') + "\",\n";
  return out + "};\n";
}

/** Width and height of PNG bytes, or {0, 0} when they are no PNG. */
std::pair<int, int> png_size(const std::string& bytes) {
  if (bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n") return {0, 0};
  auto loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  // The pixbuf belongs to the loader, so its size is read before the loader is released.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  std::pair<int, int> size =
      pixbuf ? std::pair(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)) : std::pair(0, 0);
  g_object_unref(loader);
  return size;
}

// A missing URL, another prefix and undecodable Base64 all give an empty string, which cannot
// equal an icon's bytes.
std::string bytes_of_data_url(const std::optional<std::string>& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url || url->rfind(prefix, 0) != 0) return "";
  auto bytes = base64::decode(url->substr(prefix.size()));
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : "";
}

// An empty argument leaves its key out. The CRLF endings and the Name[de] line must not show in
// the results: the expected names hold no carriage return and no "Lokal".
std::string entry(const std::string& name, const std::string& exec, const std::string& icon) {
  std::string out = "[Desktop Entry]\r\nType=Application\r\n";
  if (!name.empty()) out += "Name=" + name + "\r\nName[de]=Lokal\r\n";
  if (!exec.empty()) out += "Exec=" + exec + "\r\n";
  if (!icon.empty()) out += "Icon=" + icon + "\r\n";
  return out;
}

struct DesktopEntriesTest : ::testing::Test {
  void SetUp() override {
    roots.application_dirs = {scratch / "system/applications", scratch / "user/applications"};
    roots.icon_dirs = {scratch / "user/icons/hicolor", scratch / "system/icons/hicolor", scratch / "pixmaps"};
    auto app = [&](const std::string& where, const std::string& file, const std::string& contents) {
      scratch.write(where + "/applications/" + file, contents);
    };
    app("system", "quill.desktop", entry("Quill Notes", "/usr/bin/quillnotes %U", "quill"));
    app("system", "wide.desktop", entry("Wide", "wide", "wide-icon"));
    app("system", "xpm-app.desktop", entry("Pixmap App", "env FOO=1 pixapp", "pixapp"));
    app("system", "vector.desktop", entry("Vector", "vector", "vector-only"));
    app("system", "code-editor.desktop", entry("Something Else", "\"/opt/My Editor/bin/edit\" %F", "editor"));
    app("system", "no-icon.desktop", entry("Bare", "bare", ""));
    app("system", "only-codes.desktop", entry("Codes", "%U %f", "x"));
    app("system", "no-exec.desktop", entry("No Exec", "", "x"));
    app("system", "blank.desktop", entry("  ", "blank", "x"));
    // A lone 0xE9 is Latin-1 and not valid UTF-8; the listing test expects this entry to be left
    // out.
    app("system", "latin1.desktop", "Name=Caf\xE9\nExec=cafe\n");
    app("system", "notes.txt", entry("Not An Entry", "notes", "x"));
    app("user", "quill.desktop", entry("Quill Notes", "quillnotes", "quill"));  // installed twice
    app("system", "Upper.desktop", entry("Twin", "Twin", "x"));
    app("user", "lower.desktop", entry("Twin", "twin", "x"));

    small = png(48, 48);
    scratch.write("system/icons/hicolor/48x48/apps/quill.png", small);
    scratch.write("system/icons/hicolor/256x256/apps/wide-icon.png", png(256, 128));
    scratch.write("pixmaps/pixapp.xpm", xpm(48));
    scratch.write("system/icons/hicolor/scalable/apps/vector-only.svg",
                  "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48'/>");
    tiny = png(16, 16);
    scratch.write("user/icons/hicolor/16x16/apps/editor.png", tiny);
    absolute = png(24, 24);
    // This icon lies outside icon_dirs and is reached through an absolute Icon= path, so the file
    // is written before the entry that names it.
    const fs::path absolute_file = scratch.write("elsewhere/bare.png", absolute);
    scratch.write("user/applications/bare-later.desktop", entry("Bare", "bare", absolute_file.string()));
  }

  ScratchDir scratch;
  DesktopRoots roots;
  std::string small;
  std::string tiny;
  std::string absolute;
};

TEST_F(DesktopEntriesTest, IconsAreFoundByNameProgramOrStemAndKeptSmall) {
  struct Case {
    std::string source_app;
    std::pair<int, int> size;
    const std::string* same_bytes;  // the file's own bytes, when it comes back unchanged
  } cases[] = {
      {"Quillnotes", {48, 48}, &small},   // a capitalised class finds the lower-case program
      {"quill notes", {48, 48}, &small},  // the name, ASCII case ignored
      {"Wide", {64, 32}, nullptr},        // 256 × 128 comes back scaled
      {"Pixmap App", {48, 48}, nullptr},  // an XPM comes back as PNG
      {"code-editor", {16, 16}, &tiny},   // the stem, whatever Name= says
      {"Edit", {0, 0}, nullptr},          // the quoted path was cut at its space: the program is "My"
      {"My", {16, 16}, &tiny},
      {"Bare", {24, 24}, &absolute},  // the first match has no icon; a later one supplies it
      {"Vector", {0, 0}, nullptr},    // only an SVG: not found
      {"nobody", {0, 0}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source_app);
    // The longer side is limited to 64: 256 × 128 shrinks by a factor of 4 to 64 × 32, while 48 ×
    // 48 and 16 × 16 are not enlarged.
    auto icon = app_icon_png(roots, c.source_app, 64);
    EXPECT_EQ(icon ? png_size(*icon) : std::pair(0, 0), c.size);
    if (c.same_bytes) {
      EXPECT_EQ(icon, *c.same_bytes);
    }
  }
}

// The steps build on one another: the first calls fill the cache, the file count checks it, and
// the icon added later must not change an answer already stored.
TEST_F(DesktopEntriesTest, AnswersAreCachedOnDiskIncludingMisses) {
  const fs::path data = scratch / "data";
  const fs::path cache = data / "app-icons";
  EXPECT_EQ(bytes_of_data_url(app_icon(roots, data, "  QUILLNOTES ")), small);
  EXPECT_EQ(bytes_of_data_url(app_icon(roots, data, "quillnotes")), small);
  EXPECT_EQ(app_icon(roots, data, "Vector"), std::nullopt);
  // Trimming and ignoring case give both quillnotes calls one file; the miss for Vector makes the
  // second.
  ASSERT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 2);
  // The key for "vector" finds the file stored for "Vector", and zero length marks it as a miss.
  const auto miss = cache / (*app_icon_cache_key("vector") + ".png");
  EXPECT_EQ(fs::file_size(miss), 0u);
  // A cached miss answers at once, even after an icon appeared.
  scratch.write("system/icons/hicolor/48x48/apps/vector-only.png", png(48, 48));
  EXPECT_EQ(app_icon(roots, data, "vector"), std::nullopt);
  // Without a data directory every call looks again and nothing is written.
  EXPECT_NE(app_icon(roots, fail("unknown path"), "vector"), std::nullopt);
  EXPECT_EQ(app_icon(roots, data, " \t"), std::nullopt);
  // A no-break space is trimmed like ordinary white space, which leaves no name to make a key
  // from.
  EXPECT_EQ(app_icon_cache_key("\u00A0 "), std::nullopt);
  EXPECT_EQ(app_icon_cache_key("Quill"), app_icon_cache_key(" quill\n"));
  EXPECT_EQ(app_icon_cache_key("abc"), "ba7816bf8f01cfea414140de5dae2223");  // SHA-256 of "abc", 16 bytes
}

TEST_F(DesktopEntriesTest, InstalledAppsAreSortedAndListedOnce) {
  const std::vector<InstalledApp> expected = {
      {"Quill Notes", "quillnotes"},  // system and user copy: once
      {"Something Else", "My"},
      {"Twin", "Twin"},  // identifiers that differ in case: the one sorting first
      {"Wide", "wide"},
  };
  auto listed = installed_apps(roots);
  std::vector<InstalledApp> without_rest;
  for (const auto& app : listed) {
    if (app.name == "Quill Notes" || app.name == "Something Else" || app.name == "Twin" || app.name == "Wide") {
      without_rest.push_back(app);
    }
  }
  EXPECT_EQ(without_rest, expected);
  std::vector<std::string> names;
  for (const auto& app : listed) names.push_back(app.name);
  // Absent from the list are the entry without Exec, the one with field codes alone, the blank
  // name, the Latin-1 bytes and notes.txt. The two Bare entries share a program and appear once.
  EXPECT_EQ(names, (std::vector<std::string>{"Bare", "Pixmap App", "Quill Notes", "Something Else", "Twin", "Vector",
                                             "Wide"}));
  EXPECT_EQ(listed[1].identifier, "env");  // the first piece that is no field code
}

// The chosen piece loses its quotes and its folders: "/usr/bin/" gives "bin" since the trailing
// slash is ignored, while ".." and "/" leave no file name and give nothing. The ideographic space
// U+3000 separates pieces as a blank does.
TEST(ExecProgramTest, TheProgramIsTheFirstPieceThatIsNoFieldCode) {
  struct Case {
    std::string exec;
    std::optional<std::string> program;
  } cases[] = {
      {"/usr/bin/quill %U", "quill"},
      {"%f   quill", "quill"},
      {"%U %f", std::nullopt},
      {"\"/opt/My App/bin/app\" %u", "My"},
      {"\"\"quoted\"\"", "quoted"},
      {"/usr/bin/", "bin"},
      {"..", std::nullopt},
      {"/", std::nullopt},
      {"\u3000wide\u3000space", "wide"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(exec_program(c.exec), c.program);
  }
}

// The first Exec line holds a field code alone, so the next one supplies the program; for Name the
// first value stays. An empty Icon= reads as an empty string.
TEST(ExecProgramTest, ALaterExecLineMayYieldTheProgram) {
  ScratchDir scratch;
  auto file = scratch.write("a.desktop", "Exec=%U\nExec=second --flag\nName=A\nName=B\nIcon=\n");
  auto read = read_desktop_entry(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->program, "second");
  EXPECT_EQ(read->name, "A");
  EXPECT_EQ(read->icon, "");
  EXPECT_EQ(read->stem, "a");
}

}  // namespace
}  // namespace vondo::os_integration
