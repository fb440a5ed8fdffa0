#include "storage/secret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "diagnostics.hpp"
#include "shell/guarded.hpp"
#include "storage.hpp"

namespace vondo::storage {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "vondo";
constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr auto kCallTimeout = 5s;
/** While no unlock signal comes, the watch looks again after 1 s, 2 s, 4 s, … and then every 30 s. */
constexpr auto kFirstLook = 1s;
constexpr auto kLongestLook = 30s;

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
  const bool locked = error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
  std::string text = locked ? kKeyringLocked : error && error->message ? error->message : "the keyring failed";
  if (error) g_error_free(error);
  return Error{std::move(text)};
}

/** Owns a GObject reference. */
template <typename T>
struct Ref {
  T* object = nullptr;
  Ref() = default;
  explicit Ref(T* taken) : object(taken) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (object) g_object_unref(object);
  }
  T* get() const { return object; }
};

/** A search's items; each holds a reference. */
struct Items {
  GList* list = nullptr;
  Items() = default;
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  ~Items() { g_list_free_full(list, g_object_unref); }
  bool any_locked() const {
    for (GList* node = list; node; node = node->next) {
      if (secret_item_get_locked(SECRET_ITEM(node->data))) return true;
    }
    return false;
  }
};

/**
 * The keyring through libsecret, never prompting: a locked collection or item makes the operation fail
 * with kKeyringLocked at once. (libsecret's password calls unlock what they touch, which shows the
 * desktop's password prompt and waits for the user, with the secret store's lock held all the while.)
 */
class KeyringSecrets : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(const std::string& name) override {
    Ref<SecretService> service;
    Items found;
    if (auto searched = search(service, found, name.c_str(), SECRET_SEARCH_LOAD_SECRETS); !searched.ok()) {
      return searched.error();
    }
    bool locked = false;
    for (GList* node = found.list; node; node = node->next) {
      auto* item = SECRET_ITEM(node->data);
      if (secret_item_get_locked(item)) {
        locked = true;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string text(bytes ? bytes : "", bytes ? length : 0);
      secret_value_unref(value);
      return std::optional<std::string>(std::move(text));
    }
    if (locked || default_collection_locked(service.get())) return fail(kKeyringLocked);
    return std::optional<std::string>();
  }

  Status write(const std::string& name, const std::string& value) override {
    Ref<SecretService> service;
    Items found;
    if (auto searched = search(service, found, name.c_str(), SECRET_SEARCH_NONE); !searched.ok()) {
      return searched.error();
    }
    if (found.any_locked() || default_collection_locked(service.get())) return fail(kKeyringLocked);
    GError* error = nullptr;
    const std::string label = "Vondo " + name;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                               "service", kService, "account", name.c_str(), nullptr);
    if (error) return take_error(error);
    return ok_status();
  }

  Status remove(const std::string& name) override {
    Ref<SecretService> service;
    Items found;
    if (auto searched = search(service, found, name.c_str(), SECRET_SEARCH_NONE); !searched.ok()) {
      return searched.error();
    }
    if (found.any_locked() || (!found.list && default_collection_locked(service.get()))) return fail(kKeyringLocked);
    for (GList* node = found.list; node; node = node->next) {
      GError* error = nullptr;
      secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &error);
      if (error) return take_error(error);
    }
    return ok_status();
  }

  Result<std::vector<std::string>> list() override {
    Ref<SecretService> service;
    Items found;
    if (auto searched = search(service, found, nullptr, SECRET_SEARCH_NONE); !searched.ok()) return searched.error();
    if (found.any_locked() || (!found.list && default_collection_locked(service.get()))) return fail(kKeyringLocked);
    std::vector<std::string> names;
    for (GList* node = found.list; node; node = node->next) {
      GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(node->data));
      if (!attributes) continue;
      if (auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"))) {
        names.emplace_back(account);
      }
      g_hash_table_unref(attributes);
    }
    return names;
  }

 private:
  /**
   * Whether the collection new items go to is locked. A search that finds nothing cannot tell an absent
   * item from one that a locked collection does not show, so that counts as locked too.
   */
  static bool default_collection_locked(SecretService* service) {
    GError* error = nullptr;
    Ref<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) g_error_free(error);  // unknown: the operation itself reports what is wrong
    return collection.get() && secret_collection_get_locked(collection.get());
  }

  /** Every item of the service (of the one account when given), locked or not; nothing is unlocked. */
  static Status search(Ref<SecretService>& service, Items& found, const char* account, SecretSearchFlags load) {
    GError* error = nullptr;
    service.object = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) return take_error(error);
    GHashTable* attributes = account ? secret_attributes_build(schema(), "service", kService, "account", account, nullptr)
                                     : secret_attributes_build(schema(), "service", kService, nullptr);
    found.list = secret_service_search_sync(service.get(), schema(), attributes,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | load), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return take_error(error);
    return ok_status();
  }
};

// ---- The keyring watch ------------------------------------------------------------------------------

GVariant* call_service(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                       GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, path, interface, method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(std::chrono::milliseconds(kCallTimeout).count()), nullptr, &error);
  if (error) g_error_free(error);
  return reply;
}

/**
 * Whether the keyring is still locked for this program: its default collection, or an item of the
 * service "vondo" in any collection. An answer the Secret Service does not give counts as unlocked: the
 * next operation then reports what is wrong.
 */
bool still_locked(GDBusConnection* bus) {
  if (GVariant* alias = call_service(bus, kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"),
                                     "(o)")) {
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    bool locked = false;
    if (path && std::string_view(path) != "/") {
      if (GVariant* property = call_service(bus, path, "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", kCollectionInterface, "Locked"), "(v)")) {
        GVariant* value = nullptr;
        g_variant_get(property, "(v)", &value);
        locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(property);
      }
    }
    g_variant_unref(alias);
    if (locked) return true;
  }
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", kService);
  GVariant* found = call_service(bus, kServicePath, kServiceInterface, "SearchItems",
                                 g_variant_new("(a{ss})", &attributes), "(aoao)");
  if (!found) return false;
  GVariant* locked_items = g_variant_get_child_value(found, 1);
  const bool locked = g_variant_n_children(locked_items) > 0;
  g_variant_unref(locked_items);
  g_variant_unref(found);
  return locked;
}

/**
 * Follows a locked keyring through three phases. Open: nothing is known to be locked. Locked: an
 * operation was refused; that was logged once, and a thread of the watch's own waits for the unlock,
 * woken by the Secret Service's signals (a collection's PropertiesChanged, the service's
 * CollectionChanged, which gnome-keyring sends when a collection is locked or unlocked) and by a timer
 * that backs off to 30 s in case a signal never comes. Settling: the unlock was seen and the listeners
 * run (the database opens). Windows are told "locked" until the listeners are done, and a window's
 * request that comes while they run waits for them, so a window never finds its keys readable before
 * the database it reads next is open. The thread ends with the spell; the next refusal starts another.
 */
class KeyringWatch {
 public:
  void add_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> hold(mutex_);
    listeners_.push_back(std::move(listener));
  }

  void saw_locked() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (phase_ != Phase::Open) return;  // already waited for; the watch looks again before it ends
      phase_ = Phase::Locked;
      diagnostics::debug_line("keyring",
                              "locked: secrets cannot be read until the keyring is unlocked; waiting for the unlock");
    }
    try {
      std::thread([this] { watch(); }).detach();
    } catch (const std::system_error&) {
      end_spell();  // the next refusal tries again
    }
  }

  Status window_access() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return phase_ != Phase::Settling; });
    if (phase_ == Phase::Locked) return fail(kKeyringLocked);
    return ok_status();
  }

 private:
  enum class Phase { Open, Locked, Settling };

  void watch() {
    wait_for_unlock();
    std::vector<std::function<void()>> listeners;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      phase_ = Phase::Settling;
      listeners = listeners_;
    }
    diagnostics::debug_line("keyring", "unlocked: reading secrets again");
    for (const auto& listener : listeners) listener();
    end_spell();
  }

  void end_spell() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      phase_ = Phase::Open;
    }
    changed_.notify_all();
  }

  /** Returns once the keyring looks unlocked, or the Secret Service cannot be asked. */
  static void wait_for_unlock() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (bus) {
      bool wake = false;
      auto on_signal = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                           gpointer flag) { *static_cast<bool*>(flag) = true; };
      // Subscribed before the first look, so that an unlock between the two is not missed.
      const guint changed = g_dbus_connection_signal_subscribe(
          bus, kBusName, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr, kCollectionInterface,
          G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &wake, nullptr);
      const guint collection = g_dbus_connection_signal_subscribe(bus, kBusName, kServiceInterface, "CollectionChanged",
                                                                  kServicePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                  on_signal, &wake, nullptr);
      auto next_look = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstLook);
      for (;;) {
        wake = false;
        if (!still_locked(bus)) break;
        GSource* timer = g_timeout_source_new(static_cast<guint>(next_look.count()));
        g_source_set_callback(
            timer,
            +[](gpointer flag) -> gboolean {
              *static_cast<bool*>(flag) = true;
              return G_SOURCE_REMOVE;
            },
            &wake, nullptr);
        g_source_attach(timer, context);
        while (!wake) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        next_look = std::min<std::chrono::milliseconds>(next_look * 2, kLongestLook);
      }
      g_dbus_connection_signal_unsubscribe(bus, changed);
      g_dbus_connection_signal_unsubscribe(bus, collection);
      // Dispatches what the unsubscriptions left queued, so nothing later refers to `wake`.
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::Open;
  std::vector<std::function<void()>> listeners_;
};

KeyringWatch& keyring_watch() {
  static auto* watch = new KeyringWatch();  // never destroyed: a watch thread may outlive main
  return *watch;
}

/** SECURE_STORE_LOCK: held from the start to the end of every operation, around the backend in use. */
Guarded<std::shared_ptr<SecretBackend>>& secure_store_lock() {
  static auto* lock = new Guarded<std::shared_ptr<SecretBackend>>(keyring_backend());
  return *lock;
}

template <typename Op>
auto with_backend(Op op) -> decltype(op(std::declval<SecretBackend&>())) {
  auto outcome = [&]() -> decltype(op(std::declval<SecretBackend&>())) {
    auto held = secure_store_lock().lock();
    if (!held.ok()) return held.error();
    return op(**held.value());
  }();
  // Outside the lock: the watch's listeners use the secret store themselves.
  if (!outcome.ok() && outcome.message() == kKeyringLocked) keyring_watch().saw_locked();
  return outcome;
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

void on_keyring_unlocked(std::function<void()> listener) { keyring_watch().add_listener(std::move(listener)); }

Status window_keyring_access() { return keyring_watch().window_access(); }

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
