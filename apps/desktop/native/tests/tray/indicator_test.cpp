// The indicator tray on a session bus where no tray host listens: the library falls back to a toolkit status
// icon, which must find our icon directory on the icon theme's search path (its own scan for it overruns the
// list when the directory is missing).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>

#include "tray.hpp"

namespace vondo::tray {
namespace {

void run_loop_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

int times_on_search_path(const std::filesystem::path& dir) {
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &paths, &count);
  int found = 0;
  for (gint i = 0; i < count; ++i) found += paths[i] && dir == paths[i] ? 1 : 0;
  g_strfreev(paths);
  return found;
}

TEST(IndicatorTrayTest, WithoutATrayHostTheFallbackIconFindsOurIconDirectoryOnce) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const auto dir = std::filesystem::temp_directory_path() / ("vondo-tray-icons-" + std::to_string(::getpid()));
  auto tray = indicator_tray([](const std::string&) { return std::nullopt; }, dir);

  TrayIconState state;
  std::vector<MenuEntry> menu{{MenuEntry::Kind::Row, "open", "Open Vondo", true, std::nullopt, {}}};
  auto built = tray->build(draw_icon(state), "Vondo", menu, [](const std::string&) {});
  if (!built.ok() && built.message().find("not installed") != std::string::npos) GTEST_SKIP() << built.message();
  ASSERT_TRUE(built.ok()) << built.message();
  EXPECT_EQ(times_on_search_path(dir), 1);

  // The library's fallback starts on a short timer; a changed picture goes through it again.
  state.kind = TrayIconState::Kind::Paused;
  tray->set_icon(draw_icon(state));
  run_loop_for(std::chrono::seconds(1));
  EXPECT_EQ(times_on_search_path(dir), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "one picture per icon";

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace vondo::tray
