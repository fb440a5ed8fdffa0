// Whether the theme holds the application's icon, which decides that the windows take it by name.
#include "os_integration/app_icon.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "environment.hpp"

namespace vondo::os_integration {
namespace {

namespace fs = std::filesystem;

// Places one file in a scratch tree, points the XDG variables at it and asks app_icon_installed
// whether the theme has the icon. The tree is emptied before each case, so a file from one case
// cannot satisfy the next. The process id in the root's name keeps parallel runs apart.
TEST(AppIconTest, FoundInTheHicolorThemeOfAnyDataDirectory) {
  const fs::path root = fs::temp_directory_path() / ("vondo-app-icon-" + std::to_string(::getpid()));
  const fs::path home = root / "home";
  const fs::path system = root / "system";
  const fs::path other = root / "other";
  auto place = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "icon";
  };
  struct Case {
    const char* name;
    fs::path file;  // the one file placed; empty: none
    std::map<std::string, std::string> env;
    bool found;
  };
  // The first directory is not created and the double colon leaves an empty element, so the lookup
  // has to pass over both to reach the system directory.
  const std::string dirs = other.string() + "::" + system.string();
  const Case cases[] = {
      {"the package's SVG in a system directory",
       system / "icons/hicolor/scalable/apps/com.vondo.desktop.svg",
       {{"XDG_DATA_DIRS", dirs}},
       true},
      {"a 48-pixel PNG in the user's own data",
       home / ".local/share/icons/hicolor/48x48/apps/com.vondo.desktop.png",
       {{"HOME", home.string()}, {"XDG_DATA_DIRS", dirs}},
       true},
      {"XDG_DATA_HOME stands in for the user's data",
       root / "data/icons/hicolor/scalable/apps/com.vondo.desktop.svg",
       {{"XDG_DATA_HOME", (root / "data").string()}, {"XDG_DATA_DIRS", dirs}},
       true},
      {"only another size",
       system / "icons/hicolor/256x256/apps/com.vondo.desktop.png",
       {{"XDG_DATA_DIRS", dirs}},
       false},
      {"another application's icon",
       system / "icons/hicolor/scalable/apps/org.example.App.svg",
       {{"XDG_DATA_DIRS", dirs}},
       false},
      {"a directory where the icon belongs", {}, {{"XDG_DATA_DIRS", dirs}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    if (!c.file.empty()) place(c.file);
    // The expected path exists here, but as a directory, so a bare existence check would wrongly
    // report an icon.
    if (c.file.empty()) fs::create_directories(system / "icons/hicolor/scalable/apps/com.vondo.desktop.svg");
    // Variables come from the case's map: HOME and XDG_DATA_HOME are absent unless the case names
    // them.
    EXPECT_EQ(app_icon_installed(environment::MapEnvironment(c.env), kAppIconName), c.found);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vondo::os_integration
