// The application's own pages in the real shell, over the real command table and back end (a throw-away
// HOME), with the paste strip and the HUD as the attackers: a compromised page tries to read keyring
// items it has no use for, to stage or drag files the user owns, to have the opener run a program and
// to clean the drag cache's own folder. Each refusal is a clear error, and nothing is read, opened,
// dragged or deleted; the uses the pages have are still served.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../support/temp_home.hpp"
#include "app_pages.hpp"
#include "base64.hpp"
#include "shell/app_dirs.hpp"
#include "web_support.hpp"

namespace vondo::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::run_script;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class PageReachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stand-in opener first on the search path records what it was asked to open.
    opened_ = home_.path() / "opened";
    write(home_.path() / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_.string() + "'\n");
    fs::permissions(home_.path() / "bin/xdg-open", fs::perms(0755));
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", ((home_.path() / "bin").string() + ":" + saved_path_).c_str(), 1);

    pages_.open();
  }

  void TearDown() override {
    pages_.close();
    ::setenv("PATH", saved_path_.c_str(), 1);
  }

  /** A small picture, as a window hands one over to drag it out. */
  static std::string png_data_url() {
    auto* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    std::string url = "data:image/png;base64," + base64::encode({reinterpret_cast<std::uint8_t*>(buffer), size});
    g_free(buffer);
    return url;
  }

  /** What a page's call answered: {"ok": reply} or {"error": text}. */
  json call_from(const std::string& label, const std::string& command, const json& args) {
    auto result =
        run_script(pages_.view(label), "try { return {ok: await __VONDO_SHELL__.invoke(" + json(command).dump() + ", " +
                                           args.dump() + ")}; } catch (e) { return {error: String(e)}; }");
    return result.ok ? json::parse(result.value) : json{{"script", result.value}};
  }
  static json refused(const std::string& text) { return {{"error", text}}; }
  static json answered(const json& value) { return {{"ok", value}}; }

  /** A clip row written by the main window, as its library writes one. */
  std::string add_clip(const std::string& type, const std::string& content) {
    const std::string id = "clip-" + type + "-" + std::to_string(++clips_);
    const json args = {{"sql",
                        "INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, "
                        "fields_clock) VALUES ($1, $2, $3, $3, 'a clip', '{}', '2026-01-01T00:00:00.000Z', "
                        "'2026-01-01T00:00:00.000Z', $1, '{\"counter\":1,\"deviceId\":\"d\"}')"},
                       {"params", {id, type, content}}};
    EXPECT_TRUE(call_from("main", "database_execute", args).contains("ok"));
    return id;
  }

  std::string opened() {
    std::ifstream in(opened_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempHome home_;
  fs::path opened_;
  std::string saved_path_;
  testing::AppPages pages_;
  int clips_ = 0;
};

TEST_F(PageReachTest, TheStripReadsOnlyTheGroupKeysAndTheHudNone) {
  const json key = call_from("main", "secure_store_get", {{"key", "vondo.groupKey"}});
  ASSERT_TRUE(key.contains("ok") && key["ok"].is_string()) << key.dump();
  EXPECT_EQ(call_from("strip", "secure_store_get", {{"key", "vondo.groupKey"}}), key);
  for (const char* item : {"vondo.identity", "vondo.googleDrive.tokens"}) {
    EXPECT_EQ(call_from("strip", "secure_store_get", {{"key", item}}),
              refused(std::string("secret-store item not available to the strip window: ") + item));
  }
  // The HUD's permissions already leave the command out; the back end's own rule refuses it too (a unit
  // test holds that rule).
  EXPECT_EQ(call_from("toast", "secure_store_get", {{"key", "vondo.groupKey"}}),
            refused("Command secure_store_get not allowed by ACL"));
  EXPECT_TRUE(call_from("main", "secure_store_get", {{"key", "vondo.identity"}})["ok"].is_string());
}

TEST_F(PageReachTest, TheStripDragsOnlyClipFilesAndDragExports) {
  const fs::path secret = home_.path() / ".ssh/id_ed25519";
  write(secret, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  const fs::path report = home_.path() / "Documents/report.pdf";
  write(report, "%PDF");
  const std::string file_clip = add_clip("file", report.string() + "\n" + secret.string());
  const std::string text_clip = add_clip("text", secret.string());
  const std::string relative_clip = add_clip("file", "Documents/report.pdf");

  const json by_clip = call_from("strip", "prepare_drag_file", {{"clipId", file_clip}});
  ASSERT_TRUE(by_clip.contains("ok")) << by_clip.dump();
  EXPECT_EQ(by_clip["ok"]["path"], fs::canonical(report).string());

  const std::string only = "Only a clip's file or a drag export can be dragged out";
  const fs::path working = fs::current_path();
  fs::current_path(home_.path());  // a relative path would name the user's own files
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"path", secret.string()}}, only},
      {{{"path", "/etc/passwd"}}, only},
      {{{"path", report.string()}}, only},
      {{{"path", ".ssh/id_ed25519"}}, "The drag source must be an absolute path"},
      {{{"clipId", text_clip}}, "Only a file clip can be dragged out as its file"},
      {{{"clipId", relative_clip}}, "The drag source must be an absolute path"},
      {{{"clipId", "no-such-clip"}}, "The clip to drag is not in the library"},
      {json::object(), "prepare_drag_file takes a clipId, or the path of a drag export"},
      {{{"clipId", file_clip}, {"path", secret.string()}},
       "prepare_drag_file takes a clipId, or the path of a drag export"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(call_from("strip", "prepare_drag_file", c.args), refused(c.error));
  }
  fs::current_path(working);

  // A picture export is a file the back end wrote itself: it may be prepared again by its path.
  const json picture = call_from("strip", "prepare_drag_image", {{"dataUrl", png_data_url()}, {"fileName", "a.png"}});
  ASSERT_TRUE(picture.contains("ok")) << picture.dump();
  const json again = call_from("strip", "prepare_drag_file", {{"path", picture["ok"]["path"]}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["path"], picture["ok"]["path"]);
}

TEST_F(PageReachTest, NoDragStartsWithoutAButtonHeldInTheCallingWindow) {
  const fs::path report = home_.path() / "Documents/report.pdf";
  write(report, "%PDF");
  for (const char* label : {"strip", "main"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(call_from(label, "plugin:drag|start_drag", {{"item", {report.string()}}, {"icon", ""}, {"mode", "copy"}}),
              refused("A file is dragged out only while a mouse button is held down in the window"));
  }
  // Nothing holds the pointer: a grab would make the next release drop the file wherever it is.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  EXPECT_FALSE(gdk_display_device_is_grabbed(gdk_display_get_default(), gdk_seat_get_pointer(seat)));
}

TEST_F(PageReachTest, TheDragCacheFolderIsNoExportToClean) {
  const json picture = call_from("strip", "prepare_drag_image", {{"dataUrl", png_data_url()}, {"fileName", "a.png"}});
  ASSERT_TRUE(picture.contains("ok")) << picture.dump();
  const fs::path exported = picture["ok"]["path"].get<std::string>();
  const fs::path cache = exported.parent_path().parent_path();
  ASSERT_EQ(cache.filename(), "drag-exports");
  const std::string outside = "Refusing to clean a file outside the drag cache";
  for (const fs::path& folder : {cache, cache / ".", exported.parent_path(), cache.parent_path()}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(call_from("strip", "schedule_drag_export_cleanup", {{"path", folder.string()}}), refused(outside));
  }
  EXPECT_EQ(call_from("strip", "schedule_drag_export_cleanup", {{"path", exported.string()}}), answered(nullptr));
  EXPECT_TRUE(fs::exists(cache));
}

TEST_F(PageReachTest, ProgramsAndLaunchersOpenOnlyWhenTheMainWindowConfirms) {
  const fs::path dir = home_.path() / "Downloads";
  write(dir / "report.pdf", "%PDF-1.7");
  write(dir / "invoice.pdf.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/owned'\n");
  write(dir / "notes.sh", "echo hi\n");
  fs::permissions(dir / "notes.sh", fs::perms(0755));
  write(dir / "tool.AppImage",
        "\x7f"
        "ELF\x02\x01\x01\x00"
        "AI\x02");
  write(dir / "readme", "#!/bin/sh\necho hi\n");
  write(dir / "launcher", "[Desktop Entry]\nType=Application\n");
  std::ifstream elf("/bin/true", std::ios::binary);
  write(dir / "program.dat", std::string(std::istreambuf_iterator<char>(elf), {}));
  fs::permissions(dir / "program.dat", fs::perms(0644));
  fs::create_symlink(dir / "notes.sh", dir / "notes.txt");

  for (const char* name :
       {"invoice.pdf.desktop", "notes.sh", "tool.AppImage", "readme", "launcher", "program.dat", "notes.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    EXPECT_EQ(call_from("main", "quick_look_file", {{"path", path}}), answered("needsConfirmation"));
    EXPECT_EQ(call_from("main", "preview_file", {{"path", path}}), answered("needsConfirmation"));
    EXPECT_EQ(call_from("main", "quick_look_file", {{"path", path}, {"confirmed", false}}),
              answered("needsConfirmation"));
  }
  // Only the main window speaks for the user; the strip may not call the command at all.
  EXPECT_EQ(call_from("strip", "quick_look_file", {{"path", (dir / "notes.sh").string()}, {"confirmed", true}}),
            refused("Command quick_look_file not allowed by ACL"));
  EXPECT_EQ(call_from("main", "quick_look_file", {{"path", (dir / "notes.sh").string()}, {"confirmed", "yes"}}),
            refused("invalid args `confirmed` for command `quick_look_file`: invalid type: string \"yes\", expected a "
                    "boolean"));
  EXPECT_EQ(opened(), "");

  // A document opens at once, the folder of a program is shown at once, a confirmed program opens.
  EXPECT_EQ(call_from("main", "quick_look_file", {{"path", (dir / "report.pdf").string()}}), answered(true));
  EXPECT_EQ(call_from("main", "reveal_file", {{"path", (dir / "notes.sh").string()}}), answered(true));
  EXPECT_EQ(call_from("main", "quick_look_file", {{"path", (dir / "notes.txt").string()}, {"confirmed", true}}),
            answered(true));
  const std::string canonical_dir = fs::canonical(dir).string();
  const std::string expected = canonical_dir + "/report.pdf\n" + canonical_dir + "\n" + canonical_dir + "/notes.sh\n";
  EXPECT_TRUE(testing::pump_until([&] { return opened() == expected; }, std::chrono::seconds(10))) << opened();
}

}  // namespace
}  // namespace vondo::lib
