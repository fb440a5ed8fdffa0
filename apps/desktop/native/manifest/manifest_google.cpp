/*
 * Chooses the cloud drive endpoints. A valid loopback origin in the environment replaces all the
 * bases and the client identity together, so test and build values never mix; otherwise the
 * generated build settings apply. The environment is read again on each call, and a value that
 * fails the check counts as unset.
 */
#include <cstdlib>

#include "google_build_settings.hpp"
#include "manifest/google.hpp"

namespace vondo::manifest {
namespace {

constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";

}  // namespace

std::optional<std::string> loopback_http_origin(std::string_view value) {
  if (!value.starts_with(kLoopbackPrefix)) return std::nullopt;
  const std::string_view port = value.substr(kLoopbackPrefix.size());
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
  // Refusing a leading zero also rules out port 0.
  if (port.empty() || port.size() > 5 || port[0] == '0') return std::nullopt;
  unsigned long number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number > 65535) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> google_test_origin() {
  const char* value = std::getenv("VONDO_GOOGLE_URL");
  if (value == nullptr) return std::nullopt;
  return loopback_http_origin(value);
}

GoogleEndpoints google_endpoints() {
  if (auto origin = google_test_origin()) {
    return {*origin + "/o/oauth2/v2/auth", *origin + "/token", *origin + "/revoke", *origin, *origin,
            "vondo-test-client",           "vondo-test-secret"};
  }
  return {std::string(build_settings::kGoogleAuthorizationBase) + "/o/oauth2/v2/auth",
          std::string(build_settings::kGoogleTokenBase) + "/token",
          std::string(build_settings::kGoogleRevocationBase) + "/revoke",
          build_settings::kGoogleDriveApiBase,
          build_settings::kGoogleUploadBase,
          build_settings::kGoogleClientId,
          build_settings::kGoogleClientSecret};
}

}  // namespace vondo::manifest
