// The deep-link extension's memory: the link of a configured scheme that the program was started with.
// A page reads it with
//   plugin:deep-link|get_current {}   → a list holding that link, or null when the launch had none
// (later launches announce their links with "deep-link://new-url" instead; they do not change it).
//
// `note_launch` once on the main thread before the windows' pages ask; `current` and `dispatch` from
// any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/ipc.hpp"

namespace vondo::shell {

class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> schemes);
  DeepLinks(const DeepLinks&) = delete;
  DeepLinks& operator=(const DeepLinks&) = delete;

  /**
   * The link in a launch's arguments (program path first): exactly one argument after the path, and it
   * begins with a configured scheme and ":" and has more after it. Nothing otherwise.
   */
  std::optional<std::string> link_of(const std::vector<std::string>& args) const;

  /** Remembers the link of the program's own launch arguments, if any. */
  void note_launch(const std::vector<std::string>& args);

  /** The links the program was started with, or nothing. */
  std::optional<std::vector<std::string>> current() const;

  /** Handles "plugin:deep-link|get_current"; false for any other name. */
  bool dispatch(const Call& call, const Responder& responder) const;

 private:
  const std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace vondo::shell
