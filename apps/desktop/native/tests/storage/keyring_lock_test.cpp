// The secret store over a keyring that gets locked: a gnome-keyring of the test's own, on a private
// session bus, so that locking it disturbs no test that runs beside this one.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "../clipboard/desktop_support.hpp"
#include "diagnostics.hpp"
#include "storage.hpp"

namespace vondo::storage {
namespace {

using namespace std::chrono_literals;
using vondo::testing::wait_until;
namespace fs = std::filesystem;

// Used twice: to create and unlock the keyring at set-up, and again in unlock(). It is placed
// between single quotes in a shell command, so it must not contain one.
constexpr const char* kPassword = "vondo-test";

// Stops after count reads instead of waiting for the end of the output, which a forked daemon
// still holding the pipe could delay. A line longer than 511 characters would take more than one
// read. The result is empty if the command cannot be started.
std::string first_lines(const std::string& command, int count) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    for (int i = 0; i < count && std::fgets(buffer, sizeof buffer, pipe); ++i) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

std::size_t lines_with(std::string_view text) {
  std::size_t n = 0;
  // The comparison adds 0 or 1, so a line that contains the text twice still counts once.
  for (const auto& line : diagnostics::diagnostic_log_lines()) n += line.find(text) != std::string::npos;
  return n;
}

// Calls the Secret Service on the given connection. An error marks the test as failed but does not
// end it, and the result is then null, so callers check it; otherwise they own the reply and must
// release it.
GVariant* call(GDBusConnection* bus, const char* interface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface,
                                                method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return reply;
}

class LockedKeyringTest : public ::testing::Test {
 protected:
  // Builds from the outside in: directory, bus, keyring, then this process's own connection.
  // TearDown also runs after a skip or a failed ASSERT here, so fields not reached keep their
  // empty or zero values, which it tests for.
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs scripts/desktop-session";
    // The environment variable and GIO's shared session connection belong to the whole process, so
    // another test in it would end up on this keyring.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1) {
      GTEST_SKIP() << "runs alone (as under CTest): it points the process's session bus at a keyring of its own";
    }
    // mkdtemp writes the chosen name over the X characters, so it needs a string it can modify.
    std::string pattern = (fs::temp_directory_path() / "vondo-keyring-test.XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "run");
    // A runtime directory is expected to be open to its owner only.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    // Both values go to standard output, the address on the first line and the process id on the
    // second, hence two lines.
    std::string started = first_lines("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", 2);
    const auto newline = started.find('\n');
    ASSERT_NE(newline, std::string::npos) << "dbus-daemon did not start";
    address_ = started.substr(0, newline);
    // For "unix:path=/tmp/x\n4242\n" the address is the part before the first newline, and atoi
    // reads 4242 from just after it. Text without digits gives 0, which the next check rejects.
    bus_pid_ = std::atoi(started.c_str() + newline + 1);
    ASSERT_GT(bus_pid_, 0);
    // printf adds no newline, which would otherwise become part of the password. The variables
    // apply to the daemon alone and point its files into dir_, away from the user's own keyrings.
    const std::string keyring = "printf '%s' '" + std::string(kPassword) + "' | env DBUS_SESSION_BUS_ADDRESS='" +
                                address_ + "' HOME='" + dir_.string() + "' XDG_DATA_HOME='" + (dir_ / "data").string() +
                                "' XDG_RUNTIME_DIR='" + (dir_ / "run").string() +
                                "' gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1";
    ASSERT_EQ(std::system(keyring.c_str()), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    GError* error = nullptr;
    // GIO reads the address when it first connects to the session bus, so the variable has to be
    // set before this call.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus_, nullptr) << error->message;
    // The daemon may return before its collection can be reached, so this polls.
    ASSERT_TRUE(wait_until([&] { return !collection().empty(); }, 10s)) << "the keyring has no default collection";
    // The daemon puts itself in the background, so its process id is asked of the bus, by the name
    // it owns. If that fails the id stays 0 and TearDown leaves it alone.
    if (GVariant* pid =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr)) {
      guint32 value = 0;
      g_variant_get(pid, "(u)", &value);
      keyring_pid_ = static_cast<int>(value);
      g_variant_unref(pid);
    }
  }

  void TearDown() override {
    stop_keyring_watch();  // before its bus goes: a watch still waiting ends now
    if (bus_) g_object_unref(bus_);
    // The check matters: kill with process id 0 would signal this process's own group.
    if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    // The keyring removes its own sockets as it goes: wait for it, then clear what is left, so that the two
    // never delete the same file.
    if (keyring_pid_ > 0) wait_until([&] { return ::kill(keyring_pid_, 0) != 0; }, 5s);
    if (!dir_.empty()) {
      std::error_code failed;
      // The overload with an error code does not throw, so another attempt can follow when
      // something changed during the removal.
      for (int attempt = 0; attempt < 3 && fs::exists(dir_); ++attempt) fs::remove_all(dir_, failed);
      EXPECT_FALSE(fs::exists(dir_)) << "could not remove " << dir_ << ": " << failed.message();
    }
  }

  /** The default collection's path; empty while there is none. */
  std::string collection() {
    GError* error = nullptr;
    // Made directly rather than through call(), since SetUp polls this while the service may not
    // answer yet, and an error then must not fail the test.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (error) {
      g_error_free(error);
      return {};
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // The Secret Service answers "/" when the alias names no collection. The path is borrowed from
    // the reply, so it is copied before the reply is released.
    std::string out = std::string(path) == "/" ? "" : path;
    g_variant_unref(reply);
    return out;
  }

  // Needs collection_, which the test fills in first; the same holds for unlock().
  void lock() {
    const char* paths[] = {collection_.c_str()};
    if (GVariant* reply = call(bus_, "org.freedesktop.Secret.Service", "Lock",
                               g_variant_new("(@ao)", g_variant_new_objv(paths, 1)))) {
      g_variant_unref(reply);
    }
  }

  /** gnome-keyring's prompt-free unlock with the password, over a plain session opened on the same connection. */
  void unlock() {
    GVariant* opened = call(bus_, "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    ASSERT_NE(opened, nullptr);
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", nullptr, &session);
    // The secret as the service defines it: session, parameters, value and content type. A plain
    // session needs no parameters, so that array is empty, and the password goes without its
    // terminating zero.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::char_traits<char>::length(kPassword), 1),
        "text/plain");
    if (GVariant* reply =
            call(bus_, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                 g_variant_new("(o@(oayays))", collection_.c_str(), secret))) {
      g_variant_unref(reply);
    }
    // Released only now, because session points into this reply.
    g_variant_unref(opened);
  }

  fs::path dir_;
  std::string address_;
  int bus_pid_ = 0;
  int keyring_pid_ = 0;
  GDBusConnection* bus_ = nullptr;
  std::string collection_;
};

// Goes through two locked spells. In the first the listener is held back, to show that windows
// wait for it; in the second it runs freely, to show that the watch, the refusals and the log
// lines work again after an unlock.
TEST_F(LockedKeyringTest, RefusesAtOnceAndTheWatchFollowsEachUnlock) {
  collection_ = collection();
  ASSERT_TRUE(secure_store_write("vondo.identity", "kept across the lock").ok());
  // The listener stays registered for the rest of the process: it shares what it uses.
  struct Heard {
    std::promise<void> release;
    // Shared, so that the listener can wait on it at each unlock; once released, later waits
    // return at once. It must follow the promise, from which it is initialised.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> unlocks{0};
  };
  auto heard = std::make_shared<Heard>();
  on_keyring_unlocked([heard] {
    // Counted before the wait, so the test can see that the unlock arrived while the listener is
    // still held.
    ++heard->unlocks;
    heard->released.wait();
  });
  std::promise<void>& release = heard->release;
  std::atomic<int>& unlocks = heard->unlocks;

  for (int spell = 1; spell <= 2; ++spell) {
    SCOPED_TRACE("locked spell " + std::to_string(spell));
    lock();
    // Every operation is refused at once instead of waiting for someone to type the password.
    const auto before = std::chrono::steady_clock::now();
    // Covers a stored item and one never written: while locked, both must report the lock rather
    // than a value or an absence.
    EXPECT_EQ(secure_store_read("vondo.identity").message(), kKeyringLocked);
    EXPECT_EQ(secure_store_read("vondo.groupKey").message(), kKeyringLocked);
    EXPECT_EQ(secure_store_write("vondo.groupKey", "{}").message(), kKeyringLocked);
    EXPECT_EQ(secure_store_delete("vondo.identity").message(), kKeyringLocked);
    EXPECT_EQ(secure_store_list().message(), kKeyringLocked);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    // The log accumulates, so the count is 1 in the first spell and 2 in the second, however many
    // calls were refused in each.
    EXPECT_EQ(lines_with("] locked: "), static_cast<std::size_t>(spell)) << "one line per locked spell";
    EXPECT_EQ(window_keyring_access().message(), kKeyringLocked);

    unlock();
    ASSERT_TRUE(wait_until([&] { return unlocks == spell; }, 10s)) << "the unlock was not noticed";
    EXPECT_EQ(lines_with("] unlocked: "), static_cast<std::size_t>(spell));
    if (spell == 1) {
      // A window's request waits while the listeners catch up with the unlock.
      auto access = std::async(std::launch::async, window_keyring_access);
      // The listener is still blocked on the promise, so the request must not have finished after
      // 300 ms.
      EXPECT_EQ(access.wait_for(300ms), std::future_status::timeout);
      // A promise can be fulfilled only once, which is why this part belongs to the first spell.
      release.set_value();
      EXPECT_TRUE(access.get().ok());
    }
    ASSERT_TRUE(wait_until([] { return window_keyring_access().ok(); }));
    // The item also survived the delete that was refused above.
    EXPECT_EQ(secure_store_read("vondo.identity")->value_or(""), "kept across the lock");
    // The refused write was not kept back and carried out after the unlock.
    EXPECT_FALSE(secure_store_read("vondo.groupKey")->has_value());
  }
}

}  // namespace
}  // namespace vondo::storage
