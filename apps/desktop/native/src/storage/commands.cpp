// The IPC commands of library storage: SQL for the windows, the windows' keyring items, factory reset.
// Each is asynchronous and hands its blocking work (a database request, a keyring call) to the blocking
// pool, waiting there for the answer.
#include "commands.hpp"

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <string>

#include "batch_frame.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"
#include "storage.hpp"

namespace vondo::storage {
namespace {

using commands::CommandContext;
using commands::invalid_arg;
using commands::Mode;
using commands::Reply;
using shell::on_blocking_pool;

/**
 * How long one page's query may run. Every window's reads share the one read connection, so a page's
 * query holds the others' until it ends: the strip's and the HUD's reads are short, the main window's
 * library views may take longer.
 */
std::chrono::milliseconds page_query_limit(const std::string& window) {
  return window == "main" ? std::chrono::seconds(10) : std::chrono::seconds(2);
}

/** The most rows one nearest-neighbour search answers. */
constexpr std::uint32_t kMostNeighbours = 4096;
/** The most numbers a query vector may have. */
constexpr std::size_t kLongestVector = 2048;

/** A non-empty list of finite numbers. */
Result<std::vector<float>> vector_arg(const CommandContext& context) {
  auto raw = commands::arg<Json>(context, "vector");
  if (!raw.ok()) return raw.error();
  if (!raw->is_array() || raw->empty() || raw->size() > kLongestVector) {
    return invalid_arg(context, "vector", "expected 1 to " + std::to_string(kLongestVector) + " numbers");
  }
  std::vector<float> vector;
  vector.reserve(raw->size());
  for (const auto& number : *raw) {
    if (!number.is_number() || !std::isfinite(number.get<double>())) {
      return invalid_arg(context, "vector", "expected finite numbers");
    }
    vector.push_back(number.get<float>());
  }
  return vector;
}

Result<std::vector<DatabaseStatement>> statements_arg(const CommandContext& context) {
  auto raw = commands::arg<Json>(context, "statements");
  if (!raw.ok()) return raw.error();
  if (!raw->is_array()) {
    return invalid_arg(
        context, "statements",
        std::string("invalid type: ") + (raw->is_object() ? "map" : raw->type_name()) + ", expected a sequence");
  }
  std::vector<DatabaseStatement> statements;
  statements.reserve(raw->size());
  for (const auto& element : *raw) {
    auto statement = decode_statement(element);
    if (!statement.ok()) return invalid_arg(context, "statements", statement.message());
    statements.push_back(std::move(*statement));
  }
  return statements;
}

/** The statements of a batch frame, its body parameters filled in. */
Result<std::vector<DatabaseStatement>> framed_statements(CommandContext& context) {
  auto body = commands::binary_body(context);
  if (!body.ok()) return body.error();
  const std::optional<std::string> key = commands::optional_header(context, std::string(kSealKeyHeader));
  auto statements = decode_batch_frame(**body, key ? std::optional<std::string_view>(*key) : std::nullopt);
  if (!statements.ok()) return invalid_arg(context, "statements", statements.message());
  return statements;
}

enum class SecretUse { Read, Change };

/** The item name of a keyring command, when the calling window may use that item this way. */
Result<std::string> window_secret_arg(const CommandContext& context, SecretUse use) {
  auto key = commands::arg<std::string>(context, "key");
  if (!key.ok()) return key.error();
  if (!is_window_secret(*key)) return fail("secret-store item not available to windows: " + *key);
  const std::string& window = context.window();
  const bool allowed = use == SecretUse::Read ? window_may_read_secret(window, *key) : window == "main";
  if (!allowed) return fail("secret-store item not available to the " + window + " window: " + *key);
  return key;
}

/**
 * Held around every window write to the keyring, so that a write made only when the item is absent
 * reads and writes with no other window's write in between: two windows starting together on a new
 * installation then agree on one identity and one group key.
 */
std::mutex& window_secret_writes() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void register_commands(commands::CommandTable& table, const DatabaseWorker& database) {
  table.add("database_select", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto sql = commands::arg<std::string>(c, "sql");
    if (!sql.ok()) return sql.error();
    auto params = commands::arg<std::vector<Json>>(c, "params");
    if (!params.ok()) return params.error();
    auto rows = on_blocking_pool([queue = database.reader(), app = &c.app, sql = std::move(*sql),
                                  params = std::move(*params), limit = page_query_limit(c.window())]() mutable {
      return select(queue, app, std::move(sql), std::move(params), limit);
    });
    if (!rows.ok()) return rows.error();
    return Reply(Json(std::move(*rows)));
  });

  table.add("database_execute", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto sql = commands::arg<std::string>(c, "sql");
    if (!sql.ok()) return sql.error();
    auto params = commands::arg<std::vector<Json>>(c, "params");
    if (!params.ok()) return params.error();
    auto result = on_blocking_pool(
        [queue = database.sender(), app = &c.app, sql = std::move(*sql), params = std::move(*params)]() mutable {
          return execute(queue, app, std::move(sql), std::move(params));
        });
    if (!result.ok()) return result.error();
    return Reply(result->to_json());
  });

  // A batch comes as JSON, or as a frame of bytes whose long body travels unquoted (storage/batch_frame.hpp).
  table.add("database_execute_batch", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto statements = c.call.has_binary_body() ? framed_statements(c) : statements_arg(c);
    if (!statements.ok()) return statements.error();
    auto result =
        on_blocking_pool([queue = database.sender(), app = &c.app, statements = std::move(*statements)]() mutable {
          return execute_batch(queue, app, std::move(statements));
        });
    if (!result.ok()) return result.error();
    return Reply(result->to_json());
  });

  // The rows nearest to a vector, as the vector table's own query answers them, without scanning every
  // embedding (storage/vector_codes.hpp).
  table.add("database_nearest_vectors", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto vector = vector_arg(c);
    if (!vector.ok()) return vector.error();
    auto k = commands::arg<std::uint32_t>(c, "k");
    if (!k.ok()) return k.error();
    if (*k < 1 || *k > kMostNeighbours) {
      return invalid_arg(c, "k", "expected 1 to " + std::to_string(kMostNeighbours));
    }
    auto rows = on_blocking_pool([queue = database.reader(), app = &c.app, vector = std::move(*vector),
                                  k = int(*k)]() mutable { return nearest_vectors(queue, app, std::move(vector), k); });
    if (!rows.ok()) return rows.error();
    return Reply(Json(std::move(*rows)));
  });

  table.add("database_revision", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto value = on_blocking_pool([queue = database.sender()] { return revision(queue); });
    if (!value.ok()) return value.error();
    return Reply(Json(*value));
  });

  table.add("secure_store_get", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto key = window_secret_arg(c, SecretUse::Read);
    if (!key.ok()) return key.error();
    auto value = on_blocking_pool([key = *key]() -> Result<std::optional<std::string>> {
      if (auto access = window_keyring_access(); !access.ok()) return access.error();
      return secure_store_read(key);
    });
    if (!value.ok()) return value.error();
    return Reply(value->has_value() ? Json(**value) : Json(nullptr));
  });

  // With `ifAbsent`, an item that exists is kept, and the reply is the text the item holds afterwards
  // (the existing one or the value written); without it, the value replaces the item and the reply is
  // null.
  table.add("secure_store_set", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto key = window_secret_arg(c, SecretUse::Change);
    if (!key.ok()) return key.error();
    auto value = commands::arg<std::string>(c, "value");
    if (!value.ok()) return value.error();
    auto if_absent = commands::optional_arg<bool>(c, "ifAbsent");
    if (!if_absent.ok()) return if_absent.error();
    const bool only_new = if_absent->value_or(false);
    auto stored = on_blocking_pool([key = *key, value = *value, only_new]() -> Result<std::string> {
      if (auto access = window_keyring_access(); !access.ok()) return access.error();
      std::lock_guard lock(window_secret_writes());
      if (only_new) {
        auto existing = secure_store_read(key);
        if (!existing.ok()) return existing.error();
        if (existing->has_value()) return std::move(**existing);
      }
      if (auto written = secure_store_write(key, value); !written.ok()) return written.error();
      return value;
    });
    if (!stored.ok()) return stored.error();
    return only_new ? Reply(Json(std::move(*stored))) : commands::null_reply();
  });

  table.add("secure_store_remove", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto key = window_secret_arg(c, SecretUse::Change);
    if (!key.ok()) return key.error();
    auto removed = on_blocking_pool([key = *key]() -> Status {
      if (auto access = window_keyring_access(); !access.ok()) return access;
      std::lock_guard lock(window_secret_writes());
      return secure_store_delete(key);
    });
    if (!removed.ok()) return removed.error();
    return commands::null_reply();
  });

  table.add("factory_reset", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto reset = on_blocking_pool([&database] { return factory_reset_blocking(database); });
    if (!reset.ok()) return reset.error();
    return commands::null_reply();
  });
}

}  // namespace vondo::storage
