"""The local endpoint of the running program and the command-line roles that use it: a local program
reads cli.json and asks over loopback with its token, `vondo --strip` toggles the strip through it."""
import json
import os
import re
import signal
import socket
import stat
import subprocess
import uuid

from session_tools import Clipboard, fresh_home
from harness import (
    CAPTURE_OWNER, Library, VONDO, check, copy_and_wait, launch, running, screenshot, settings_home, viewable,
    wait_for, xdotool,
)


def descriptor(home):
    """cli.json of the home, once the endpoint has written it."""
    path = os.path.join(home, ".vondo", "cli.json")
    wait_for(lambda: os.path.exists(path), "cli.json to be written")
    with open(path) as f:
        return json.load(f)


def exchange(port, line, timeout=10.0):
    """Writes one request line to 127.0.0.1:port and returns everything the endpoint writes back."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        conn.sendall(line)
        reply = b""
        while True:
            chunk = conn.recv(8192)
            if not chunk:
                return reply
            reply += chunk


def ask(endpoint, command, args=None):
    """One request with the endpoint's token; the reply object."""
    request = {"token": endpoint["token"], "command": command}
    if args is not None:
        request["args"] = args
    line = exchange(endpoint["port"], json.dumps(request).encode() + b"\n")
    assert line.endswith(b"\n") and line.count(b"\n") == 1, line
    return json.loads(line)


def clipboard_text():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10).stdout


def main_list_paused(app):
    """Whether the main window's last drawn list showed capture as paused; None before it drew one."""
    shown = re.findall(r"main\.list\.shown fields=(\{.*\})$", app.log(), re.M)
    return json.loads(shown[-1]).get("capturePaused") if shown else None


@check
def a_local_program_asks_the_endpoint_with_its_token_and_the_strip_toggles_through_it_or_the_hand_over():
    home, env = fresh_home()
    library = Library(home)
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        app.wait_pages()
        endpoint = descriptor(home)
        folder = os.path.join(home, ".vondo")
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700, oct(os.stat(folder).st_mode)
        assert stat.S_IMODE(os.stat(os.path.join(folder, "cli.json")).st_mode) == 0o600
        assert endpoint["protocol"] == 1 and endpoint["host"] == "127.0.0.1", endpoint
        assert re.fullmatch(r"[0-9a-f]{64}", endpoint["token"]), "the token is not 64 hexadecimal digits"

        status = ask(endpoint, "status")
        assert status["ok"] is True and status["data"]["running"] is True, status
        assert status["data"]["dbPath"] == os.path.join(folder, "clips.db"), status
        assert status["data"]["capture"]["paused"] is False, status

        # A wrong token and an absent one are refused before any command is looked at.
        wrong = dict(token=endpoint["token"][:-1] + ("0" if endpoint["token"][-1] != "0" else "1"), command="status")
        assert exchange(endpoint["port"], json.dumps(wrong).encode() + b"\n") == \
            b'{"error":"unauthorized","ok":false}\n'
        absent = json.loads(exchange(endpoint["port"], b'{"command":"capture.pause"}\n'))
        assert absent["ok"] is False and absent["error"].startswith("invalid request: "), absent
        assert ask(endpoint, "status")["data"]["capture"]["paused"] is False, "a refused request paused capture"

        # `vondo --strip` reaches the endpoint: with no display and no session bus it still toggles the
        # running program's strip, which the hand-over to the running instance could not do.
        alone = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        alone["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(home, "no-bus-here")
        assert launch("--strip", env=alone) == 0
        strip = wait_for(lambda: viewable("Vondo Paste Strip"), "the strip to be shown through the endpoint")
        assert not viewable("Vondo"), "--strip also showed the main window"
        xdotool("windowfocus", "--sync", str(int(strip, 16)), "key", "Escape")
        wait_for(lambda: not viewable("Vondo Paste Strip"), "the strip to be hidden again")

        # With cli.json gone, and with one naming an endpoint that no longer answers, the later launch
        # hands "--strip" over to the running instance instead.
        os.unlink(os.path.join(folder, "cli.json"))
        assert launch("--strip", env=env) == 0
        strip = wait_for(lambda: viewable("Vondo Paste Strip"), "the strip to be shown through the hand-over")
        xdotool("windowfocus", "--sync", str(int(strip, 16)), "key", "Escape")
        wait_for(lambda: not viewable("Vondo Paste Strip"), "the strip to be hidden once more")
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            stale = dict(endpoint, port=closed.getsockname()[1])
        with open(os.path.join(folder, "cli.json"), "w") as f:
            json.dump(stale, f)
        assert launch("--strip", env=env) == 0
        strip = wait_for(lambda: viewable("Vondo Paste Strip"), "the strip to be shown past a stale cli.json")
        xdotool("windowfocus", "--sync", str(int(strip, 16)), "key", "Escape")
        wait_for(lambda: not viewable("Vondo Paste Strip"), "the strip to be hidden at last")

        # The main window is open when capture is paused through the endpoint for five minutes: it shows
        # the pause, and a copy is not saved; resumed, the next copy is saved and the paused one still is not.
        assert launch(env=env) == 0
        wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        wait_for(lambda: main_list_paused(app) is False, "the main window's list, capture running")
        paused = ask(endpoint, "capture.pause", {"minutes": 5})
        assert paused["ok"] is True and paused["data"]["paused"] is True, paused
        assert paused["data"]["pausedForMinutes"] == 5, paused
        wait_for(lambda: main_list_paused(app) is True, "the main window to show the pause")
        print(f"    screenshot: {screenshot(wid, 'main-window-paused-by-endpoint-light')}")
        unsaved = f"copied while paused through the endpoint {uuid.uuid4()}"
        clipboard.copy(unsaved.encode())
        wait_for(lambda: clipboard_text() == unsaved.encode(), "the paused copy to own the clipboard")
        resumed = ask(endpoint, "capture.resume")
        assert resumed["ok"] is True and resumed["data"]["paused"] is False, resumed
        copy_and_wait(clipboard, library, f"copied once resumed {uuid.uuid4()}", "a copy after resuming to be saved")
        assert not library.clips(unsaved), "a copy made while paused through the endpoint was saved"
        wait_for(lambda: main_list_paused(app) is False, "the main window to show capture running again")
        print(f"    screenshot: {screenshot(wid, 'main-window-resumed-by-endpoint-light')}")


@check
def the_main_window_paused_through_the_endpoint_in_the_dark_theme():
    home, env = settings_home({"theme": "dark"})
    env["GTK_THEME"] = "Adwaita:dark"
    with running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        app.wait_pages()
        endpoint = descriptor(home)
        assert ask(endpoint, "capture.pause")["data"]["pausedForMinutes"] is None
        assert launch(env=env) == 0
        wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        wait_for(lambda: main_list_paused(app) is True, "the main window to show the pause")
        print(f"    screenshot: {screenshot(wid, 'main-window-paused-by-endpoint-dark')}")


AGENT_CLIENT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support", "agent_client.mjs")


def agent_connects(env, timeout=120):
    """An agent's client (the Model Context Protocol SDK) starts `vondo mcp`, connects and closes it."""
    done = subprocess.run(["node", AGENT_CLIENT, VONDO, "0"], capture_output=True, text=True, timeout=timeout,
                          env=env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def listener_pid(port):
    """The process listening on 127.0.0.1:port, or None."""
    rows = subprocess.run(["ss", "-Hltnp", f"sport = :{port}"], capture_output=True, text=True, timeout=10).stdout
    found = re.search(r"pid=(\d+)", rows)
    return int(found.group(1)) if found else None


@check
def an_agent_starts_the_stopped_program_through_the_forwarder_unless_agents_are_turned_off():
    # Agents turned off: the client's connect fails with the reason, and nothing is started.
    home, env = fresh_home()
    os.makedirs(os.path.join(home, ".vondo"), mode=0o700)
    with open(os.path.join(home, ".vondo", "mcp-state.json"), "w") as f:
        f.write('{"serving":false}')
    env["APPIMAGE"] = ""
    report = agent_connects(env)
    assert report == {"connected": False, "pings": 0, "exitCode": 0,
                      "error": "MCP error -32000: Vondo is not set to serve AI agents, so it was not started. "
                               "Open Vondo and turn it on in Settings > MCP."}, report
    assert not os.path.exists(os.path.join(home, ".vondo", "cli.json")), "the program was started"

    # No state file, the program stopped and APPIMAGE empty: the forwarder starts this executable with
    # --started-by-agent, whose main window stays hidden. The hidden main window serves agents: with
    # agents not turned on in its settings, its answer to initialize says so.
    home, env = fresh_home()
    env["APPIMAGE"] = ""
    started = None
    try:
        report = agent_connects(env)
        endpoint = descriptor(home)
        started = listener_pid(endpoint["port"])
        assert started is not None, "no program listens on the port of cli.json"
        with open(f"/proc/{started}/cmdline", "rb") as f:
            assert f.read().split(b"\0")[:2] == [VONDO.encode(), b"--started-by-agent"]
        assert os.getpgid(started) == started, "the started program is not in a process group of its own"
        assert report == {"connected": False, "pings": 0, "exitCode": 0,
                          "error": "MCP error -32001: Vondo's MCP server is turned off. "
                                   "Turn it on in Vondo under Settings > MCP."}, report
        assert ask(endpoint, "status")["ok"] is True
        assert not viewable("Vondo"), "the program started for an agent showed its main window"
    finally:
        if started is not None:
            os.kill(started, signal.SIGTERM)
            wait_for(lambda: not os.path.exists(f"/proc/{started}") or
                     open(f"/proc/{started}/stat").read().split()[2] == "Z", "the started program to end")


AGENT_TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "agent_tools.mjs")
READING_TOOLS = ["search_clips", "get_recent_clips", "get_clips_by_time", "get_clips_by_category", "list_collections",
                 "get_clip_content"]
WRITING_TOOLS = ["create_clip", "update_clip", "delete_clip", "create_collection", "add_clip_to_collection",
                 "remove_clip_from_collection", "set_capture_paused"]
HIDDEN_CLIP = "No clip with that id, or it is one agents cannot see."


@check
def an_agent_uses_every_tool_through_the_forwarder_while_the_main_window_stays_hidden():
    home, env = settings_home({"mcpEnabled": True})
    library = Library(home)
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        copied = f"copied for the agent {uuid.uuid4()}"
        copy_and_wait(clipboard, library, copied)
        [copied_clip] = library.clips(copied)
        done = subprocess.run(["node", AGENT_TOOLS, VONDO, copied], capture_output=True, text=True, timeout=180,
                              env=env)
        assert done.returncode == 0, done.stderr
        report = json.loads(done.stdout)
        calls = report["calls"]
        assert report["server"]["name"] == "vondo" and report["server"]["title"] == "Vondo", report["server"]
        tools = {tool["name"]: tool for tool in report["tools"]}
        assert list(tools) == READING_TOOLS + WRITING_TOOLS, list(tools)
        for name in READING_TOOLS:
            assert tools[name]["annotations"]["readOnlyHint"] is True, tools[name]
        assert tools["delete_clip"]["annotations"]["destructiveHint"] is True, tools["delete_clip"]
        assert tools["create_clip"]["annotations"]["idempotentHint"] is False, tools["create_clip"]

        # The copy made a moment before is found; the concealed clip an agent saved never is.
        assert copied_clip["id"] in [clip["id"] for clip in calls["search"]["clips"]], calls["search"]
        secret = calls["secret"]["id"]
        assert secret not in [clip["id"] for clip in calls["recent"]["clips"]], calls["recent"]
        assert secret not in [clip["id"] for clip in calls["secretSearch"]["clips"]], calls["secretSearch"]
        assert calls["secretContent"] == {"error": HIDDEN_CLIP}, calls["secretContent"]

        saved = calls["saved"]["id"]
        assert [(c["name"], c["created"]) for c in calls["saved"]["collections"]] == [("Agent notes", True)], calls
        assert calls["collection"]["created"] is False and calls["collection"]["id"] == calls["saved"]["collectionIds"][0]
        assert calls["content"]["content"].startswith("agent note "), calls["content"]
        assert calls["updated"]["title"].startswith("Renamed "), calls["updated"]
        assert calls["added"]["changed"] is True and calls["removed"]["changed"] is True, (calls["added"], calls["removed"])
        assert calls["collections"]["count"] == 2, calls["collections"]
        assert saved in [clip["id"] for clip in calls["byTime"]["clips"]], calls["byTime"]
        assert [clip["id"] for clip in calls["byType"]["clips"]] == [calls["doomed"]["id"]], calls["byType"]
        assert calls["paused"] == {"paused": True} and calls["resumed"] == {"paused": False}, calls
        assert calls["deleted"] == {"id": calls["doomed"]["id"], "movedToTrash": True}, calls["deleted"]

        # Arguments outside a tool's schema, and the tools' own refusals, are error results; the session
        # answers the next call.
        for refused in report["refused"]:
            assert refused["error"] and not refused["error"].startswith("thrown"), refused
            assert refused["after"] == 2, refused
        assert report["refused"][-2]["error"] == "Give text, title, or both.", report["refused"]
        assert report["refused"][-1]["error"] == HIDDEN_CLIP, report["refused"]
        assert report["exitCode"] == 0, report["exitCode"]

        # The changes are in the library, the saved clip with the agent's name as its source.
        rows = {row["id"]: row for row in library.query(
            "SELECT id, title, meta, sensitive, deleted_at FROM clips WHERE id IN (?1, ?2, ?3)",
            saved, secret, calls["doomed"]["id"])}
        assert json.loads(rows[saved]["meta"])["sourceApp"] == "Claude Code", rows[saved]
        assert rows[saved]["title"].startswith("Renamed "), rows[saved]
        assert rows[secret]["sensitive"] == 1, rows[secret]
        assert rows[calls["doomed"]["id"]]["deleted_at"] is not None, rows
        assert not viewable("Vondo"), "serving an agent showed the main window"

        # Shown, the main window lists the saved clip with the agent as its source, and its collection.
        assert launch(env=env) == 0
        wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        wait_for(lambda: main_list_paused(app) is False, "the main window's list")
        print(f"    screenshot: {screenshot(wid, 'main-window-agent-clips-light')}")

    # The same screen in the dark theme, over the library the agent left.
    library.write("UPDATE kv SET value = json_set(value, '$.theme', 'dark') WHERE key = 'settings'")
    env["GTK_THEME"] = "Adwaita:dark"
    with running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        assert launch(env=env) == 0
        wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        wait_for(lambda: main_list_paused(app) is False, "the main window's list")
        print(f"    screenshot: {screenshot(wid, 'main-window-agent-clips-dark')}")
