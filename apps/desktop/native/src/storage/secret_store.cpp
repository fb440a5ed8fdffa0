#include "storage/secret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "diagnostics.hpp"
#include "shell/glib_ptr.hpp"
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

Error error_of(const shell::GErrorSlot& error) {
  const GError* e = error.get();
  const bool locked = e && e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED;
  return Error{locked ? std::string(kKeyringLocked) : error.message("the keyring failed")};
}

template <typename T>
using Ref = shell::GObjectPtr<T>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

/** The text a loaded secret holds. */
std::string text_of(SecretValue* value) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  return std::string(bytes ? bytes : "", bytes ? length : 0);
}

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
 * Counts what the Secret Service announces: an item created, changed or deleted by any client, a collection
 * locked, unlocked or replaced, the service's owner gone or changed. A filter on the session bus connection
 * counts each such signal as it arrives, in order with the replies on that connection, so after a round trip
 * to the service every change it made before answering has been counted. Never destroyed: the filter may
 * run on the connection's thread until the process is gone.
 */
class KeyringChanges {
 public:
  /** The signals counted so far; nullopt when the service cannot be watched (nothing may be kept then). */
  std::optional<std::uint64_t> count() {
    if (!listening()) return std::nullopt;
    return count_.load();
  }

  /** As `count`, after a round trip to the service: every change it made before answering is counted. */
  std::optional<std::uint64_t> settled() {
    GDBusConnection* bus = listening();
    if (!bus) return std::nullopt;
    shell::GErrorSlot error;
    const shell::GVariantPtr pong(g_dbus_connection_call_sync(
        bus, kBusName, kServicePath, "org.freedesktop.DBus.Peer", "Ping", nullptr, G_VARIANT_TYPE("()"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::chrono::milliseconds(kCallTimeout).count()), nullptr,
        error.out()));
    if (!pong) return std::nullopt;
    return count_.load();
  }

 private:
  /** The connection once the filter and the bus's match rules are in place; tried once. */
  GDBusConnection* listening() {
    std::call_once(once_, [this] {
      shell::GErrorSlot error;
      shell::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
      if (!bus) return;
      g_dbus_connection_add_filter(bus.get(), &KeyringChanges::filter, this, nullptr);
      for (const char* rule :
           {"type='signal',sender='org.freedesktop.secrets'",
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
            "arg0='org.freedesktop.secrets'"}) {
        shell::GErrorSlot refused;
        const shell::GVariantPtr added(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
            g_variant_new("(s)", rule), nullptr, G_DBUS_CALL_FLAGS_NONE,
            static_cast<int>(std::chrono::milliseconds(kCallTimeout).count()), nullptr, refused.out()));
        if (!added) return;  // the filter stays, counting nothing that matters; nothing is kept
      }
      bus_ = bus.release();  // held for the life of the process, as the filter is
    });
    return bus_;
  }

  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    const std::string_view interface(g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message)
                                                                           : "");
    const std::string_view path(g_dbus_message_get_path(message) ? g_dbus_message_get_path(message) : "");
    bool counts = interface.starts_with("org.freedesktop.Secret.") ||
                  (interface == "org.freedesktop.DBus.Properties" && path.starts_with(kServicePath));
    if (interface == "org.freedesktop.DBus") {
      const char* member = g_dbus_message_get_member(message);
      const char* name = g_dbus_message_get_arg0(message);
      counts = member && std::string_view(member) == "NameOwnerChanged" && name && std::string_view(name) == kBusName;
    }
    if (counts) static_cast<KeyringChanges*>(self)->count_.fetch_add(1);
    return message;
  }

  std::once_flag once_;
  GDBusConnection* bus_ = nullptr;
  std::atomic<std::uint64_t> count_{0};
};

KeyringChanges& keyring_changes() {
  static auto* changes = new KeyringChanges();
  return *changes;
}

/**
 * The keyring through libsecret, never prompting: a locked collection or item makes the operation fail
 * with kKeyringLocked at once. (libsecret's password calls unlock what they touch, which shows the
 * desktop's password prompt and waits for the user, with the secret store's lock held all the while.)
 * A name read again costs one call to the service instead of a search (the keys are read at every
 * capture): see `read_known`.
 */
class KeyringSecrets : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(const std::string& name) override {
    if (auto text = read_known(name)) return *text;
    const auto mark = keyring_changes().count();  // before the search, so a change during it is not missed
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
      std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
      if (!value) continue;
      remember(mark, name, item);
      return std::optional<std::string>(text_of(value.get()));
    }
    if (locked || default_collection_locked(service.get())) return fail(kKeyringLocked);
    remember(mark, name, nullptr);
    return std::optional<std::string>();
  }

  Status write(const std::string& name, const std::string& value) override {
    forget();
    Ref<SecretService> service;
    Items found;
    if (auto searched = search(service, found, name.c_str(), SECRET_SEARCH_NONE); !searched.ok()) {
      return searched.error();
    }
    if (found.any_locked() || default_collection_locked(service.get())) return fail(kKeyringLocked);
    shell::GErrorSlot error;
    const std::string label = "Vondo " + name;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, error.out(),
                               "service", kService, "account", name.c_str(), nullptr);
    if (error) return error_of(error);
    return ok_status();
  }

  Status remove(const std::string& name) override {
    forget();
    Ref<SecretService> service;
    Items found;
    if (auto searched = search(service, found, name.c_str(), SECRET_SEARCH_NONE); !searched.ok()) {
      return searched.error();
    }
    if (found.any_locked() || (!found.list && default_collection_locked(service.get()))) return fail(kKeyringLocked);
    for (GList* node = found.list; node; node = node->next) {
      shell::GErrorSlot error;
      secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, error.out());
      if (error) return error_of(error);
    }
    return ok_status();
  }

  /** One search with the secrets loaded, instead of one per item. */
  Result<std::map<std::string, std::string>> read_all() override {
    const auto mark = keyring_changes().count();
    Ref<SecretService> service;
    Items found;
    if (auto searched = search(service, found, nullptr, SECRET_SEARCH_LOAD_SECRETS); !searched.ok()) {
      return searched.error();
    }
    if (found.any_locked() || (!found.list && default_collection_locked(service.get()))) return fail(kKeyringLocked);
    std::map<std::string, std::string> items;
    forget();
    for (GList* node = found.list; node; node = node->next) {
      auto* item = SECRET_ITEM(node->data);
      HashTablePtr attributes(secret_item_get_attributes(item));
      const auto* account =
          attributes ? static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account")) : nullptr;
      std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
      if (!account || !value) continue;
      // As a single read: the first item of a name that holds a secret is the one read.
      if (items.emplace(account, text_of(value.get())).second) {
        remember(mark, account, item);
      }
    }
    known_all_ = mark_.has_value();
    return items;
  }

  Result<std::vector<std::string>> list() override {
    Ref<SecretService> service;
    Items found;
    if (auto searched = search(service, found, nullptr, SECRET_SEARCH_NONE); !searched.ok()) return searched.error();
    if (found.any_locked() || (!found.list && default_collection_locked(service.get()))) return fail(kKeyringLocked);
    std::vector<std::string> names;
    for (GList* node = found.list; node; node = node->next) {
      HashTablePtr attributes(secret_item_get_attributes(SECRET_ITEM(node->data)));
      if (!attributes) continue;
      if (auto* account = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"))) {
        names.emplace_back(account);
      }
    }
    return names;
  }

 private:
  /**
   * The answer for a name the searches already found, while the service has announced no change since:
   * an absent item stays absent until an item is created (after a round trip, so that no announcement
   * is still on its way), and a found item's text is loaded again, one call instead of a search, since a
   * changed secret is not announced. Nothing when the name is not known or anything changed.
   */
  std::optional<Result<std::optional<std::string>>> read_known(const std::string& name) {
    KeyringChanges& changes = keyring_changes();
    if (!mark_ || changes.count() != mark_) {
      forget();
      return std::nullopt;
    }
    auto found = known_.find(name);
    if (found == known_.end() && !known_all_) return std::nullopt;
    SecretItem* item = found == known_.end() ? nullptr : found->second.get();
    if (!item) {
      if (changes.settled() != mark_) {
        forget();
        return std::nullopt;
      }
      return Result<std::optional<std::string>>(std::optional<std::string>());
    }
    shell::GErrorSlot error;
    const bool loaded = secret_item_load_secret_sync(item, nullptr, error.out());
    std::unique_ptr<SecretValue, SecretValueUnref> value(loaded ? secret_item_get_secret(item) : nullptr);
    // The load's answer came after every announcement made before it: a deletion or lock shows here.
    if (!value || changes.count() != mark_ || secret_item_get_locked(item)) {
      forget();
      return std::nullopt;
    }
    return Result<std::optional<std::string>>(std::optional<std::string>(text_of(value.get())));
  }

  /** Keeps what a search found for the name (null: absent), read while the count was `mark`. */
  void remember(const std::optional<std::uint64_t>& mark, const std::string& name, SecretItem* item) {
    if (!mark) return;
    if (mark_ != mark) forget();
    mark_ = mark;
    known_.insert_or_assign(name, Ref<SecretItem>(item ? SECRET_ITEM(g_object_ref(item)) : nullptr));
  }

  void forget() {
    known_.clear();
    known_all_ = false;
    mark_.reset();
  }

  /**
   * What the searches found, by name: the item, or null for an absent one; `known_all_` when one search
   * found every item, so that a name not known is absent. They hold while the change count is `mark_`.
   * Only touched with SECURE_STORE_LOCK held, as every call of the backend is.
   */
  std::map<std::string, Ref<SecretItem>> known_;
  bool known_all_ = false;
  std::optional<std::uint64_t> mark_;

  /**
   * Whether the collection new items go to is locked. A search that finds nothing cannot tell an absent
   * item from one that a locked collection does not show, so that counts as locked too.
   */
  static bool default_collection_locked(SecretService* service) {
    shell::GErrorSlot error;  // an error here is unknown: the operation itself reports what is wrong
    Ref<SecretCollection> collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                      SECRET_COLLECTION_NONE, nullptr, error.out()));
    return collection && secret_collection_get_locked(collection.get());
  }

  /** Every item of the service (of the one account when given), locked or not; nothing is unlocked. */
  static Status search(Ref<SecretService>& service, Items& found, const char* account, SecretSearchFlags load) {
    shell::GErrorSlot error;
    service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (error) return error_of(error);
    HashTablePtr attributes(account
                                ? secret_attributes_build(schema(), "service", kService, "account", account, nullptr)
                                : secret_attributes_build(schema(), "service", kService, nullptr));
    found.list =
        secret_service_search_sync(service.get(), schema(), attributes.get(),
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | load), nullptr, error.out());
    if (error) return error_of(error);
    return ok_status();
  }
};

// ---- The keyring watch ------------------------------------------------------------------------------

shell::GVariantPtr call_service(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                                GVariant* args, const char* reply_type) {
  shell::GErrorSlot error;  // no answer counts the same whatever the reason
  return shell::GVariantPtr(g_dbus_connection_call_sync(
      bus, kBusName, path, interface, method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(std::chrono::milliseconds(kCallTimeout).count()), nullptr, error.out()));
}

/**
 * Whether the keyring is still locked for this program: its default collection, or an item of the
 * service "vondo" in any collection. An answer the Secret Service does not give counts as unlocked: the
 * next operation then reports what is wrong.
 */
bool still_locked(GDBusConnection* bus) {
  if (auto alias =
          call_service(bus, kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)")) {
    const gchar* path = nullptr;
    g_variant_get(alias.get(), "(&o)", &path);
    bool locked = false;
    if (path && std::string_view(path) != "/") {
      if (auto property = call_service(bus, path, "org.freedesktop.DBus.Properties", "Get",
                                       g_variant_new("(ss)", kCollectionInterface, "Locked"), "(v)")) {
        GVariant* inner = nullptr;
        g_variant_get(property.get(), "(v)", &inner);
        const shell::GVariantPtr value(inner);
        locked = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
      }
    }
    if (locked) return true;
  }
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", kService);
  auto found = call_service(bus, kServicePath, kServiceInterface, "SearchItems", g_variant_new("(a{ss})", &attributes),
                            "(aoao)");
  if (!found) return false;
  const shell::GVariantPtr locked_items(g_variant_get_child_value(found.get(), 1));
  return g_variant_n_children(locked_items.get()) > 0;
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
 * The thread is a std::jthread of the watch's own: `stop` wakes its wait and joins it.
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
      if (phase_ != Phase::Open || stopped_) return;  // already waited for; the watch looks again before it ends
      phase_ = Phase::Locked;
      diagnostics::debug_line("keyring",
                              "locked: secrets cannot be read until the keyring is unlocked; waiting for the unlock");
    }
    std::lock_guard<std::mutex> hold(thread_mutex_);
    try {
      // The thread of an earlier spell has set the phase back to Open and only returns now: joined here.
      thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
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

  /** Ends a wait for the unlock at once, joins the watch's thread and starts no other. */
  void stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopped_ = true;
    }
    std::jthread thread;
    {
      std::lock_guard<std::mutex> hold(thread_mutex_);
      thread = std::move(thread_);
    }
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
  }

 private:
  enum class Phase { Open, Locked, Settling };

  void watch(const std::stop_token& stop) {
    if (!wait_for_unlock(stop)) return;  // stopped: the spell ends with the process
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

  /**
   * Returns true once the keyring looks unlocked or the Secret Service cannot be asked, false when a
   * stop was requested first. Waits on a main context of its own, which a stop wakes.
   */
  static bool wait_for_unlock(const std::stop_token& stop) {
    const shell::GMainContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    bool unlocked = true;
    {
      shell::GErrorSlot error;
      shell::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
      if (bus) {
        bool wake = false;
        const std::stop_callback on_stop(stop, [&context] { g_main_context_wakeup(context.get()); });
        auto on_signal = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer flag) { *static_cast<bool*>(flag) = true; };
        {
          // Subscribed before the first look, so that an unlock between the two is not missed.
          const shell::DBusSubscription changed(
              bus.get(), g_dbus_connection_signal_subscribe(bus.get(), kBusName, "org.freedesktop.DBus.Properties",
                                                            "PropertiesChanged", nullptr, kCollectionInterface,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &wake, nullptr));
          const shell::DBusSubscription collection(
              bus.get(), g_dbus_connection_signal_subscribe(bus.get(), kBusName, kServiceInterface, "CollectionChanged",
                                                            kServicePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                                            &wake, nullptr));
          auto next_look = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstLook);
          while (!stop.stop_requested()) {
            wake = false;
            if (!still_locked(bus.get())) break;
            const shell::AttachedSource timer(g_timeout_source_new(static_cast<guint>(next_look.count())));
            g_source_set_callback(
                timer.get(),
                +[](gpointer flag) -> gboolean {
                  *static_cast<bool*>(flag) = true;
                  return G_SOURCE_REMOVE;
                },
                &wake, nullptr);
            g_source_attach(timer.get(), context.get());
            while (!wake && !stop.stop_requested()) g_main_context_iteration(context.get(), TRUE);
            next_look = std::min<std::chrono::milliseconds>(next_look * 2, kLongestLook);
          }
          unlocked = !stop.stop_requested();
        }
        // Dispatches what the unsubscriptions left queued, so nothing later refers to `wake`.
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
      }
    }
    g_main_context_pop_thread_default(context.get());
    return unlocked;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::Open;
  bool stopped_ = false;
  std::vector<std::function<void()>> listeners_;
  std::mutex thread_mutex_;
  std::jthread thread_;
};

/** Never destroyed: a refusal may come from any thread until the process is gone. `stop` joins its thread. */
KeyringWatch& keyring_watch() {
  static auto* watch = new KeyringWatch();
  return *watch;
}

/** SECURE_STORE_LOCK: held from the start to the end of every operation, around the backend in use. */
Guarded<std::shared_ptr<SecretBackend>>& secure_store_lock() {
  static auto* lock = new Guarded<std::shared_ptr<SecretBackend>>(keyring_backend());
  return *lock;
}

/**
 * What `secure_store_prefetch` read: the items and when the copy stops answering. Only touched with
 * SECURE_STORE_LOCK held.
 */
struct Prefetched {
  std::map<std::string, std::string> items;
  std::chrono::steady_clock::time_point until{};

  bool current() const { return std::chrono::steady_clock::now() < until; }
  void drop() {
    for (auto& [name, text] : items) std::fill(text.begin(), text.end(), '\0');
    items.clear();
    until = {};
  }
};

Prefetched& prefetched() {
  static auto* copy = new Prefetched();
  return *copy;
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

void stop_keyring_watch() { keyring_watch().stop(); }

std::shared_ptr<SecretBackend> use_secret_backend(std::shared_ptr<SecretBackend> backend) {
  auto held = secure_store_lock().lock_or_recover();
  prefetched().drop();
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

Result<std::map<std::string, std::string>> SecretBackend::read_all() {
  auto names = list();
  if (!names.ok()) return names.error();
  std::map<std::string, std::string> items;
  for (const auto& name : *names) {
    auto text = read(name);
    if (!text.ok()) return text.error();
    if (text->has_value()) items.emplace(name, std::move(**text));
  }
  return items;
}

void secure_store_prefetch(std::chrono::milliseconds lasting) {
  // Not through with_backend: a locked keyring is for the reads that follow to report and wait out.
  auto held = secure_store_lock().lock();
  if (!held.ok()) return;
  Prefetched& copy = prefetched();
  copy.drop();
  auto items = (**held.value()).read_all();
  if (!items.ok()) return;
  copy.items = std::move(*items);
  copy.until = std::chrono::steady_clock::now() + lasting;
}

Result<std::optional<std::string>> secure_store_read(const std::string& name) {
  return with_backend([&](SecretBackend& backend) -> Result<std::optional<std::string>> {
    if (const Prefetched& copy = prefetched(); copy.current()) {
      auto found = copy.items.find(name);
      return found == copy.items.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
    }
    prefetched().drop();
    return backend.read(name);
  });
}

Status secure_store_write(const std::string& name, const std::string& value) {
  return with_backend([&](SecretBackend& backend) {
    prefetched().drop();
    return backend.write(name, value);
  });
}

Status secure_store_delete(const std::string& name) {
  return with_backend([&](SecretBackend& backend) {
    prefetched().drop();
    return backend.remove(name);
  });
}

Result<std::vector<std::string>> secure_store_list() {
  return with_backend([&](SecretBackend& backend) { return backend.list(); });
}

namespace {

/** The current group key, its marker, a rotation's checkpoint and the retired keys. */
bool is_group_key_item(const std::string& name) {
  static constexpr std::string_view kRetired = "vondo.retiredGroupKeys";
  if (name == "vondo.groupKey" || name == "vondo.groupKeyTransition" || name == "vondo.keys.initialized" ||
      name == kRetired) {
    return true;
  }
  const std::string_view text(name);
  return text.starts_with(kRetired) && text.size() > kRetired.size() + 1 && text[kRetired.size()] == '.' &&
         is_decimal(text.substr(kRetired.size() + 1));
}

}  // namespace

bool is_window_secret(const std::string& name) {
  return name == "vondo.identity" || name == "vondo.googleDrive.tokens" || is_group_key_item(name);
}

bool window_may_read_secret(const std::string& window, const std::string& name) {
  if (window == "main") return is_window_secret(name);
  return window == "strip" && is_group_key_item(name);
}

}  // namespace vondo::storage
