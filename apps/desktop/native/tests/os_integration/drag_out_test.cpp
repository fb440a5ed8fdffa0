// The drag-out cache: safe names, the strict checks on a window's picture, and what is left on disk.
#include "os_integration/drag_out.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "../support/picture_files.hpp"
#include "base64.hpp"
#include "helpers_fixture.hpp"

namespace vondo::os_integration {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Exercises the drag-out functions against a scratch cache, so the results are judged by real
// files, modes and links on disk. A picture goes from data URL through prepare_drag_image_blocking
// into a folder of its own under drag-exports; drag_export_to_clean then vets the path, and the
// value it accepts is what delete_drag_export_later takes. A dragged file stays where it is, and
// only the shared icon is written to the cache for it. The fixture makes a new scratch folder for
// each test, so no export carries over.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no set order; sorting lets a listing be compared with a
  // literal vector.
  std::sort(names.begin(), names.end());
  return names;
}

// Builds a genuine PNG, because the code under test refuses a payload that does not decode as a
// picture.
std::string png_data_url(int width, int height) {
  auto pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  // A new pixbuf's memory is not cleared, so the fill is what makes the pixels defined.
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  std::string url = "data:image/png;base64," + base64::encode({reinterpret_cast<std::uint8_t*>(buffer), size});
  // The caller owns the buffer that gdk-pixbuf allocated; it can go only now that the encoded text
  // has been built from it.
  g_free(buffer);
  return url;
}

// The limit is 96 UTF-16 units for the whole name. With ".png" kept, 96 - 4 leaves 92 for the
// stem; an extension that is not kept is cut along with the rest at 96. A surrogate pair is never
// split: 90 + 2 fits in 92, while 91 + 2 does not and the pair is dropped whole. Trimming follows
// the cut: 90 letters and two spaces fill the 92, then the spaces go. Device names count in either
// case and with a space before the dot, but COM10 is not one of them.
TEST(DragNameTest, NamesAreSafeOnEveryDesktop) {
  const std::string a100(100, 'a');
  const std::string smile = "\xF0\x9F\x98\x80";  // outside the BMP: two UTF-16 units
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"report: Q1/Q2?.png", "report- Q1-Q2-.png"},
      {"a\"b*c<d>e\\f|g.png", "a-b-c-d-e-f-g.png"},
      {"\tnote\n.txt", "-note-.txt"},  // control characters at the ends become hyphens and stay
      {" . . ", "Vondo image.png"},
      {"con.png", "Vondo image.png"},
      {"Con .txt", "Vondo image.png"},
      {"LPT1.jpeg", "Vondo image.png"},
      {"com9", "Vondo image.png"},
      {"COM10.png", "COM10.png"},
      {"console.png", "console.png"},
      {"..hidden..", "hidden"},
      {a100 + ".png", std::string(92, 'a') + ".png"},
      {a100 + ".extension", std::string(96, 'a')},  // a 9-character extension is not kept
      {std::string(90, 'a') + smile + "b.png", std::string(90, 'a') + smile + ".png"},  // 92 units of stem
      {std::string(91, 'a') + smile + "b.png", std::string(91, 'a') + ".png"},          // the pair would make 93
      {std::string(95, 'a') + smile, std::string(95, 'a')},
      {std::string(90, 'a') + "   ...x" + std::string(10, 'b') + ".gif", std::string(90, 'a') + ".gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safe_drag_file_name(c.in), c.out);
  }
}

struct DragCacheTest : ::testing::Test {
  // Must stay the first member: app_cache is initialised from it, and members are built in the
  // order they are declared.
  ScratchDir scratch;
  // Holds a path or an error, which is how a test can pass fail(...) in its place. The folder does
  // not exist yet; preparing a drag has to create it.
  CacheRoot app_cache = scratch / "cache";
  fs::path drag_cache() const { return scratch / "cache/drag-exports"; }
};

TEST_F(DragCacheTest, PictureIsWrittenUnchangedIntoAPrivateExport) {
  const std::string url = png_data_url(40, 30);
  auto prepared = prepare_drag_image_blocking(app_cache, url, "chart: Q3?.png");
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  // An exported picture serves as its own drag icon, so both keys name one file.
  EXPECT_EQ((*prepared)["path"], (*prepared)["icon"]);
  const fs::path file = (*prepared)["path"].get<std::string>();
  EXPECT_EQ(file.filename(), "chart- Q3-.png");
  // The layout is drag-exports, then a folder per export, then the file; two steps up from the
  // file must reach the cache.
  EXPECT_EQ(file.parent_path().parent_path(), drag_cache());
  EXPECT_EQ(testing::mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(testing::mode_of(drag_cache()), 0700u);
  // The payload starts after the first comma. Comparing bytes means a picture that was decoded and
  // encoded again would fail, even if it looked the same.
  auto expected = base64::decode(url.substr(url.find(',') + 1));
  EXPECT_EQ(testing::read_file(file), std::string(expected->begin(), expected->end()));
}

TEST_F(DragCacheTest, BadPicturesAreRefusedAndCreateNothing) {
  const std::string not_a_picture = base64::encode(testing::bytes_of("just some text, no picture"));
  // Each error is matched as a prefix, since the base64 case with a space leaves the decoder's own
  // wording open. The last payload alone is one character past kMaxDragImageText.
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"data:image/png;base64", "Expected a data URL image"},
      {"data:text/plain;base64,aGk=", "Only base64 image data can be dragged as an image"},
      {"data:image/png,abc", "Only base64 image data can be dragged as an image"},
      {"data:image/;base6,aGk=", "Only base64 image data can be dragged as an image"},
      {"data:image/png;base64,aGk", "Unable to decode drag image: Invalid input length 3"},
      {"data:image/png;base64,aG k=", "Unable to decode drag image: "},
      {"data:image/png;base64," + not_a_picture, "Unable to decode drag image: not a picture"},
      {"data:image/png;base64," + std::string(kMaxDragImageText + 1, 'A'),
       "Image is too large to prepare for dragging"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto prepared = prepare_drag_image_blocking(app_cache, c.url, "x.png");
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.message().substr(0, c.error.size()), c.error);
  }
  // The folder is still absent after every refusal, so the checks come before any directory is
  // made.
  EXPECT_FALSE(fs::exists(drag_cache()));
  // The picture is valid here, so the error can come only from the failed cache root, whose
  // message is carried along.
  EXPECT_EQ(prepare_drag_image_blocking(fail("unknown path"), png_data_url(2, 2), "x.png").message(),
            "No cache directory: unknown path");
}

TEST_F(DragCacheTest, FilesAreDraggedInPlaceWithTheBuiltInIcon) {
  const fs::path file = scratch.write("files/notes.txt", "hi");
  // The drag starts from a link, so the path in the answer shows whether it was resolved to the
  // real file.
  fs::create_symlink(file, scratch / "files/link.txt");
  auto prepared = prepare_drag_file_blocking(app_cache, (scratch / "files/link.txt").string());
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  EXPECT_EQ((*prepared)["path"], fs::canonical(file).string());
  const fs::path icon = (*prepared)["icon"].get<std::string>();
  EXPECT_EQ(icon, drag_cache() / "vondo-drag.png");
  int width = 0;
  int height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(icon.c_str(), &width, &height);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(width, 128);
  EXPECT_EQ(height, 128);
  // The size above comes from the file's header; loading it proves that the whole picture decodes.
  auto decoded = gdk_pixbuf_new_from_file(icon.c_str(), nullptr);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(decoded));
  g_object_unref(decoded);
  EXPECT_EQ(listing(drag_cache()), std::vector<std::string>{"vondo-drag.png"});  // nothing copied

  EXPECT_EQ(prepare_drag_file_blocking(app_cache, (scratch / "files").string()).message(),
            "The drag source is not a file");
  EXPECT_EQ(prepare_drag_file_blocking(app_cache, (scratch / "gone.txt").string()).message(),
            "The source file is unavailable: No such file or directory");
}

TEST_F(DragCacheTest, OnlyExportsInsideTheCacheAreCleanedUp) {
  auto image = prepare_drag_image_blocking(app_cache, png_data_url(4, 4), "a.png");
  // Preparing a file is what puts the icon into the cache, beside the export folder made for the
  // picture.
  auto file = prepare_drag_file_blocking(app_cache, scratch.write("outside.png", "x").string());
  ASSERT_TRUE(image.ok() && file.ok());
  const std::string exported = (*image)["path"];
  const std::string refused = "Refusing to clean a file outside the drag cache";
  // The icon lies directly in drag-exports and not in an export folder, so it is refused although
  // it is inside the cache.
  EXPECT_EQ(drag_export_to_clean(app_cache, (*file)["icon"]).message(), refused);
  EXPECT_EQ(drag_export_to_clean(app_cache, (scratch / "outside.png").string()).message(), refused);
  // A look-alike sibling folder is outside too.
  EXPECT_EQ(drag_export_to_clean(app_cache, scratch.write("cache/drag-exports-x/1/a.png", "x").string()).message(),
            refused);
  // The text begins with a real export folder, but three steps up lead through drag-exports and
  // cache to the scratch folder, where outside.png exists. A comparison of unresolved text would
  // let it pass.
  EXPECT_EQ(
      drag_export_to_clean(app_cache, fs::path(exported).parent_path().string() + "/../../../outside.png").message(),
      refused);
  // The path is resolved before its place is judged, so a missing file gives its own error and not
  // the refusal.
  EXPECT_EQ(drag_export_to_clean(app_cache, (drag_cache() / "gone/a.png").string()).message(),
            "Unable to resolve drag export: No such file or directory");
  // The cache itself and an export folder are no files to clean: the delayed delete would take the
  // folder that holds them (the application cache) once it is empty.
  for (const auto& folder : {drag_cache(), drag_cache() / ".", fs::path(exported).parent_path()}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(drag_export_to_clean(app_cache, folder.string()).message(), refused);
  }

  auto accepted = drag_export_to_clean(app_cache, exported);
  ASSERT_TRUE(accepted.ok()) << accepted.message();
  shell::TaskRunner cleanups("drag export cleanup");
  ASSERT_TRUE(delete_drag_export_later(cleanups, *accepted, std::chrono::milliseconds(0)).ok());
  // Even with no delay the deletion runs on another thread, so this polls for up to 500 x 10 ms,
  // five seconds.
  for (int i = 0; i < 500 && fs::exists(fs::path(exported).parent_path()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The export's folder goes together with its file, while the shared icon stays.
  EXPECT_FALSE(fs::exists(fs::path(exported).parent_path()));
  EXPECT_EQ(listing(drag_cache()), std::vector<std::string>{"vondo-drag.png"});
}

TEST_F(DragCacheTest, AQuitDeletesTheExportsStillWaitingAndJoinsTheirThreads) {
  // Two exports wait out an hour each when their owner goes: its destruction wakes both, deletes their
  // files at once and returns only once both threads have ended. Once stopped, a cleanup is refused and
  // its file goes at once.
  std::vector<fs::path> folders;
  const auto began = std::chrono::steady_clock::now();
  {
    shell::TaskRunner cleanups("drag export cleanup");
    for (const char* name : {"a.png", "b.png"}) {
      auto image = prepare_drag_image_blocking(app_cache, png_data_url(2, 2), name);
      ASSERT_TRUE(image.ok()) << image.message();
      const std::string exported = (*image)["path"];
      folders.push_back(fs::path(exported).parent_path());
      auto accepted = drag_export_to_clean(app_cache, exported);
      ASSERT_TRUE(accepted.ok()) << accepted.message();
      ASSERT_TRUE(delete_drag_export_later(cleanups, *accepted, std::chrono::hours(1)).ok());
    }
    // Both exports must still be there before the owner goes, or the check after the scope would
    // prove nothing about its destruction.
    EXPECT_TRUE(fs::exists(folders[0]) && fs::exists(folders[1]));
    EXPECT_EQ(cleanups.live_tasks(), 2u);
  }
  // Thirty seconds is far below the one hour delay, so passing means that the waits were cut
  // short.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  for (const auto& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;

  shell::TaskRunner stopped("drag export cleanup");
  stopped.stop();
  auto image = prepare_drag_image_blocking(app_cache, png_data_url(2, 2), "c.png");
  ASSERT_TRUE(image.ok());
  const std::string exported = (*image)["path"];
  auto accepted = drag_export_to_clean(app_cache, exported);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(delete_drag_export_later(stopped, *accepted, std::chrono::hours(1)).message(),
            "drag export cleanup is stopping");
  // No polling here: a refused cleanup deletes the file before the call returns.
  EXPECT_FALSE(fs::exists(exported));
}

TEST_F(DragCacheTest, TheStartUpSweepKeepsOnlyTheIcon) {
  ASSERT_TRUE(prepare_drag_file_blocking(app_cache, scratch.write("f.txt", "x").string()).ok());
  ASSERT_TRUE(prepare_drag_image_blocking(app_cache, png_data_url(3, 3), "one.png").ok());
  ASSERT_TRUE(prepare_drag_image_blocking(app_cache, png_data_url(3, 3), "two.png").ok());
  fs::create_directories(scratch / "elsewhere");
  // A link to a folder outside the cache: a sweep that followed it would delete what lies
  // elsewhere.
  fs::create_directory_symlink(scratch / "elsewhere", drag_cache() / "link");
  // The four are the icon, two export folders and the link.
  EXPECT_EQ(listing(drag_cache()).size(), 4u);
  sweep_drag_exports(app_cache);
  // The link survives along with the icon; only the real export folders are removed.
  EXPECT_EQ(listing(drag_cache()), (std::vector<std::string>{"link", "vondo-drag.png"}));
  EXPECT_TRUE(fs::exists(scratch / "elsewhere"));
}

}  // namespace
}  // namespace vondo::os_integration
