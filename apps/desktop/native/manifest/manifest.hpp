// The compiled-in application manifest.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/manifest.hpp"

namespace vondo::manifest {

/** The whole manifest. Runs once, on the start-up thread that builds the context. */
shell::ApplicationContext build_application_context();

/** The content security policy of release builds, or of development builds. */
std::string content_security_policy(bool development);

/** The resolved command permissions of `main`, `strip` and `toast`. */
std::vector<std::pair<std::string, shell::WindowPermissions>> window_permissions();

/** The front end as packed at build time (generated source). */
std::span<const shell::PackedAsset> embedded_assets();

}  // namespace vondo::manifest
