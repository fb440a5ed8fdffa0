// Where the secret store keeps its items: the desktop keyring through libsecret, or a map in memory that
// tests put in its place. All calls come through the functions of storage.hpp, under one process-wide lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace vondo::storage {

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual Result<std::optional<std::string>> read(const std::string& name) = 0;
  virtual Status write(const std::string& name, const std::string& value) = 0;
  /** An absent item counts as removed. */
  virtual Status remove(const std::string& name) = 0;
  /** The names of every item of the service. */
  virtual Result<std::vector<std::string>> list() = 0;
  /** Every item of the service with its text; fails as a whole when any item cannot be read. */
  virtual Result<std::map<std::string, std::string>> read_all();
};

/** The Secret Service on the session bus: items under service "vondo", the name as the account. */
std::shared_ptr<SecretBackend> keyring_backend();

/** The fake: items in a map; `failure`, when set, is the error of every call. Not thread-safe alone. */
class MemorySecrets : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(const std::string& name) override;
  Status write(const std::string& name, const std::string& value) override;
  Status remove(const std::string& name) override;
  Result<std::vector<std::string>> list() override;

  std::map<std::string, std::string> items;
  std::optional<std::string> failure;
};

/** Replaces the backend for the rest of the process (tests); gives the one it replaced. */
std::shared_ptr<SecretBackend> use_secret_backend(std::shared_ptr<SecretBackend> backend);

}  // namespace vondo::storage
