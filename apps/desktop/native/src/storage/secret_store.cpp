#include "storage/secret_store.hpp"

#include <libsecret/secret.h>

#include <cctype>
#include <string_view>

#include "shell/guarded.hpp"
#include "storage.hpp"

namespace vondo::storage {
namespace {

constexpr const char* kService = "vondo";

/**
 * Items are found by their two attributes alone, whatever schema name stored them, so an item written
 * by `secret-tool store service vondo account NAME` is the same item.
 */
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema schema{};
    schema.name = "com.vondo.desktop.Secret";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;  // the rest is zero: the attribute list ends at the first empty name
  }();
  return &kSchema;
}

Error take_error(GError* error) {
  std::string text = error && error->message ? error->message : "the keyring failed";
  if (error) g_error_free(error);
  return Error{std::move(text)};
}

class KeyringSecrets : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(const std::string& name) override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account", name.c_str(), nullptr);
    if (error) return take_error(error);
    if (!secret) return std::optional<std::string>();
    std::string value(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
  }

  Status write(const std::string& name, const std::string& value) override {
    GError* error = nullptr;
    const std::string label = "Vondo " + name;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                               "service", kService, "account", name.c_str(), nullptr);
    if (error) return take_error(error);
    return ok_status();
  }

  Status remove(const std::string& name) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", name.c_str(), nullptr);
    if (error) return take_error(error);
    return ok_status();
  }

  Result<std::vector<std::string>> list() override {
    GError* error = nullptr;
    GList* found =
        secret_password_search_sync(schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                    nullptr, &error, "service", kService, nullptr);
    if (error) return take_error(error);
    std::vector<std::string> names;
    for (GList* node = found; node; node = node->next) {
      GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(node->data));
      if (!attributes) continue;
      if (auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"))) {
        names.emplace_back(account);
      }
      g_hash_table_unref(attributes);
    }
    g_list_free_full(found, g_object_unref);
    return names;
  }
};

/** SECURE_STORE_LOCK: held from the start to the end of every operation, around the backend in use. */
Guarded<std::shared_ptr<SecretBackend>>& secure_store_lock() {
  static auto* lock = new Guarded<std::shared_ptr<SecretBackend>>(keyring_backend());
  return *lock;
}

template <typename Op>
auto with_backend(Op op) -> decltype(op(std::declval<SecretBackend&>())) {
  auto held = secure_store_lock().lock();
  if (!held.ok()) return held.error();
  return op(**held.value());
}

bool is_decimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<SecretBackend> keyring_backend() { return std::make_shared<KeyringSecrets>(); }

std::shared_ptr<SecretBackend> use_secret_backend(std::shared_ptr<SecretBackend> backend) {
  auto held = secure_store_lock().lock_or_recover();
  std::swap(*held, backend);
  return backend;
}

Result<std::optional<std::string>> MemorySecrets::read(const std::string& name) {
  if (failure) return fail(*failure);
  auto found = items.find(name);
  if (found == items.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

Status MemorySecrets::write(const std::string& name, const std::string& value) {
  if (failure) return fail(*failure);
  items[name] = value;
  return ok_status();
}

Status MemorySecrets::remove(const std::string& name) {
  if (failure) return fail(*failure);
  items.erase(name);
  return ok_status();
}

Result<std::vector<std::string>> MemorySecrets::list() {
  if (failure) return fail(*failure);
  std::vector<std::string> names;
  for (const auto& [name, value] : items) names.push_back(name);
  return names;
}

Result<std::optional<std::string>> secure_store_read(const std::string& name) {
  return with_backend([&](SecretBackend& backend) { return backend.read(name); });
}

Status secure_store_write(const std::string& name, const std::string& value) {
  return with_backend([&](SecretBackend& backend) { return backend.write(name, value); });
}

Status secure_store_delete(const std::string& name) {
  return with_backend([&](SecretBackend& backend) { return backend.remove(name); });
}

Result<std::vector<std::string>> secure_store_list() {
  return with_backend([&](SecretBackend& backend) { return backend.list(); });
}

bool is_window_secret(const std::string& name) {
  static constexpr std::string_view kRetired = "vondo.retiredGroupKeys";
  if (name == "vondo.identity" || name == "vondo.groupKey" || name == "vondo.groupKeyTransition" ||
      name == "vondo.keys.initialized" || name == "vondo.googleDrive.tokens" || name == kRetired) {
    return true;
  }
  const std::string_view text(name);
  return text.starts_with(kRetired) && text.size() > kRetired.size() + 1 && text[kRetired.size()] == '.' &&
         is_decimal(text.substr(kRetired.size() + 1));
}

}  // namespace vondo::storage
