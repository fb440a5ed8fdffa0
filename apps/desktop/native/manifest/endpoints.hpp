// Addresses of the outside services the front end may reach and the updater's signing key. They are
// deployment settings: a build for another deployment changes them here and nowhere else.
#pragma once

#include <string>
#include <vector>

namespace vondo::manifest {

inline std::vector<std::string> outside_service_origins() {
  return {
      "wss://relay.vondo.app",      "https://relay.vondo.app",            // relay service
      "https://www.googleapis.com", "https://oauth2.googleapis.com",      // cloud drive and its sign-in
      "https://api.github.com",     "https://raw.githubusercontent.com",  // public code hosting
      "https://huggingface.co",                                           // embedding model files
  };
}

/** The relay link's address; its ws:// and https:// origins are among the outside services above. */
inline std::string default_relay_url() { return "wss://relay.vondo.app/sync"; }

inline std::string update_manifest_url() { return "https://updates.vondo.app/latest.json"; }

/** The minisign public key file that signs releases, base64-encoded (untrusted comment + key line). */
inline std::string update_public_key() {
  return "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDRBMkY5QjNFMUQ3QzVBMDgKUldRSVdud2RQcHN2U2dMOFB3"
         "QnJ6NE9IbUFPbFpsQXpuRTVITmZRbDlXN0tnYkpZRUdmN1l1M2oK";
}

}  // namespace vondo::manifest
