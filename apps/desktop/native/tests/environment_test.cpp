/*
 * Checks how environment variables are adjusted for the display backend, WebKit memory and
 * AppImage runs, and how a virtual machine is recognised. Each case puts its variables into a
 * MapEnvironment and its system files under a FakeRoot, calls one function with both, and compares
 * the variables or the answer. Absent and empty are different states throughout, because several
 * rules depend on presence alone.
 */
#include "environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vondo::environment {
namespace {

namespace fs = std::filesystem;

/** A fake file root: each test case writes the files it needs under a fresh directory. */
class FakeRoot {
 public:
  // The process id separates parallel test runs and the counter separates objects within one run.
  // Clearing the directory first removes what an earlier process with the same id may have left
  // behind.
  FakeRoot()
      : root_(fs::temp_directory_path() /
              ("vondo-env-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~FakeRoot() { fs::remove_all(root_); }
  // Takes an absolute path and drops its leading slash. Joining an absolute path onto root_ would
  // discard root_ and address the real system file. For example, "/sys/class/dmi/id/sys_vendor"
  // becomes root_ / "sys/class/dmi/id/sys_vendor". An empty path makes substr throw.
  void write(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path.substr(1)).parent_path());
    std::ofstream(root_ / path.substr(1), std::ios::binary) << text;
  }
  // Use the reader only while this object lives, since the destructor deletes the files.
  FileReader reader() const { return files_under(root_.string()); }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

using Vars = std::map<std::string, std::string>;
using Files = std::map<std::string, std::string>;

// One row of the display table. In both expected fields nullopt means absent, while "" means
// present but empty.
struct DisplayCase {
  const char* name;
  Vars env;
  Files files;
  std::optional<std::string> gdk_backend;      // expected afterwards (nullopt: absent)
  std::optional<std::string> compositing_off;  // WEBKIT_DISABLE_COMPOSITING_MODE afterwards
};

// Lies under the /usr/share that gnome_wayland() puts in XDG_DATA_DIRS; the two must agree or the
// file is not found.
const std::string kPortal = "/usr/share/xdg-desktop-portal/portals/gnome.portal";
// Has an interface line that does not mention GlobalShortcuts, which is the one portal state that
// leads to the x11 backend.
const std::string kNoShortcuts =
    "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\nInterfaces=org.freedesktop.impl.portal.Screenshot;"
    "\n";
const std::string kWithShortcuts = "[portal]\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n";
const std::string kQemu = "QEMU Standard PC (Q35 + ICH9, 2009)\n";

// The smallest set of variables for which the GNOME rule applies. Entries in extra replace or add
// variables but cannot remove one, so a case that needs a variable absent spells out its whole
// map.
Vars gnome_wayland(Vars extra = {}) {
  Vars vars = {{"XDG_SESSION_TYPE", "wayland"},
               {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
               {"DISPLAY", ":0"},
               {"XDG_DATA_DIRS", "/usr/share"}};
  for (auto& [k, v] : extra) vars[k] = v;
  return vars;
}

// Covers two rules. A GNOME Wayland session with a non-empty DISPLAY gets GDK_BACKEND=x11 when the
// portal file lists its interfaces without GlobalShortcuts; a missing file or interface line
// changes nothing. An x11 backend inside a virtual machine then gets compositing disabled. So the
// plain GNOME case ends with x11 alone, and the same case with a QEMU product name ends with x11
// and "1".
TEST(EnvironmentTest, DisplayBackendRules) {
  // In the search path "::/first::/usr/share:" the empty entries are skipped and the file under
  // /first is read. It has no interface line, so the result stays absent; going on to /usr/share
  // would have given x11.
  const std::vector<DisplayCase> cases = {
      {"gnome wayland without portal shortcuts", gnome_wayland(), {{kPortal, kNoShortcuts}}, "x11", std::nullopt},
      {"portal offers shortcuts", gnome_wayland(), {{kPortal, kWithShortcuts}}, std::nullopt, std::nullopt},
      {"no portal file counts as offered", gnome_wayland(), {}, std::nullopt, std::nullopt},
      {"substring match inside a longer name",
       gnome_wayland(),
       {{kPortal, "Interfaces=org.example.GlobalShortcutsV2;\n"}},
       std::nullopt,
       std::nullopt},
      {"line with a leading blank is not the interface line",
       gnome_wayland(),
       {{kPortal, " Interfaces=org.freedesktop.impl.portal.Screenshot;\n"}},
       std::nullopt,
       std::nullopt},
      {"crlf line ends", gnome_wayland(), {{kPortal, "[portal]\r\nInterfaces=Screenshot;\r\n"}}, "x11", std::nullopt},
      {"first readable dir decides even without an interface line",
       gnome_wayland({{"XDG_DATA_DIRS", "::/first::/usr/share:"}}),
       {{"/first/xdg-desktop-portal/portals/gnome.portal", "[portal]\n"}, {kPortal, kNoShortcuts}},
       std::nullopt,
       std::nullopt},
      {"empty XDG_DATA_DIRS searches the defaults",
       gnome_wayland({{"XDG_DATA_DIRS", ""}}),
       {{kPortal, kNoShortcuts}},
       "x11",
       std::nullopt},
      {"gnome in capitals as second entry",
       gnome_wayland({{"XDG_CURRENT_DESKTOP", "Unity:GNOME"}}),
       {{kPortal, kNoShortcuts}},
       "x11",
       std::nullopt},
      {"an entry that only begins with gnome",
       gnome_wayland({{"XDG_CURRENT_DESKTOP", "GNOME-Classic"}}),
       {{kPortal, kNoShortcuts}},
       std::nullopt,
       std::nullopt},
      {"empty DISPLAY: nothing",
       gnome_wayland({{"DISPLAY", ""}}),
       {{kPortal, kNoShortcuts}},
       std::nullopt,
       std::nullopt},
      {"inside flatpak: never written",
       gnome_wayland({{"FLATPAK_ID", "com.vondo.desktop"}}),
       {{kPortal, kNoShortcuts}},
       std::nullopt,
       std::nullopt},
      {"wayland display alone counts as wayland",
       {{"WAYLAND_DISPLAY", "wayland-0"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"DISPLAY", ":0"},
        {"XDG_DATA_DIRS", "/usr/share"}},
       {{kPortal, kNoShortcuts}},
       "x11",
       std::nullopt},
      {"empty GDK_BACKEND is overwritten",
       gnome_wayland({{"GDK_BACKEND", ""}}),
       {{kPortal, kNoShortcuts}},
       "x11",
       std::nullopt},
      {"gnome rule in a vm also disables compositing",
       gnome_wayland(),
       {{kPortal, kNoShortcuts}, {"/sys/class/dmi/id/product_name", kQemu}},
       "x11",
       "1"},
      {"x11 session in a vm",
       {{"XDG_SESSION_TYPE", "x11"}},
       {{"/sys/class/dmi/id/sys_vendor", "VMware, Inc.\n"}},
       std::nullopt,
       "1"},
      {"x11 session, no vm", {{"XDG_SESSION_TYPE", "x11"}}, {}, std::nullopt, std::nullopt},
      {"GDK_BACKEND X11 in capitals in a vm",
       {{"GDK_BACKEND", "X11"}},
       {{"/proc/sys/kernel/osrelease", "5.15.90.1-microsoft-standard-WSL2\n"}},
       "X11",
       "1"},
      {"GDK_BACKEND wayland stops",
       {{"GDK_BACKEND", "wayland"}, {"XDG_SESSION_TYPE", "x11"}},
       {{"/sys/class/dmi/id/product_name", kQemu}},
       "wayland",
       std::nullopt},
      {"DISPLAY without WAYLAND_DISPLAY is x11",
       {{"DISPLAY", ":1"}},
       {{"/sys/class/dmi/id/product_name", "KVM\n"}},
       std::nullopt,
       "1"},
      {"DISPLAY with WAYLAND_DISPLAY is not",
       {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "w"}},
       {{"/sys/class/dmi/id/product_name", "KVM\n"}},
       std::nullopt,
       std::nullopt},
      {"compositing already present stays",
       {{"XDG_SESSION_TYPE", "x11"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", ""}},
       {{"/sys/class/dmi/id/product_name", kQemu}},
       std::nullopt,
       ""},
      {"no display at all", {}, {{"/sys/class/dmi/id/product_name", kQemu}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so a DMI or portal file from one row cannot decide the next.
    FakeRoot root;
    for (const auto& [path, text] : c.files) root.write(path, text);
    MapEnvironment env(c.env);
    configure_linux_display_backend(env, root.reader());
    EXPECT_EQ(env.get("GDK_BACKEND"), c.gdk_backend);
    EXPECT_EQ(env.get("WEBKIT_DISABLE_COMPOSITING_MODE"), c.compositing_off);
  }
}

// The bytes 0xff and 0xfe never occur in UTF-8. The rest of the setup would select x11, so the
// result depends only on how the existing value is treated: a readable "wayland" would have been
// kept.
TEST(EnvironmentTest, NonUtf8ValuesCountAsAbsent) {
  FakeRoot root;
  root.write(kPortal, kNoShortcuts);
  MapEnvironment env(gnome_wayland({{"GDK_BACKEND", "\xff\xfe"}}));
  configure_linux_display_backend(env, root.reader());
  EXPECT_EQ(env.get("GDK_BACKEND"), "x11");  // a value that is not text is overwritten like an empty one
}

// The first environment is empty and receives all three values. The second holds a different value
// for each, so any overwrite would show.
TEST(EnvironmentTest, WebKitMemorySettingsHoldUnlessTheUserChose) {
  MapEnvironment unset;
  configure_webkit_memory(unset);
  EXPECT_EQ(unset.get("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), "1");
  EXPECT_EQ(unset.get("JSC_useGenerationalGC"), "0");
  EXPECT_EQ(unset.get("JSC_numberOfGCMarkers"), "2");
  MapEnvironment chosen(Vars{
      {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "0"}, {"JSC_useGenerationalGC", "1"}, {"JSC_numberOfGCMarkers", "8"}});
  configure_webkit_memory(chosen);
  EXPECT_EQ(chosen.get("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), "0");
  EXPECT_EQ(chosen.get("JSC_useGenerationalGC"), "1");
  EXPECT_EQ(chosen.get("JSC_numberOfGCMarkers"), "8");
}

// The rules apply whenever APPIMAGE is present, even if empty. Variables already there are kept,
// including empty ones. The first row sets vm as well, to show that without APPIMAGE the renderer
// setting is left alone.
TEST(EnvironmentTest, AppImageRules) {
  struct Case {
    const char* name;
    Vars env;
    bool vm;
    // A plain string map cannot express absence, hence the marker. Variables not listed here are
    // not checked, so each row names only what it is about.
    Vars expected;  // variables that must hold these values afterwards ("<absent>" for absent)
  };
  const std::vector<Case> cases = {
      {"not an appimage", {}, true, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "<absent>"}}},
      {"empty APPIMAGE counts",
       {{"APPIMAGE", ""}},
       false,
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "<absent>"}}},
      {"present empty value stays",
       {{"APPIMAGE", "/a"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", ""}},
       false,
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}}},
      {"vm disables compositing", {{"APPIMAGE", "/a"}}, true, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}},
      {"gio modules copied byte for byte",
       {{"APPIMAGE", "/a"}, {"GIO_EXTRA_MODULES", "/tmp/.mount/gio:x"}},
       false,
       {{"GIO_MODULE_DIR", "/tmp/.mount/gio:x"}}},
      {"empty gio modules copied", {{"APPIMAGE", "/a"}, {"GIO_EXTRA_MODULES", ""}}, false, {{"GIO_MODULE_DIR", ""}}},
      {"existing GIO_MODULE_DIR kept",
       {{"APPIMAGE", "/a"}, {"GIO_EXTRA_MODULES", "/n"}, {"GIO_MODULE_DIR", "/old"}},
       false,
       {{"GIO_MODULE_DIR", "/old"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRoot root;
    // Uses the /sys/devices/virtual tree, so these rows also cover the second place where the DMI
    // files are looked up.
    if (c.vm) root.write("/sys/devices/virtual/dmi/id/product_name", "VirtualBox\n");
    MapEnvironment env(c.env);
    configure_linux_appimage_runtime(env, root.reader());
    for (const auto& [name, value] : c.expected) {
      if (value == "<absent>") {
        // Tests presence instead of the value, because an empty variable would not satisfy
        // "<absent>".
        EXPECT_FALSE(env.present(name)) << name;
      } else {
        EXPECT_EQ(env.get(name), value) << name;
      }
    }
  }
}

// Any one sign is enough: a WSL variable, a DMI name or vendor, or the kernel release. The WSL
// variables count by presence, so an empty WSL_INTEROP is a match. Letter case does not matter for
// the release: "Microsoft-standard" here and "microsoft-standard" in the display table both count.
TEST(EnvironmentTest, VirtualMachineProbe) {
  struct Case {
    const char* name;
    Vars env;
    Files files;
    bool expected;
  };
  // The last row contains "qemu" but ends in a byte that is not UTF-8. The file is skipped as a
  // whole instead of being searched up to that byte, so the answer is false.
  const std::vector<Case> cases = {
      {"bare metal", {}, {{"/sys/class/dmi/id/product_name", "ThinkPad X1\n"}}, false},
      {"wsl interop present but empty", {{"WSL_INTEROP", ""}}, {}, true},
      {"wsl distro", {{"WSL_DISTRO_NAME", "Debian"}}, {}, true},
      {"parallels vendor in the virtual tree",
       {},
       {{"/sys/devices/virtual/dmi/id/sys_vendor", "Parallels Software\n"}},
       true},
      {"microsoft corporation vendor", {}, {{"/sys/class/dmi/id/sys_vendor", "Microsoft Corporation\n"}}, true},
      {"kernel release only", {}, {{"/proc/sys/kernel/osrelease", "5.10.16.3-Microsoft-standard\n"}}, true},
      {"non-utf8 dmi file skipped", {}, {{"/sys/class/dmi/id/product_name", "qemu\xff"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRoot root;
    for (const auto& [path, text] : c.files) root.write(path, text);
    MapEnvironment env(c.env);
    EXPECT_EQ(linux_is_virtual_machine(env, root.reader()), c.expected);
  }
}

}  // namespace
}  // namespace vondo::environment
