// The shell's web side in a real WebKit under the test session's X display.
#include "shell/web_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "manifest/google.hpp"
#include "manifest/manifest.hpp"
#include "manifest/relay.hpp"
#include "shell/main_loop.hpp"
#include "tests/support/drive_double.hpp"
#include "web_support.hpp"

namespace vondo::shell {
namespace {

using json = nlohmann::json;
using testing::run_script;

// The page tries two scripts: a module from its own origin, which the policy allows, and an inline
// one, which it must refuse. inlineRan exists only if the refusal fails.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title>
<script type="module" src="./app.js"></script>
<script>window.inlineRan = true;</script></head><body>test page</body></html>)";

// got and senders grow together, so the same index in both describes one message. The module has
// no await, so once another script sees moduleRan the listen calls have been made as well.
constexpr const char* kScript = R"(window.moduleRan = true;
window.got = [];
window.senders = [];
for (const event of ['test://ping', 'clipboard://changed', 'vondo://hud-action']) {
  window.__VONDO_SHELL__.listen(event, (m) => { window.got.push(m.payload); window.senders.push(m.sender); });
})";

class WebHostTest : public ::testing::Test {
 protected:
  // Runs once for each suite, including DrivePolicyTest, which inherits it. Initialising GTK a
  // second time has no effect.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/desktop-session";
    mark_main_thread();
  }

  // Builds the assets, then the context that maps them, then the host, and returns only when both
  // windows have loaded and run their module. Tests can therefore emit or invoke at once.
  void SetUp() override {
    assets_.add("/main.html", kPage);
    assets_.add("/strip.html", kPage);
    assets_.add("/app.js", kScript);
    context_ = manifest::build_application_context();
    context_.assets = assets_.map();
    for (auto& [label, permissions] : context_.permissions) {
      if (label == "main") permissions.events.insert("test://ping");
    }
    host_ = std::make_unique<WebHost>(
        context_, [this](Call& call, const Responder& responder) { return dispatch(call, responder); },
        WebHost::Options{});
    for (const char* label : {"main", "strip"}) {
      auto window = host_->create_window(label);
      ASSERT_TRUE(window.ok()) << window.message();
      ASSERT_TRUE(testing::wait_for_load((*window)->web_view())) << label;
      // The module script runs after the load event; wait for it.
      ASSERT_TRUE(testing::pump_until(
          [&] { return run_script(view(label), "return window.moduleRan === true;").value == "true"; }));
    }
  }

  // Stands in for the program's commands. Returning true means the call was taken and is answered
  // through the responder, now or later; false makes the host reject it as not found.
  bool dispatch(Call& call, const Responder& responder) {
    // Recorded before the command is looked at, even for unknown names, so a call missing from the
    // list never got as far as dispatch.
    calls_.push_back(call.command + "@" + call.window);
    if (call.command == "echo_arguments") {
      // The window's name comes from the call and not from the page's arguments, so the echo shows
      // which window the host believes is asking.
      responder.reply({{"args", call.args()}, {"window", call.window}});
    } else if (call.command == "binary_reply") {
      // Parentheses, not braces: 1,048,576 bytes of value 7.
      responder.reply_bytes(Bytes(1024 * 1024, 7));
    } else if (call.command == "binary_body") {
      // The lookup gives a null pointer when the header is absent, and the reply then carries an
      // empty id.
      const std::string* id = call.header("vondo-blob-id");
      if (!call.has_binary_body()) {
        responder.reject("binary_body takes a binary body");
      } else {
        responder.reply({{"size", call.body().size()}, {"id", id ? *id : ""}, {"last", call.body().back()}});
      }
    } else if (call.command == "later_reply") {
      // The thread takes a copy of the responder, because the reference passed to dispatch may be
      // gone by the time it answers.
      repliers_.emplace_back([responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // answered after the call has returned
        responder.reply("from another thread");
      });
    } else if (call.command == "subscribe_frames") {
      // A channel arrives as text: a prefix of 12 characters followed by a decimal id. With 7
      // after the prefix the text is 13 long and the id is 7; text of 12 characters or fewer gives
      // id 0.
      Channel channel{call.window,
                      call.args()["channel"].get<std::string>().size() > 12
                          ? static_cast<std::uint32_t>(std::stoul(call.args()["channel"].get<std::string>().substr(12)))
                          : 0u};
      // Bytes(i, i) is i bytes of value i, so the frames are [1], [2,2] and [3,3,3], and a lost,
      // swapped or shortened frame shows at once.
      for (std::uint8_t i = 1; i <= 3; ++i) host_->send_channel(channel, Bytes(i, i));
      // The fourth frame is sent from another thread. Joining at once keeps it behind the first
      // three and ahead of the reply.
      std::thread([this, channel] { host_->send_channel(channel, Bytes{0, 255}); }).join();
      responder.reply(nullptr);
    } else if (call.command == "quit_app") {
      responder.reject("Vondo's database is closed.");
    } else if (call.command == "broken_text_error") {
      // The two bytes before ".txt" are not valid UTF-8, as a file name on Linux may contain. The
      // page is expected to get a replacement character for each.
      responder.reject("cannot read \xff\xfe.txt");
    } else {
      return false;
    }
    return true;
  }

  // Only for the labels created in SetUp; the window is used without a check that it exists.
  WebKitWebView* view(const std::string& label) { return host_->window(label)->web_view(); }

  testing::TestAssets assets_;
  ApplicationContext context_;
  std::unique_ptr<WebHost> host_;
  // Entries have the form command@window, in the order the calls reached dispatch.
  std::vector<std::string> calls_;
  std::vector<std::jthread> repliers_;  // joined first, before the host they answer through goes
};

TEST_F(WebHostTest, PagesAreServedUnderTheirWindowsPolicy) {
  // The policy follows the window, whatever page it shows.
  const std::string policy_of_main_page = "return (await fetch('./main.html')).headers.get('content-security-policy');";
  // Both windows fetch the same file, so a difference between the two headers can come only from
  // the window that asks.
  auto csp = run_script(view("main"), policy_of_main_page);
  ASSERT_TRUE(csp.ok) << csp.value;
  // The run's relay and drive doubles (desktop-session names closed ports) are the additions to the release
  // policy.
  std::vector<std::string> doubles = manifest::relay_test_origins();
  // The expected policy is built from the same environment the context was built from, so the test
  // holds with or without a drive double in the run.
  if (auto google = manifest::google_test_origin()) doubles.push_back(*google);
  // Script results come back as JSON text, so the header value has to be parsed out of its quotes
  // before it is compared.
  EXPECT_EQ(json::parse(csp.value),
            manifest::content_security_policy(false, manifest::Reach::OutsideServices, doubles));
  EXPECT_EQ(json::parse(run_script(view("strip"), policy_of_main_page).value),
            manifest::content_security_policy(false, manifest::Reach::OwnSchemes));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view("main"))), "app://localhost/main.html");
  // The module script ran; the inline one was refused.
  EXPECT_EQ(run_script(view("main"), "return [window.moduleRan, window.inlineRan === undefined];").value,
            "[true,true]");
  // crypto.subtle exists only in a secure context, so this shows that the engine treats the app
  // scheme as one.
  EXPECT_EQ(run_script(view("main"), "return window.isSecureContext && !!crypto.subtle;").value, "true");
  EXPECT_EQ(run_script(view("main"), "try { eval('1'); return 'eval ran'; } catch (e) { return 'refused'; }").value,
            "\"refused\"");
  // An unknown asset is a normal 404 response; a fetch that failed outright would throw and give
  // no status.
  EXPECT_EQ(run_script(view("main"), "return (await fetch('./missing.js')).status;").value, "404");
}

TEST_F(WebHostTest, CommandsCarryJsonAndBytes) {
  // The accented letter checks that text survives the trip in both directions as UTF-8.
  auto echo = run_script(view("main"), "return await __VONDO_SHELL__.invoke('echo_arguments', {text: 'hé', n: 2});");
  ASSERT_TRUE(echo.ok) << echo.value;
  EXPECT_EQ(json::parse(echo.value), (json{{"args", {{"text", "hé"}, {"n", 2}}}, {"window", "main"}}));

  // The body is 3 MiB of zeros except for a final 9. Seeing both the full size and that last byte
  // in the reply means the end of the body arrived too.
  auto bytes = run_script(view("main"), R"(
    const body = new Uint8Array(3 * 1024 * 1024); body[body.length - 1] = 9;
    return await __VONDO_SHELL__.invoke('binary_body', body, {headers: {'vondo-blob-id': 'abc'}});)");
  ASSERT_TRUE(bytes.ok) << bytes.value;
  EXPECT_EQ(json::parse(bytes.value), (json{{"size", 3 * 1024 * 1024}, {"id", "abc"}, {"last", 9}}));

  auto raw = run_script(view("main"), R"(
    const reply = await __VONDO_SHELL__.invoke('binary_reply', {});
    return [reply instanceof ArrayBuffer, reply.byteLength, new Uint8Array(reply)[5]];)");
  EXPECT_EQ(raw.value, "[true,1048576,7]");
  // Answered from another thread about 50 ms after dispatch returned, so the page's promise has to
  // stay open until then.
  EXPECT_EQ(run_script(view("main"), "return await __VONDO_SHELL__.invoke('later_reply', {});").value,
            "\"from another thread\"");
}

TEST_F(WebHostTest, ErrorsRejectWithTheirText) {
  // Gives the type of the rejection along with its value, because pages are to receive a plain
  // string and not an Error object. A call that succeeds yields 'resolved' and fails the
  // comparison.
  auto rejection = [&](const std::string& label, const std::string& command) {
    return run_script(view(label), "try { await __VONDO_SHELL__.invoke('" + command +
                                       "', {}); return 'resolved'; } catch (e) { return [typeof e, e]; }")
        .value;
  };
  EXPECT_EQ(rejection("main", "quit_app"), R"(["string","Vondo's database is closed."])");
  EXPECT_EQ(rejection("main", "no_such_command"), R"(["string","Command no_such_command not found"])");
  // The space has to survive the trip to the shell: the name comes back whole in an ordinary "not
  // found".
  EXPECT_EQ(rejection("main", "Bad Name"), R"(["string","Command Bad Name not found"])");
  // The strip may not quit the program: refused before dispatch.
  const size_t before = calls_.size();
  EXPECT_EQ(rejection("strip", "quit_app"), R"(["string","Command quit_app not allowed by ACL"])");
  // dispatch records each call it sees, so an unchanged count shows that the refusal came before
  // it.
  EXPECT_EQ(calls_.size(), before);
  EXPECT_EQ(rejection("strip", "plugin:window|close"),
            R"(["string","Command plugin:window|close not allowed by ACL"])");
}

TEST_F(WebHostTest, BothTransportsRefuseWithTheSameTexts) {
  // JSON commands go as script messages; the ipc scheme carries the rest. A page may use either
  // directly: each refusal, and each reply, must be the same over both.
  const std::string both = R"(
    const viaScheme = async (command, args) => {
      const response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
        method: 'POST', body: JSON.stringify(args), headers: {'content-type': 'application/json'},
      });
      const text = await response.text();
      return response.ok ? JSON.parse(text) : ['error', text];
    };
    const viaMessage = async (command, args) => {
      const reply = await window.webkit.messageHandlers.vondo.postMessage(
          JSON.stringify(command) + '\n' + JSON.stringify(args));
      return reply[0] === 'e' ? ['error', reply.slice(1)] : JSON.parse(reply.slice(1));
    };
    const out = [];
    for (const [command, args] of CASES) out.push([await viaScheme(command, args), await viaMessage(command, args)]);
    return out;)";
  // args is pasted into the script as JavaScript source, while reply is JSON that both transports
  // must give.
  struct Case {
    const char* window;
    const char* command;
    const char* args;
    const char* reply;
  };
  for (
      const auto& c : std::vector<Case>{
          {"main", "echo_arguments", "{\"text\": \"h\\u00e9 \\u2028\"}",
           R"({"args":{"text":"hé \u2028"},"window":"main"})"},
          {"main", "quit_app", "{}", R"(["error","Vondo's database is closed."])"},
          {"main", "no_such_command", "{}", R"(["error","Command no_such_command not found"])"},
          {"main", "Bad Name", "{}", R"(["error","Command Bad Name not found"])"},
          {"strip", "quit_app", "{}", R"(["error","Command quit_app not allowed by ACL"])"},
          {"strip", "plugin:window|close", "{}", R"(["error","Command plugin:window|close not allowed by ACL"])"},
          {"main", "plugin:event|emit", "{}",
           R"(["error","invalid args `event` for command `event|emit`: missing required key event"])"},
          {"strip", "plugin:event|emit", "{\"event\": \"clipboard://changed\"}",
           R"(["error","Event clipboard://changed comes only from Vondo's back end; the window strip may not emit it"])"},
          {"main", "broken_text_error", "{}", R"(["error","cannot read \ufffd\ufffd.txt"])"},
          {"main", "echo_arguments", "{\"text\": \"\\ud800\"}",
           R"(["error","echo_arguments received arguments that are not valid JSON."])"},
      }) {
    SCOPED_TRACE(std::string(c.window) + " " + c.command);
    std::string script = both;
    // Replaces the 5 characters of CASES with a list holding one pair of command and arguments.
    // dump() quotes the command, so a name with a space or a bar stays a valid string.
    script.replace(script.find("CASES"), 5, "[[" + json(c.command).dump() + ", " + std::string(c.args) + "]]");
    auto got = run_script(view(c.window), script);
    ASSERT_TRUE(got.ok) << got.value;
    const json reply = json::parse(c.reply);
    // One case gives one pair, the scheme's answer first and the message's second, and both must
    // equal the same expected value.
    EXPECT_EQ(json::parse(got.value), json::array({json::array({reply, reply})}));
  }

  // A message that names no command is refused; a raw reply is fetched once, by the window it answers.
  EXPECT_EQ(run_script(view("main"), "return await window.webkit.messageHandlers.vondo.postMessage(42);").value,
            R"("eCommand calls must name their command.")");
  // A reply by message starts with a letter for its kind: e for an error, b for raw bytes. After b
  // comes a token, and the bytes are fetched from the ipc scheme with it. The first fetch uses the
  // token up, so the second is refused.
  auto fetched = run_script(view("main"), R"(
    const reply = await window.webkit.messageHandlers.vondo.postMessage('"binary_reply"\n{}');
    const take = async () => {
      const response = await fetch('ipc://localhost/!reply/' + reply.slice(1), {method: 'POST'});
      return [response.ok, response.ok ? (await response.arrayBuffer()).byteLength : await response.text()];
    };
    return [reply[0], await take(), await take()];)");
  EXPECT_EQ(fetched.value, R"(["b",[true,1048576],[false,"The reply of that command is no longer available."]])");
  auto stolen = run_script(view("main"),
                           "return await window.webkit.messageHandlers.vondo.postMessage('\"binary_reply\"\\n{}');");
  ASSERT_TRUE(stolen.ok) << stolen.value;
  // The result is JSON text; parsing removes the quotes, and substr(1) removes the leading b to
  // leave the token.
  const std::string token = json::parse(stolen.value).get<std::string>().substr(1);
  // This token has not been used yet, so the refusal is due to the window alone. The text is the
  // same as for a spent token and does not tell the strip that a reply is waiting.
  EXPECT_EQ(run_script(view("strip"), "const r = await fetch('ipc://localhost/!reply/" + token +
                                          "', {method: 'POST'}); return [r.ok, await r.text()];")
                .value,
            R"([false,"The reply of that command is no longer available."])");
}

TEST_F(WebHostTest, EventsReachEveryWindowOrOne) {
  host_->emit("test://ping", json{{"to", "all"}});
  host_->emit_to("strip", "test://ping", "strip only");
  // Joining right away means the call has been made before the test goes on, which fixes its place
  // as the last of the three.
  std::thread([this] { host_->emit("test://ping", 3); }).join();  // from another thread
  // The strip gets all three messages and main gets two, since the one addressed to the strip
  // passes it by. Delivery is asynchronous, so the counts are polled.
  ASSERT_TRUE(testing::pump_until([&] { return run_script(view("strip"), "return window.got.length;").value == "3"; }));
  EXPECT_TRUE(testing::pump_until([&] { return run_script(view("main"), "return window.got.length;").value == "2"; }));
  EXPECT_EQ(run_script(view("main"), "return window.got;").value, R"([{"to":"all"},3])");
  EXPECT_EQ(run_script(view("strip"), "return window.got;").value, R"([{"to":"all"},"strip only",3])");

  // Window to window through the shell: the listener learns the sending window from the shell, whatever
  // the payload says.
  EXPECT_TRUE(
      run_script(view("main"), "await __VONDO_SHELL__.emitTo('strip', 'test://ping', {origin: 'toast'}); return 1;")
          .ok);
  EXPECT_TRUE(testing::pump_until([&] { return run_script(view("strip"), "return window.got.length;").value == "4"; }));
  // Looked at only after the strip has its copy, so a message that had wrongly gone to main as
  // well would have had time to show.
  EXPECT_EQ(run_script(view("main"), "return window.got.length;").value, "2");
  // The first three messages came from the back end and have no sender. The fourth names main
  // although its payload claims another origin.
  EXPECT_EQ(run_script(view("strip"), "return [window.got[3], window.senders];").value,
            R"([{"origin":"toast"},[null,null,null,"main"]])");
  // An emit without a target also comes back to the window that sent it.
  EXPECT_TRUE(run_script(view("main"), "await __VONDO_SHELL__.emit('test://ping', 'all'); return 1;").ok);
  EXPECT_TRUE(testing::pump_until([&] { return run_script(view("main"), "return window.got.length;").value == "3"; }));
  EXPECT_EQ(run_script(view("main"), "return window.senders[2];").value, R"("main")");
}

TEST_F(WebHostTest, TheStripCannotReachOutsideServices) {
  // One of the main window's outside services: the strip's policy refuses it before any request.
  auto refused = run_script(view("strip"), R"(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push([e.violatedDirective, e.blockedURI]));
    let outcome;
    try { await fetch('https://huggingface.co/'); outcome = 'fetched'; } catch (e) { outcome = e.name; }
    await new Promise((done) => setTimeout(done, 50));
    return [outcome, violations];)");
  ASSERT_TRUE(refused.ok) << refused.value;
  // Both parts matter: fetch would throw a TypeError for a network failure as well, and only the
  // connect-src violation shows that the policy stopped it.
  EXPECT_EQ(json::parse(refused.value), json::parse(R"(["TypeError", [["connect-src", "https://huggingface.co/"]]])"));
}

/** The windows of a run that names a cloud-drive double with VONDO_GOOGLE_URL. */
class DrivePolicyTest : public WebHostTest {
 protected:
  // The variable has to be set before the base class builds the context and the windows, which
  // happens in its SetUp.
  void SetUp() override {
    const char* saved = std::getenv("VONDO_GOOGLE_URL");
    // Copied into a string because the pointer from getenv may stop being valid once the variable
    // is set again.
    saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("VONDO_GOOGLE_URL", drive_.origin().c_str(), 1);
    WebHostTest::SetUp();
  }
  // Restores the earlier state exactly: a variable that was unset before is removed, not left
  // empty, so later tests in the process see what they would have seen.
  void TearDown() override {
    if (saved_) {
      ::setenv("VONDO_GOOGLE_URL", saved_->c_str(), 1);
    } else {
      ::unsetenv("VONDO_GOOGLE_URL");
    }
  }
  /** What a page's fetch of the double gives: its status, or the error and the policy's refusals. */
  std::string fetch_double(const std::string& label) {
    auto got = run_script(view(label), R"(
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      let outcome;
      try {
        const r = await fetch(')" + drive_.origin() +
                                           R"(/drive/v3/files?spaces=appDataFolder',
                              {headers: {Authorization: 'Bearer none'}});
        outcome = r.status;
      } catch (e) { outcome = e.name; }
      await new Promise((done) => setTimeout(done, 50));
      return [outcome, violations];)");
    // A script failure is returned as text with a prefix, so the comparison in the test fails and
    // prints the reason.
    return got.ok ? got.value : "script failed: " + got.value;
  }

  // Constructed with the fixture and so before SetUp runs, which needs its origin.
  testing::DriveDouble drive_;
  std::optional<std::string> saved_;
};

TEST_F(DrivePolicyTest, OnlyTheMainWindowReachesTheNamedDouble) {
  // The 401 is the double's own answer to a token it does not accept, which proves that the
  // request got through the policy.
  EXPECT_EQ(fetch_double("main"), "[401,[]]") << "the main window's policy admits the double";
  EXPECT_EQ(fetch_double("strip"), R"(["TypeError",["connect-src"]])");
  const auto refused = run_script(
      view("strip"),
      "try { await __VONDO_SHELL__.invoke('oauth_loopback_start', {}); return 'ran'; } catch (e) { return e; }");
  // The fixture's dispatch does not know this command and would lead to "not found"; "not allowed"
  // shows that the window's permissions refused it first.
  EXPECT_NE(refused.value.find("not allowed"), std::string::npos) << refused.value;
}

TEST_F(WebHostTest, PagesCannotEmitTheBackEndsEvents) {
  // The shell's texts arrive as JSON strings and are parsed. If the script itself fails, its raw
  // message is returned and cannot match an expected text.
  auto rejection = [&](const std::string& label, const std::string& call) {
    auto result =
        run_script(view(label), "try { await __VONDO_SHELL__." + call + "; return 'sent'; } catch (e) { return e; }");
    return result.ok ? json::parse(result.value) : json(result.value);
  };
  struct Case {
    const char* window;
    const char* call;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {"strip", "emit('clipboard://changed', {text: 'injected'})",
            "Event clipboard://changed comes only from Vondo's back end; the window strip may not emit it"},
           {"strip", "emitTo('main', 'vondo://hud-action', {action: 'delete', clipId: 'c1'})",
            "Event vondo://hud-action comes only from Vondo's back end; the window strip may not emit it"},
           {"main", "emit('clipboard://other', null)",
            "Event clipboard://other comes only from Vondo's back end; the window main may not emit it"},
           {"strip", "emit('vondo://settings', {origin: 'strip'})", "Event vondo://settings not allowed by ACL"},
           {"strip", "emit('test://ping', 1)", "Event test://ping not allowed by ACL"},
           {"main", "emit('Test://Ping', 1)", "Event Test://Ping is not a valid event name"},
           {"main", "emit('test://ping\u2028', 1)", "Event test://ping\u2028 is not a valid event name"},
       }) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(rejection(c.window, c.call), json(c.error));
  }
  // Nothing reached any listener, and the back end's own events still do.
  testing::pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(run_script(view("main"), "return window.got.length;").value, "0");
  host_->emit_to("main", "clipboard://changed", json{{"text", "copied"}});
  ASSERT_TRUE(testing::pump_until([&] { return run_script(view("main"), "return window.got.length;").value == "1"; }));
  // The sender is null for an event from the back end, which is how a page can tell it from one
  // sent by another window.
  EXPECT_EQ(run_script(view("main"), "return [window.got, window.senders];").value, R"([[{"text":"copied"}],[null]])");
}

TEST_F(WebHostTest, PayloadsReachThePageIntactAndRunNothing) {
  // Text that would end the string or the call in a script built carelessly, a closing script tag, and
  // the two separators that end a line in JavaScript but not in JSON.
  const json payload = {{"text", "\"); window.ran = 1; (\"</script><script>window.ran = 2</script>\u2028\u2029'"},
                        {"line", "a\u2028b\u2029c"}};
  // Sent to both windows; the strip's copy is the one examined.
  host_->emit("test://ping", payload);
  ASSERT_TRUE(testing::pump_until([&] { return run_script(view("strip"), "return window.got.length;").value == "1"; }));
  EXPECT_EQ(json::parse(run_script(view("strip"), "return window.got[0];").value), payload);

  // The same text sent by a page to another page.
  auto sent = run_script(view("main"),
                         "await __VONDO_SHELL__.emitTo('strip', 'test://ping', " + payload.dump() + "); return 1;");
  ASSERT_TRUE(sent.ok) << sent.value;
  ASSERT_TRUE(testing::pump_until([&] { return run_script(view("strip"), "return window.got.length;").value == "2"; }));
  EXPECT_EQ(json::parse(run_script(view("strip"), "return window.got[1];").value), payload);
  // Either injected assignment would have set window.ran, so its absence after both deliveries
  // shows that the payloads stayed data on both paths.
  EXPECT_EQ(run_script(view("strip"), "return [window.ran === undefined, window.senders];").value,
            R"([true,[null,"main"]])");
}

TEST_F(WebHostTest, ChannelsCarryRawBytesToTheirPage) {
  auto subscribed = run_script(view("main"), R"(
    window.frames = [];
    const channel = __VONDO_SHELL__.channel((buffer) => window.frames.push(Array.from(new Uint8Array(buffer))));
    await __VONDO_SHELL__.invoke('subscribe_frames', {channel});
    return 1;)");
  ASSERT_TRUE(subscribed.ok) << subscribed.value;
  // The reply to subscribe_frames and the frames travel separately, so the frames may still be on
  // their way when the invoke resolves.
  ASSERT_TRUE(
      testing::pump_until([&] { return run_script(view("main"), "return window.frames.length;").value == "4"; }));
  // The order is kept across the two sending threads, and the bytes 0 and 255 come through
  // unchanged, which they would not if the frames were handled as text.
  EXPECT_EQ(run_script(view("main"), "return window.frames;").value, "[[1],[2,2],[3,3,3],[0,255]]");
}

TEST_F(WebHostTest, WindowsStayOnTheirOrigin) {
  run_script(view("main"), "location.href = 'https://example.com/'; return 1;");
  // Runs the loop for 300 ms so that a navigation that was let through would have begun before the
  // address is read.
  testing::pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view("main"))), "app://localhost/main.html");
}

}  // namespace
}  // namespace vondo::shell
