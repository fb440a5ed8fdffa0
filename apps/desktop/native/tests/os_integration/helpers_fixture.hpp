// A scratch folder for the native-helper tests, and the main-loop pumping that commands needing the
// event-loop thread wait on.
#pragma once

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "../support/command_harness.hpp"

namespace vondo::testing {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/vondo-helpers-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::string& name) const { return root_ / name; }

  /** Writes a file (creating its folders) and gives its path. */
  std::filesystem::path write(const std::string& name, const std::string& contents) const {
    const auto file = root_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    return file;
  }

 private:
  std::filesystem::path root_;
};

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

/** Calls a command while this thread runs the default main context, as the event-loop thread would. */
inline std::optional<Answer> call_pumping(CommandHarness& harness, const std::string& command, nlohmann::json args) {
  auto answer = std::async(std::launch::async, [&] { return harness.call(command, std::move(args)); });
  while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
  }
  return answer.get();
}

/** Waits (bounded) until the file exists and is not empty; gives its contents. */
inline std::string wait_for_file(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::error_code error;
    if (std::filesystem::file_size(file, error) > 0 && !error) return read_file(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

}  // namespace vondo::testing
