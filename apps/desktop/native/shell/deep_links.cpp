/*
 * Picks a link out of launch arguments, keeps it under a mutex and answers the page's query for
 * it.
 */
#include "shell/deep_links.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace vondo::shell {

DeepLinks::DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

std::optional<std::string> DeepLinks::link_of(const std::vector<std::string>& args) const {
  if (args.size() != 2) return std::nullopt;
  const std::string& link = args[1];
  for (const auto& scheme : schemes_) {
    const std::string prefix = scheme + ":";
    // With the scheme "app", "app:x" is a link, while "app:" alone and "APP:x" are not.
    if (link.size() > prefix.size() && link.compare(0, prefix.size(), prefix) == 0) return link;
  }
  return std::nullopt;
}

void DeepLinks::note_launch(const std::vector<std::string>& args) {
  auto link = link_of(args);
  std::lock_guard lock(mutex_);
  if (link) {
    current_ = std::vector<std::string>{*link};
  } else {
    // A launch without a link clears what an earlier call stored.
    current_.reset();
  }
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool DeepLinks::dispatch(const Call& call, const Responder& responder) const {
  if (call.command != "plugin:deep-link|get_current") return false;
  // current() gives a copy, so the mutex is already released when the reply is sent.
  auto links = current();
  responder.reply(links ? nlohmann::json(*links) : nlohmann::json(nullptr));
  return true;
}

}  // namespace vondo::shell
