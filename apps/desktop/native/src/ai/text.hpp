// Small text helpers shared by the model store and the probes.
#pragma once

#include <string>
#include <string_view>

namespace vondo::ai {

/** `text` without leading and trailing ASCII white space. */
inline std::string trim_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace vondo::ai
