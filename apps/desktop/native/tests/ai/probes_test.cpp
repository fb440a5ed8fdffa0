// Hardware and power probes over fixture /proc and /sys trees.
#include <gtest/gtest.h>

#include <fstream>

#include "../support/temp_home.hpp"
#include "ai.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Builds small directory trees that look like /sys and /proc and checks what the power and
// hardware probes make of them. The probes take the root directory as an argument, and the adapter
// listing and the battery cache's clock come in as functions, so the results do not depend on the
// machine running the tests. Results are compared as JSON, the form in which they leave the
// probes.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

/** A power supply entry; an empty text leaves that file out. */
void supply(const fs::path& sys, const std::string& name, const std::string& type, const std::string& capacity,
            const std::string& status) {
  const fs::path dir = sys / "class/power_supply" / name;
  fs::create_directories(dir);
  // Files in sysfs end with a line feed, so the fixture adds one and the probe has to cope with
  // it.
  if (!type.empty()) write_file(dir / "type", type + "\n");
  if (!capacity.empty()) write_file(dir / "capacity", capacity + "\n");
  if (!status.empty()) write_file(dir / "status", status + "\n");
}

TEST(PowerProbeTest, ReadsTheFirstReadableBattery) {
  struct Supply {
    std::string name, type, capacity, status;
  };
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    json expected;
  };
  // Without a usable battery the state reads as charging with a null level. A battery counts only
  // if its level can be read: 104 is lowered to 100, but 300 and `many` make the probe move on to
  // the next entry. BAT1 is created before BAT0 in one case, so that the order of creation cannot
  // pass for the order of names.
  const std::vector<Case> cases = {
      {"no power_supply directory", {}, {{"hasBattery", false}, {"batteryPercent", nullptr}, {"charging", true}}},
      {"mains only",
       {{"AC", "Mains", "", ""}},
       {{"hasBattery", false}, {"batteryPercent", nullptr}, {"charging", true}}},
      {"two batteries: first by name",
       {{"BAT1", "Battery", "20", "Charging"}, {"BAT0", "Battery", "80", "Discharging"}},
       {{"hasBattery", true}, {"batteryPercent", 80}, {"charging", false}}},
      {"first has no readable level",
       {{"BAT0", "Battery", "", "Discharging"}, {"BAT1", "Battery", "55", "Full"}},
       {{"hasBattery", true}, {"batteryPercent", 55}, {"charging", true}}},
      {"104 reads 100",
       {{"BAT0", "Battery", "104", "Discharging"}},
       {{"hasBattery", true}, {"batteryPercent", 100}, {"charging", false}}},
      {"300 and text are skipped",
       {{"BAT0", "Battery", "300", "Discharging"}, {"BAT1", "Battery", "many", "Discharging"}},
       {{"hasBattery", false}, {"batteryPercent", nullptr}, {"charging", true}}},
      {"missing status reads charging",
       {{"BAT0", "Battery", "40", ""}},
       {{"hasBattery", true}, {"batteryPercent", 40}, {"charging", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new home, so no supply of an earlier case is left in the tree.
    testing::TempHome home;
    for (const auto& s : c.supplies) supply(home.path(), s.name, s.type, s.capacity, s.status);
    const auto state = read_power_state(home.path());
    // Plain json ignores the order of the keys, which is why the first key gets a check of its own
    // below.
    EXPECT_EQ(json::parse(state.to_json().dump()), c.expected);
    // The keys in the order the front end reads them.
    EXPECT_EQ(state.to_json().begin().key(), "hasBattery");
  }
}

TEST(PowerProbeTest, OnBatteryReadsAtMostEveryTenSeconds) {
  // The clock moves only where the test moves it, so both sides of the limit can be hit to the
  // millisecond.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  int reads = 0;
  PowerState state{true, 50, false};
  BatteryCache cache(
      [&] {
        ++reads;
        return state;
      },
      [&] { return now; });
  EXPECT_TRUE(cache.on_battery());
  state.charging = true;  // plugged in
  // At 9999 ms the cached answer still holds: the charger is already plugged in, but the probe has
  // not been asked again.
  now += std::chrono::milliseconds(9999);
  EXPECT_TRUE(cache.on_battery());
  EXPECT_EQ(reads, 1);
  // This makes exactly 10,000 ms since the first read, which is enough for a second one.
  now += std::chrono::milliseconds(1);
  EXPECT_FALSE(cache.on_battery());
  EXPECT_EQ(reads, 2);
  // A machine without a battery is never on battery power, whatever the cache answered before.
  state = PowerState{};  // no battery at all
  now += std::chrono::seconds(10);
  EXPECT_FALSE(cache.on_battery());
}

TEST(HardwareProbeTest, MemoryAndAdapters) {
  testing::TempHome home;
  // The first MemTotal line counts, and its carriage return does no harm: 16303540 kB times 1024
  // is 16,694,824,960 bytes. The later value of 5 must not replace it.
  write_file(home.path() / "meminfo", "MemTotal:       16303540 kB\r\nMemFree: 1 kB\nMemTotal: 5 kB\n");
  // VGA and 3D controllers are listed; the display controller and the audio device are not. The
  // name starts after the colon that ends the device class, not the one inside the slot address,
  // and a line without a colon is kept whole.
  const std::string listing =
      "00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 620 (rev 07)\n"
      "01:00.0 3D controller: NVIDIA Corporation GP108M [GeForce MX150] (rev a1)\n"
      "02:00.0 Display controller: Advanced Micro Devices [AMD/ATI] Lexa\n"
      "VGA without a colon\n"
      "00:1f.3 Audio device: Intel Corporation Sunrise Point-LP HD Audio\n";
  const json profile =
      json::parse(llm_hardware_profile(home.path(), [&] { return std::optional<std::string>(listing); }).dump());
  EXPECT_EQ(profile, (json{{"memoryBytes", 16303540ull * 1024},
                           {"gpus",
                            {{{"name", "Intel Corporation UHD Graphics 620 (rev 07)"}, {"memoryBytes", 0}},
                             {{"name", "NVIDIA Corporation GP108M [GeForce MX150] (rev a1)"}, {"memoryBytes", 0}},
                             {{"name", "VGA without a colon"}, {"memoryBytes", 0}}}},
                           {"accelerationAvailable", true},
                           {"backend", "Vulkan"}}));

  // Without lspci the adapters are empty and the memory is still there; a bad or missing meminfo reads 0.
  const json no_lspci = json::parse(llm_hardware_profile(home.path(), [] { return std::nullopt; }).dump());
  EXPECT_EQ(no_lspci["gpus"], json::array());
  EXPECT_EQ(no_lspci["memoryBytes"], 16303540ull * 1024);
  // A value that is not a number reads as 0, the same as a file that is missing.
  write_file(home.path() / "meminfo", "MemTotal: lots kB\n");
  EXPECT_EQ(llm_hardware_profile(home.path(), nullptr)["memoryBytes"], 0);
  EXPECT_EQ(llm_hardware_profile(home.path() / "missing", nullptr)["memoryBytes"], 0);
}

}  // namespace
}  // namespace vondo::ai
