// A compiled Oniguruma pattern over UTF-8 text (the tokenizer's pre-tokeniser and the classifier's
// letter count). Immutable once compiled; `matches` may run on any thread.
#pragma once

#include <glib.h>
#include <oniguruma.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace vondo::ai {

class Regex {
 public:
  /** The pattern in Ruby syntax, or "invalid pattern <p>: <cause>". */
  static Result<std::shared_ptr<Regex>> compile(const std::string& pattern) {
    static std::once_flag initialised;
    std::call_once(initialised, [] {
      OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
      onig_initialize(encodings, 1);
    });
    auto regex = std::shared_ptr<Regex>(new Regex());
    OnigErrorInfo info;
    const auto* start = reinterpret_cast<const OnigUChar*>(pattern.data());
    const int rc = onig_new(&regex->regex_, start, start + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                            ONIG_SYNTAX_DEFAULT, &info);
    if (rc != ONIG_NORMAL) {
      regex->regex_ = nullptr;
      OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
      onig_error_code_to_str(message, rc, &info);
      return fail("invalid pattern " + pattern + ": " + reinterpret_cast<const char*>(message));
    }
    return regex;
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex() {
    if (regex_) onig_free(regex_);
  }

  /** The [begin, end) byte spans of the non-overlapping matches in `text`, empty matches skipped. */
  std::vector<std::pair<std::size_t, std::size_t>> matches(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    OnigRegion* region = onig_region_new();
    const auto* str = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = str + text.size();
    std::size_t at = 0;
    while (at <= text.size()) {
      const int rc = onig_search(regex_, str, end, str + at, end, region, ONIG_OPTION_NONE);
      if (rc < 0) break;
      const auto begin = static_cast<std::size_t>(region->beg[0]);
      const auto stop = static_cast<std::size_t>(region->end[0]);
      if (stop > begin) {
        found.emplace_back(begin, stop);
        at = stop;
      } else {
        // An empty match: step over one whole character.
        if (begin >= text.size()) break;
        at = static_cast<std::size_t>(g_utf8_next_char(text.data() + begin) - text.data());
      }
    }
    onig_region_free(region, 1);
    return found;
  }

 private:
  Regex() = default;
  regex_t* regex_ = nullptr;
};

}  // namespace vondo::ai
