// A compiled Oniguruma pattern over UTF-8 text (the tokenizer's pre-tokeniser and the classifier's
// letter count). Immutable once compiled; `matches` may run on any thread.
//
// The library is opened at run time with local symbols: it also defines regcomp/regexec, which would
// otherwise stand in for the C library's POSIX regular expressions in the whole process.
#pragma once

#include <dlfcn.h>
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

/** The few Oniguruma entry points the patterns use, resolved once from a privately opened library. */
struct OnigApi {
  decltype(&::onig_initialize) initialize = nullptr;
  decltype(&::onig_new) create = nullptr;
  decltype(&::onig_free) free = nullptr;
  decltype(&::onig_error_code_to_str) error_text = nullptr;
  decltype(&::onig_search) search = nullptr;
  decltype(&::onig_region_new) region_new = nullptr;
  decltype(&::onig_region_free) region_free = nullptr;
  OnigEncoding utf8 = nullptr;
  OnigSyntaxType* syntax = nullptr;

  /** The loaded and initialised library, or why it is unavailable. */
  static const Result<OnigApi>& get() {
    static const Result<OnigApi> api = load();
    return api;
  }

 private:
  template <typename T>
  static bool resolve(void* library, const char* name, T& into) {
    into = reinterpret_cast<T>(::dlsym(library, name));
    return into != nullptr;
  }

  static Result<OnigApi> load() {
    void* library = ::dlopen("libonig.so.5", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return fail(std::string("the pattern library is unavailable: ") + ::dlerror());
    OnigApi api;
    OnigSyntaxType** syntax = nullptr;
    const bool all =
        resolve(library, "onig_initialize", api.initialize) && resolve(library, "onig_new", api.create) &&
        resolve(library, "onig_free", api.free) && resolve(library, "onig_error_code_to_str", api.error_text) &&
        resolve(library, "onig_search", api.search) && resolve(library, "onig_region_new", api.region_new) &&
        resolve(library, "onig_region_free", api.region_free) && resolve(library, "OnigEncodingUTF8", api.utf8) &&
        resolve(library, "OnigDefaultSyntax", syntax);
    if (!all || *syntax == nullptr) return fail("the pattern library lacks an entry point it needs");
    api.syntax = *syntax;  // the library stays open for the life of the process
    OnigEncoding encodings[] = {api.utf8};
    api.initialize(encodings, 1);
    return api;
  }
};

class Regex {
 public:
  /** The pattern in Ruby syntax, or "invalid pattern <p>: <cause>". */
  static Result<std::shared_ptr<Regex>> compile(const std::string& pattern) {
    const auto& loaded = OnigApi::get();
    if (!loaded) return loaded.error();
    const OnigApi& api = *loaded;
    auto regex = std::shared_ptr<Regex>(new Regex(api));
    OnigErrorInfo info;
    const auto* start = reinterpret_cast<const OnigUChar*>(pattern.data());
    const int rc =
        api.create(&regex->regex_, start, start + pattern.size(), ONIG_OPTION_NONE, api.utf8, api.syntax, &info);
    if (rc != ONIG_NORMAL) {
      regex->regex_ = nullptr;
      OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
      api.error_text(message, rc, &info);
      return fail("invalid pattern " + pattern + ": " + reinterpret_cast<const char*>(message));
    }
    return regex;
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex() {
    if (regex_) api_.free(regex_);
  }

  /** The [begin, end) byte spans of the non-overlapping matches in `text`, empty matches skipped. */
  std::vector<std::pair<std::size_t, std::size_t>> matches(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    OnigRegion* region = api_.region_new();
    const auto* str = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = str + text.size();
    std::size_t at = 0;
    while (at <= text.size()) {
      const int rc = api_.search(regex_, str, end, str + at, end, region, ONIG_OPTION_NONE);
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
    api_.region_free(region, 1);
    return found;
  }

 private:
  explicit Regex(const OnigApi& api) : api_(api) {}
  const OnigApi& api_;
  regex_t* regex_ = nullptr;
};

}  // namespace vondo::ai
