// The compiled-in application manifest.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/manifest.hpp"

namespace vondo::manifest {

/** The whole manifest. Runs once, on the start-up thread that builds the context. */
shell::ApplicationContext build_application_context();

/** What a window's pages may connect to besides the application's own schemes. */
enum class Reach {
  OwnSchemes,       // nothing else
  OutsideServices,  // also the relay, the cloud drive, code hosting and the model host
};

/**
 * The content security policy of release builds, or of development builds, for pages of that reach;
 * `test_origins` (a test run's loopback doubles) join the outside services.
 */
std::string content_security_policy(bool development, Reach reach, const std::vector<std::string>& test_origins = {});

// The events only the back end sends (exact names, or "<area>://*"); no page may emit them.
std::vector<std::string> back_end_events();

/** The resolved command and event permissions of `main`, `strip` and `toast`. */
std::vector<std::pair<std::string, shell::WindowPermissions>> window_permissions();

/** The front end as packed at build time (generated source). */
std::span<const shell::PackedAsset> embedded_assets();

}  // namespace vondo::manifest
