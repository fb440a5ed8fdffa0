/*
 * Answers the page's updater, resource-close and restart commands. A check that finds a newer
 * release keeps it under a numeric id, and the page sends that id back to download, install or
 * close it. Checks, downloads and installs run as blocking jobs that share the state and settle
 * the call through its responder, while close and restart are handled on the calling thread. An
 * install needs a download made earlier under the same id, or in the same combined command.
 */
#include "shell/updater_commands.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "shell/app_dirs.hpp"
#include "shell/log.hpp"
#include "shell/runtime.hpp"
#include "shell/updater.hpp"

namespace vondo::shell {
namespace {

using json = nlohmann::json;

/** One checked release the page holds by its id, with the package once it is downloaded. */
struct Pending {
  updater::Release release;
  std::mutex busy;  // one download or install at a time
  // Null until a download succeeds and again after an install; downloads and installs touch it
  // only while holding `busy`.
  std::unique_ptr<updater::StagedPackage> staged;
};

Bytes message_bytes(const json& message) {
  const std::string text = message.dump();
  return Bytes(text.begin(), text.end());
}

/** The page's channel named by `key` ("__CHANNEL__:<id>"), or nothing. */
std::optional<Channel> channel_arg(const Call& call, const char* key) {
  const auto& args = call.args();
  if (!args.contains(key) || !args[key].is_string()) return std::nullopt;
  const std::string text = args[key].get<std::string>();
  const std::string prefix = "__CHANNEL__:";
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string digits = text.substr(prefix.size());
  // Nine digits give at most 999999999, which fits 32 bits, so `stoul` cannot throw and the cast
  // loses nothing. "__CHANNEL__:42" yields 42; a sign, a space or a tenth digit yields nothing.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return Channel{call.window, static_cast<std::uint32_t>(std::stoul(digits))};
}

// The handle id in the call's arguments. Negative, fractional and string values give nothing, as
// does 0, because the ids handed out start at 1.
std::optional<std::uint32_t> rid_arg(const Call& call) {
  const auto& args = call.args();
  if (!args.contains("rid") || !args["rid"].is_number_unsigned()) return std::nullopt;
  const auto rid = args["rid"].get<std::uint64_t>();
  if (rid == 0 || rid > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(rid);
}

}  // namespace

// `mutex` guards `handles` and `last_rid`. `base` and `sink` are set during construction and only
// read afterwards, so jobs use them without the lock, and `sink` may be called from several jobs
// at once.
struct UpdaterCommands::State {
  updater::Config base;
  ChannelSink sink;
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<Pending>> handles;
  std::uint32_t last_rid = 0;

  /** The configuration with what is read at each call: the AppImage and the staging directory. */
  updater::Config config() const {
    updater::Config config = base;
    config.target = updater::running_appimage();
    // When the cache directory cannot be found, `staging_dir` stays empty.
    if (auto cache = app_cache_dir(); cache.ok()) config.staging_dir = *cache / "updates";
    return config;
  }

  // Returns shared ownership, so a job keeps its release and package even if the page closes the
  // id meanwhile.
  std::shared_ptr<Pending> find(std::uint32_t rid) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = handles.find(rid);
    return found == handles.end() ? nullptr : found->second;
  }

  std::uint32_t keep(updater::Release release) {
    auto pending = std::make_shared<Pending>();
    pending->release = std::move(release);
    std::lock_guard<std::mutex> lock(mutex);
    handles.emplace(++last_rid, std::move(pending));
    return last_rid;
  }

  bool close(std::uint32_t rid) {
    // Declared before the lock because locals are destroyed in reverse order: the mutex is
    // released first, then this reference. If a job still holds the handle, its package lives
    // until that job ends.
    std::shared_ptr<Pending> dropped;  // its package is removed outside the lock
    std::lock_guard<std::mutex> lock(mutex);
    auto found = handles.find(rid);
    if (found == handles.end()) return false;
    dropped = std::move(found->second);
    handles.erase(found);
    return true;
  }

  /** Downloads into the handle; the caller holds its `busy` lock. */
  Status download(Pending& pending, const updater::Config& config, const std::optional<Channel>& channel) {
    updater::DownloadEvents events;
    if (channel) {
      // Capturing `this` relies on the running job holding the state by shared pointer for the
      // whole download.
      events.started = [this, channel](std::optional<std::uint64_t> length) {
        sink(*channel, message_bytes({{"event", "Started"},
                                      {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}}));
      };
      events.progress = [this, channel](std::uint64_t chunk) {
        sink(*channel, message_bytes({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}));
      };
    }
    // Drops an earlier package first, so after a failed second download an install is refused
    // instead of using the old file.
    pending.staged.reset();
    auto staged = updater::download(config, pending.release, events);
    if (!staged.ok()) {
      log("updater", "download of " + pending.release.version + " failed: " + staged.message());
      return staged.error();
    }
    pending.staged = std::move(*staged);
    // Sent only once the package has verified and is staged; it marks the end of the download, not
    // of an install.
    if (channel) sink(*channel, message_bytes({{"event", "Finished"}}));
    return ok_status();
  }

  Status install(Pending& pending, const updater::Config& config) {
    if (!pending.staged) return fail("The update has not been downloaded yet.");
    auto installed = updater::install(*pending.staged, config);
    if (!installed.ok()) return installed;
    log("updater", "installed " + pending.release.version + " over " + config.target.string());
    // A second install under this id is refused until the package is downloaded again.
    pending.staged.reset();
    return ok_status();
  }
};

UpdaterCommands::UpdaterCommands(const ApplicationContext& context, ChannelSink sink)
    : state_(std::make_shared<State>()) {
  state_->base.endpoint = context.updater_endpoint;
  state_->base.public_key = context.updater_public_key;
  state_->base.ca_file = context.updater_ca_file;
  state_->base.current_version = context.identity.version;
  state_->sink = std::move(sink);
}

UpdaterCommands::~UpdaterCommands() = default;

bool UpdaterCommands::dispatch(const Call& call, const Responder& responder) {
  const std::string& name = call.command;
  // Each job captures this copy, so the state outlives the `UpdaterCommands` object if that is
  // destroyed while a job runs.
  auto state = state_;

  if (name == "plugin:updater|check") {
    std::chrono::milliseconds limit = updater::kCheckLimit;
    const auto& args = call.args();
    if (args.contains("timeout") && args["timeout"].is_number() && args["timeout"].get<double>() > 0) {
      // The page can only shorten the limit: 5000 gives five seconds, 60000 still gives fifteen. A
      // missing, zero, negative or non-numeric timeout keeps the default.
      limit = std::min(limit, std::chrono::milliseconds(static_cast<long long>(args["timeout"].get<double>())));
    }
    spawn_blocking([state, limit, responder] {
      const auto config = state->config();
      auto found = updater::check(config, limit);
      if (!found.ok()) {
        log("updater", found.message());  // the whole cause; the window shows the sentence before it
        responder.reject(updater::shown_failure(found.message()));
        return;
      }
      // Nothing newer is a success: the page gets null and no id is kept.
      if (!*found) {
        responder.reply(nullptr);
        return;
      }
      const updater::Release& release = **found;
      json answer = {{"currentVersion", release.current_version},
                     {"version", release.version},
                     {"date", release.date.empty() ? json(nullptr) : json(release.date)},
                     {"body", release.notes.empty() ? json(nullptr) : json(release.notes)}};
      // Stores a copy under a new id, so two checks that find the same version give two
      // independent handles.
      answer["rid"] = state->keep(release);
      responder.reply(std::move(answer));
    });
    return true;
  }

  // The combined command sets both flags, so one job downloads and then installs.
  const bool download = name == "plugin:updater|download" || name == "plugin:updater|download_and_install";
  const bool install = name == "plugin:updater|install" || name == "plugin:updater|download_and_install";
  if (download || install) {
    const auto rid = rid_arg(call);
    auto pending = rid ? state->find(*rid) : nullptr;
    if (!pending) {
      responder.reject("No checked update has that id; check for updates again.");
      return true;
    }
    const auto channel = channel_arg(call, "onEvent");
    spawn_blocking([state, pending, channel, download, install, responder] {
      // Tries the lock instead of waiting, so a second request for the same id is rejected at once
      // and does not hold up a pool thread. The lock spans both steps, so no other job can replace
      // the package between download and install.
      std::unique_lock<std::mutex> busy(pending->busy, std::try_to_lock);
      if (!busy.owns_lock()) {
        responder.reject("The update is already downloading or installing.");
        return;
      }
      const auto config = state->config();
      if (download) {
        if (auto done = state->download(*pending, config, channel); !done.ok()) {
          responder.reject(updater::shown_failure(done.message()));
          return;
        }
      }
      if (install) {
        if (auto done = state->install(*pending, config); !done.ok()) {
          responder.reject(done.message());
          return;
        }
      }
      responder.reply(nullptr);
    });
    return true;
  }

  if (name == "plugin:resources|close") {
    const auto rid = rid_arg(call);
    if (!rid || !state->close(*rid)) {
      responder.reject("No open resource has that id.");
    } else {
      responder.reply(nullptr);
    }
    return true;
  }

  if (name == "plugin:process|restart") {
    const auto command = updater::restart_command(updater::running_appimage());
    log("updater", "restarting as " + command.program);
    // Success replaces the process, so the page gets no reply; reaching the next line means exec
    // failed.
    auto failed = updater::exec(command);
    responder.reject(failed.message());
    return true;
  }
  // False means the command is not one handled here; a rejected command still returns true because
  // it has been answered.
  return false;
}

}  // namespace vondo::shell
