// The cloud-drive commands: the two archive transfers, the sign-in listener, the drive's settings for
// the page, and the iCloud commands, which on Linux only say that iCloud is for macOS.
//
// The transfers and the sign-in wait can take minutes: their bodies decode the call on the
// asynchronous pool, hand the call's responder to a task of the blocking pool and return at once, so
// no thread of the asynchronous pool waits on them.
#include <functional>

#include "backup.hpp"
#include "backup/drive.hpp"
#include "backup/loopback.hpp"
#include "commands.hpp"
#include "manifest/google.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"

namespace vondo::backup {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr const char* kICloudOnly = "iCloud backup is available only on macOS.";
constexpr std::string_view kPoolFailure = "backup task failed: ";

/** Answers the call from a blocking-pool task running `work`; the body then returns `Deferred`. */
Result<Reply> answer_later(CommandContext& c, std::function<Result<ordered_json>()> work) {
  // Once the body has returned, the responder is the only way to answer, so a call without one is
  // refused before any work is queued.
  if (c.responder == nullptr) return fail(c.name() + " needs its call's responder");
  // Copied by value because the task can outlive this body, and with it the context that `c`
  // refers to.
  const shell::Responder responder = *c.responder;
  shell::spawn_blocking([responder, work = std::move(work)] {
    // The page is waiting on this task alone, so an exception must become an answer too. The work
    // ends in one of three ways: its value, its error's message, or the exception's text behind
    // the pool prefix.
    try {
      auto answer = work();
      if (answer.ok()) {
        responder.reply_ordered(std::move(*answer));
      } else {
        responder.reject(answer.message());
      }
    } catch (...) {
      responder.reject(std::string(kPoolFailure) + shell::current_exception_text());
    }
  });
  // Returned while the work may still be queued or running. Failures found before this point, such
  // as a bad argument, are returned by the body in the usual way.
  return Reply(commands::Deferred{});
}

// Refusals by the service pass through here as well: a 403 becomes an object with status 403 and
// the service's text, and the page's call still succeeds.
ordered_json http_reply(const HttpReply& reply) {
  ordered_json out;
  out["status"] = reply.status;
  out["body"] = reply.body;
  return out;
}

// All three keys are present whatever happened, with null for what does not apply. A 200 gives a
// null body and an archive object; a 404 gives the service's text and a null archive.
ordered_json drive_download(const DriveDownload& download) {
  ordered_json out;
  out["status"] = download.status;
  out["body"] = download.body ? ordered_json(*download.body) : ordered_json(nullptr);
  // The size means something only beside a name. After a refusal it is 0, and it is left out so
  // that it can't be taken for an empty archive.
  if (download.archive_name) {
    ordered_json archive;
    archive["name"] = *download.archive_name;
    archive["size"] = download.archive_size;
    out["archive"] = std::move(archive);
  } else {
    out["archive"] = nullptr;
  }
  return out;
}

/** Decodes every named text argument, in order; the first failure. */
Status text_args(const CommandContext& c, std::initializer_list<const char*> keys) {
  // The decoded values are dropped, since the iCloud commands only need to know that the call was
  // well formed.
  for (const char* key : keys) {
    if (auto value = commands::arg<std::string>(c, key); !value.ok()) return value.error();
  }
  return ok_status();
}

ordered_json google_settings() {
  const auto endpoints = manifest::google_endpoints();
  // An unset client id or secret reaches the page as null, so it need not treat an empty string as
  // a special case.
  const auto text_or_null = [](const std::string& text) {
    return text.empty() ? ordered_json(nullptr) : ordered_json(text);
  };
  ordered_json out;
  out["authorizationEndpoint"] = endpoints.authorization;
  out["tokenEndpoint"] = endpoints.token;
  out["revocationEndpoint"] = endpoints.revocation;
  // The configured value is only the origin. The path added here must stay in step with the one
  // download_archive builds for itself, and likewise for the upload address below.
  out["driveApi"] = endpoints.drive_api + "/drive/v3";
  out["uploadApi"] = endpoints.upload + "/upload/drive/v3";
  out["clientId"] = text_or_null(endpoints.client_id);
  out["clientSecret"] = text_or_null(endpoints.client_secret);
  return out;
}

void register_transfers(commands::CommandTable& table) {
  table.add("drive_upload_archive", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto name = commands::arg<std::string>(c, "name");
    if (!name.ok()) return name.error();
    auto token = commands::arg<std::string>(c, "accessToken");
    if (!token.ok()) return token.error();
    // Accepted as any JSON value, since upload_archive sends it on as text without looking inside.
    auto metadata = commands::arg<json>(c, "metadata");
    if (!metadata.ok()) return metadata.error();
    auto type = commands::arg<std::string>(c, "contentType");
    if (!type.ok()) return type.error();
    // Everything the task needs is moved into it or built here, never captured by reference,
    // because this body returns before the upload runs. The metadata becomes compact text at this
    // point, on the calling thread.
    return answer_later(c,
                        [name = std::move(*name), token = std::move(*token), metadata = metadata->dump(),
                         type = std::move(*type)]() -> Result<ordered_json> {
                          auto reply = upload_archive(configured_drive_link(), name, token, metadata, type);
                          if (!reply.ok()) return reply.error();
                          return http_reply(*reply);
                        });
  });
  table.add("drive_download_archive", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto id = commands::arg<std::string>(c, "fileId");
    if (!id.ok()) return id.error();
    auto token = commands::arg<std::string>(c, "accessToken");
    if (!token.ok()) return token.error();
    // The id becomes part of a URL path, so one with a slash or a question mark is refused here,
    // before a task is queued. download_archive repeats the check for its other callers.
    if (!is_drive_file_id(*id)) return fail("Not a Google Drive file.");
    return answer_later(c, [id = std::move(*id), token = std::move(*token)]() -> Result<ordered_json> {
      auto download = download_archive(configured_drive_link(), id, token);
      if (!download.ok()) return download.error();
      return drive_download(*download);
    });
  });
  table.add("google_drive_settings", Mode::Sync,
            [](CommandContext&) -> Result<Reply> { return Reply(google_settings()); });
}

void register_sign_in(commands::CommandTable& table) {
  // Answers with the listener's port, which the page then passes to the wait and cancel commands
  // to say which listener it means.
  table.add("oauth_loopback_start", Mode::Sync, [](CommandContext&) -> Result<Reply> {
    auto port = oauth_loopback_start();
    if (!port.ok()) return port.error();
    return Reply(json(*port));
  });
  table.add("oauth_loopback_wait", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto port = commands::arg<std::uint16_t>(c, "port");
    if (!port.ok()) return port.error();
    auto timeout = commands::arg<std::uint64_t>(c, "timeoutSecs");
    if (!timeout.ok()) return timeout.error();
    auto state = commands::optional_arg<std::string>(c, "state");
    if (!state.ok()) return state.error();
    LoopbackWait wait;
    wait.port = *port;
    // The page's number of seconds goes through loopback_wait_limit and is not used as the limit
    // directly.
    wait.limit = loopback_wait_limit(*timeout);
    wait.state = std::move(*state);
    return answer_later(c, [wait = std::move(wait)]() -> Result<ordered_json> {
      auto query = oauth_loopback_wait(wait);
      if (!query.ok()) return query.error();
      return ordered_json(std::move(*query));
    });
  });
  table.add("oauth_loopback_cancel", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto port = commands::arg<std::uint16_t>(c, "port");
    if (!port.ok()) return port.error();
    // Nothing is reported back from the cancel, so the page gets null whatever it found.
    oauth_loopback_cancel(*port);
    return commands::null_reply();
  });
}

// Each command decodes its arguments before answering, so a malformed call gets its argument error
// and not the message about macOS.
void register_icloud(commands::CommandTable& table) {
  table.add("cloudkit_status", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    if (auto args = text_args(c, {"container"}); !args.ok()) return args.error();
    // A plain answer and not a failure, so the page can ask whether iCloud is there without
    // handling an error. The other four commands fail.
    return Reply(json("unsupported"));
  });
  table.add("cloudkit_list", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    if (auto args = text_args(c, {"container"}); !args.ok()) return args.error();
    return fail(kICloudOnly);
  });
  table.add("cloudkit_delete", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    if (auto args = text_args(c, {"container", "recordName"}); !args.ok()) return args.error();
    return fail(kICloudOnly);
  });
  table.add("cloudkit_fetch_archive", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    if (auto args = text_args(c, {"container", "recordName"}); !args.ok()) return args.error();
    return fail(kICloudOnly);
  });
  table.add("cloudkit_save_archive", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    if (auto args = text_args(c, {"container", "recordName", "deviceId", "createdAt", "name"}); !args.ok()) {
      return args.error();
    }
    if (auto metadata = commands::arg<json>(c, "metadata"); !metadata.ok()) return metadata.error();
    // Dereferenced without a check because text_args has already decoded this argument; "name"
    // must stay in the list above. A wrong archive name is reported ahead of the macOS message.
    if (!is_archive_name(*commands::arg<std::string>(c, "name"))) return fail("Not a backup archive.");
    return fail(kICloudOnly);
  });
}

}  // namespace

// These commands share one table with those of register_commands, and none of the names added here
// begins with "backup_", so the two sets do not collide.
void register_drive_commands(commands::CommandTable& table) {
  register_transfers(table);
  register_sign_in(table);
  register_icloud(table);
}

}  // namespace vondo::backup
