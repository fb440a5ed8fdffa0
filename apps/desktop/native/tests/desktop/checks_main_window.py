"""The main window: its title bar, cards and grid, the first run and exporting clips."""
import contextlib
import json
import os
import re
import session_tools
import time
import uuid

import subprocess

from session_tools import Clipboard, fresh_home
from harness import (
    CAPTURE_OWNER, Library, after, check, copy_and_wait, focus, has_focus, holds_for, launch, pointer_to,
    rendered_text_png, running, screenshot, settings_home, settle, viewable, wait_for, window_geometry, x_client,
    xdotool,
)


@check
def dragging_the_main_windows_title_bar_moves_the_window():
    home, env = fresh_home()
    with running(env=env) as app:
        app.wait_pages()
        assert launch(env=env) == 0
        wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        print(f"    screenshot: {screenshot(wid, 'main-window-frame')}")
        x, y, width, _ = window_geometry(wid)
        # The empty stretch beside the program's mark, 20 px down: inside the 42 px title bar.
        start = (x + width // 6, y + 20)
        pointer_to(*start)
        xdotool("mousedown", "1")
        for step in range(1, 9):
            xdotool("mousemove", "--sync", str(start[0] + 15 * step), str(start[1] + 10 * step))
        # The page asks for the move after its own pointerdown, and the window manager takes the drag
        # from the press: the window then keeps the pointer where it was pressed. Until it follows, the
        # pointer is nudged by a pixel at the end of its way.
        end = (start[0] + 120, start[1] + 80)
        nudge = [1]

        def follows():
            xdotool("mousemove", "--sync", str(end[0] + nudge[0]), str(end[1]))
            nudge[0] ^= 1
            geometry = window_geometry(wid)
            return geometry if geometry[:2] != (x, y) else None
        wait_for(follows, "the window to follow the pointer", timeout=5)
        xdotool("mouseup", "1")
        moved = window_geometry(wid)
        assert abs(moved[0] - (x + 120)) <= 4 and abs(moved[1] - (y + 80)) <= 4, \
            f"the window moved from {(x, y)} to {moved[:2]}, expected about {(x + 120, y + 80)}"


def main_list_shown(app):
    """The main window's drawn lists, oldest first: (count, firstClipId) of each `main.list.shown`."""
    return [(fields.get("count"), fields.get("firstClipId"))
            for fields in (json.loads(m.group(1)) for m in re.finditer(r"main\.list\.shown fields=(\{.*\})$", app.log(), re.M))]


@check
def a_text_copied_with_xclip_becomes_the_main_windows_first_card():
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            wait_for(lambda: main_list_shown(app), "the main window to draw its library")
            text = f"first card {uuid.uuid4()}"
            started = time.monotonic()
            clipboard.copy(text.encode())
            first = wait_for(lambda: next((clip for _, clip in main_list_shown(app) if clip is not None), None),
                             "a first card in the main window", timeout=10)
            elapsed = time.monotonic() - started
            [clip] = wait_for(lambda: library.clips(text), "the copy to become a clip")
            assert first == clip["id"], (first, clip["id"])
            print(f"    first card after {elapsed * 1000:.0f} ms; screenshot: {screenshot(wid, f'main-first-card-{theme}')}")


@check
def copies_of_several_kinds_fill_the_library_grid():
    texts = [
        "https://example.org/articles/grid-layout",
        "const columns = Math.floor((width + 14) / 222);",
        "#0d9488",
        "grid.check@example.org",
        "+1 415 555 0199",
        "Meeting notes: the grid pages as you scroll and keeps its focus.",
        "مرحبا بالعالم، هذه ملاحظة قصيرة عن الشبكة",  # Arabic: its card reads from the right
    ]
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            for text in texts:
                copy_and_wait(clipboard, library, text)
            count = wait_for(lambda: next((c for c, _ in reversed(main_list_shown(app)) if c and c >= len(texts)), None),
                             "the grid to show every copy", timeout=15)
            assert count >= len(texts), count
            print(f"    screenshot: {screenshot(wid, f'library-grid-{theme}')}")


# Each step of the first-run flow, the button that leaves it, and how many Tabs lead there from the
# step's main button, which holds the focus when the step opens. This build's model release pins no
# digests: the models step says so and offers only "Continue".
FIRST_RUN_STEPS = (("welcome", "Get started", 0), ("how", "Continue", 0), ("permissions", "Continue", 0),
                   ("models", "Continue", 0), ("pairing", "Skip for now", 2))


def stored_onboarding(home):
    text = session_tools.page_storage(home, session_tools.ONBOARDING_KEY)
    return json.loads(text) if text else None


def finish_first_run_once(home, wid, theme):
    """Goes through the first-run flow shown in the main window `wid` with the keyboard alone, from the
    welcome to its end, and saves a screenshot of each step. The page stores every move, so the step
    reached is read from its local storage."""
    xdotool("windowfocus", "--sync", str(int(wid, 16)))
    for step, button, tabs in FIRST_RUN_STEPS:
        print(f"    screenshot: {screenshot(wid, f'first-run-{step}-{theme}')}")
        for _ in range(tabs):
            xdotool("key", "Tab")
        xdotool("key", "Return")
        after = {"version": 2, "dismissed": True, "step": "pairing"} if step == "pairing" else None
        if after is None:
            following = FIRST_RUN_STEPS[[name for name, _, _ in FIRST_RUN_STEPS].index(step) + 1][0]
            after = {"version": 2, "dismissed": False, "step": following}
        wait_for(lambda: stored_onboarding(home) == after, f'"{button}" on the step {step} to store {after}', timeout=10)


@check
def a_first_run_shows_the_setup_once_and_the_keyboard_goes_through_it():
    for theme in ("light", "dark"):
        home, env = settings_home({"theme": theme}, first_run=True)
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        assert stored_onboarding(home) is None, "the first start stored progress before any move"
        with running(env=env) as app:
            app.wait_pages()
            wid = wait_for(lambda: viewable("Vondo"), "the main window to show the first-run flow at start")
            finish_first_run_once(home, wid, theme)
            print(f"    screenshot: {screenshot(wid, f'first-run-finished-{theme}')}")
        # Finished for good: the next start keeps the main window hidden.
        with running(env=env) as app:
            app.wait_pages()
            holds_for(lambda: not viewable("Vondo"), 1.5, "the main window showed the flow again after it was finished")
        assert stored_onboarding(home) == {"version": 2, "dismissed": True, "step": "pairing"}


def focus_first_card(wid):
    """Puts the keyboard focus on the main window's first card: Ctrl+F into the search field, then Down."""
    focus(wid)
    after(wid, lambda: xdotool("key", "ctrl+f"))
    after(wid, lambda: xdotool("key", "Down"))


def export_selected_card(wid):
    """Selects the main window's first card from the keyboard and presses the bulk bar's "Save as text
    file": Ctrl+F puts the focus in the search field, Down moves it to the first card and X selects it;
    from the card, Tab passes "Clear", "Add to stack", "Pin" and "Copy all 1 clip" ("Add to collection" is
    disabled without collections)."""
    focus_first_card(wid)
    after(wid, lambda: xdotool("key", "x"))  # the bulk bar comes up
    for _ in range(5):
        xdotool("key", "Tab")
    xdotool("key", "Return")


@check
def export_saves_the_selected_clips_as_text_in_downloads_under_a_free_name():
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        downloads = os.path.join(home, "Downloads")

        def exports():
            if not os.path.isdir(downloads):
                return []
            return sorted(name for name in os.listdir(downloads) if re.fullmatch(r"vondo-.*\.txt", name))

        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            text = f"exported clip {uuid.uuid4()}"
            copy_and_wait(clipboard, library, text)
            wait_for(lambda: any(clip is not None for _, clip in main_list_shown(app)), "the clip's card in the main window")
            settle(wid)

            export_selected_card(wid)
            [first] = wait_for(exports, "the export in ~/Downloads", timeout=10)
            print(f"    screenshot: {screenshot(wid, f'main-bulk-bar-{theme}')}")
            # A plain click on the selected card takes it out of the selection; then the same export again.
            x, y, _, _ = window_geometry(wid)
            pointer_to(x + 120, y + 150)
            after(wid, lambda: xdotool("click", "1"))
            export_selected_card(wid)
            both = wait_for(lambda: (lambda names: names if len(names) == 2 else None)(exports()),
                            "a second export beside the first", timeout=10)
        second = next(name for name in both if name != first)
        assert re.fullmatch(r"vondo-all-clips-\d{4}-\d{2}-\d{2}\.txt", first), first
        assert second == first[:-len(".txt")] + " (1).txt", (first, second)
        for name in both:
            path = os.path.join(downloads, name)
            with open(path, encoding="utf-8") as saved:
                assert saved.read() == text, name
            mode = os.stat(path).st_mode & 0o777
            assert mode == 0o600, f"{name} has mode {mode:o}"
        leftovers = [name for name in os.listdir(downloads) if name.startswith(".")]
        assert leftovers == [], f"staging folders left behind: {leftovers}"


def window_errors(app):
    """The draw failures the windows wrote to the diagnostic log."""
    return re.findall(r"^\[vondo:ts \d+\] window\.error fields=.*$", app.log(), re.M)


@check
def a_copied_file_lists_card_opens_its_detail():
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme, "captureFiles": True})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        # A file with an extension and one without: the inspection answers no extension for the second.
        paths = [os.path.join(home, "report.pdf"), os.path.join(home, "notes")]
        for path in paths:
            with open(path, "wb") as f:
                f.write(b"%PDF-1.4 a small file\n")
        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            for listed in (paths, paths[1:]):
                clipboard.copy("".join(f"file://{path}\r\n" for path in listed).encode(), "text/uri-list")
                [clip] = wait_for(lambda: library.query("SELECT id FROM clips WHERE type = 'file' AND created_at = "
                                                        "(SELECT MAX(created_at) FROM clips)"), "the file list to become a clip")
                wait_for(lambda: any(first == clip["id"] for _, first in main_list_shown(app)), "its card first in the main window")
                settle(wid)
                x, y, _, _ = window_geometry(wid)
                pointer_to(x + 120, y + 150)
                after(wid, lambda: xdotool("click", "1"))  # the panel slides in and the file is looked at
                name = "several" if len(listed) > 1 else "no-extension"
                print(f"    screenshot: {screenshot(wid, f'file-list-detail-{name}-{theme}')}")
                assert window_errors(app) == [], window_errors(app)
                after(wid, lambda: xdotool("key", "Escape"))


def detail_ocr_shown(app):
    """The clip details that showed text read from a picture: (clipId, chars) of each `detail.ocr.shown`."""
    return [(fields.get("clipId"), fields.get("chars"))
            for fields in (json.loads(m.group(1)) for m in re.finditer(r"detail\.ocr\.shown fields=(\{.*\})$", app.log(), re.M))]


@check
def a_copied_picture_of_text_shows_its_recognised_text_in_the_detail_with_no_download():
    # A fresh home downloaded no model: the text is read with Debian's tessdata, the program's resource copy.
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            clipboard.copy(rendered_text_png(f"Quarterly {theme} figures"), "image/png")
            [clip] = wait_for(lambda: library.query("SELECT id FROM clips WHERE type = 'image'"),
                              "the copied picture to become a clip", timeout=30)
            [read] = wait_for(lambda: library.query("SELECT ocr_text FROM clip_ai_enrichment WHERE clip_id = ?1 AND "
                                                    "ocr_text IS NOT NULL AND ocr_text != ''", clip["id"]),
                              "the picture's text to be read", timeout=90)
            assert f"{theme} figures" in read["ocr_text"], read
            downloaded = [os.path.join(d, f) for d, _, files in os.walk(home) for f in files if f.endswith(".traineddata")]
            assert not downloaded, f"the text was read with models in the home: {downloaded}"

            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            wait_for(lambda: any(first == clip["id"] for _, first in main_list_shown(app)), "its card first in the main window")
            settle(wid)
            x, y, width, _ = window_geometry(wid)
            pointer_to(x + 120, y + 150)
            after(wid, lambda: xdotool("click", "1"))  # the panel slides in
            # Its "Found on this device" section, opened, shows the text read from the picture.
            pointer_to(x + width - 294, y + 229)
            xdotool("click", "1")
            wait_for(lambda: (clip["id"], len(read["ocr_text"])) in detail_ocr_shown(app),
                     "the detail to show the text read from the picture")
            print(f"    screenshot: {screenshot(wid, f'picture-text-detail-{theme}')}")
            assert window_errors(app) == [], window_errors(app)


def long_text(first_line, size):
    """`size` bytes of UTF-8: the first line, lines of two- and four-byte characters, then ASCII filler."""
    head = (first_line + "\n").encode()
    line = ("über café 😀 " * 64 + "\n").encode()
    body = head + line * ((size - len(head)) // len(line))
    return body + b"x" * (size - len(body))


def clipboard_bytes():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=30).stdout


def marker_replaced():
    """Whether the marker's owner has lost the clipboard: its targets name a password manager's hint."""
    targets = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], capture_output=True,
                             timeout=10).stdout
    return b"x-kde-passwordManagerHint" not in targets


def clipboard_becomes(text, what):
    """Waits until the clipboard holds exactly `text`; returns the seconds it took."""
    started = time.monotonic()
    wait_for(lambda: clipboard_bytes() == text, what, timeout=30)
    return time.monotonic() - started


@contextlib.contextmanager
def marked_owners():
    """Puts a marker text on the clipboard that Vondo does not capture (a password manager's hint is on
    it), so that a copy back is seen replacing it; each owner ends with the block."""
    owners = contextlib.ExitStack()

    def mark():
        marker = f"marker {uuid.uuid4()}"
        owners.enter_context(x_client("own", "UTF8_STRING", marker, "x-kde-passwordManagerHint", "secret"))
        wait_for(lambda: clipboard_bytes() == marker.encode(), "the marker on the clipboard", timeout=10)
    with owners:
        yield mark


# 2 MiB, 8 MB and the largest clip, 8 MiB: each is kept in a blob, not in the clip's row.
LONG_TEXT_SIZES = ((2 * 1024 * 1024, "light"), (8_000_000, "dark"), (8 * 1024 * 1024, "light"))


@check
def long_texts_come_back_byte_for_byte_from_the_card_the_detail_the_strip_and_the_paste_stack():
    for size, theme in LONG_TEXT_SIZES:
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        first_line = f"a long text of {size} bytes {uuid.uuid4()}"
        text = long_text(first_line, size)
        with x_client("focus", "sink", "Sink"), marked_owners() as clear_clipboard, Clipboard() as clipboard, \
                running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            clipboard.copy(text)
            [clip] = wait_for(lambda: library.clips(first_line), "the long text to become a clip", timeout=60)
            assert json.loads(clip["blob"])["bytes"] == size, clip
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            wait_for(lambda: any(first == clip["id"] for _, first in main_list_shown(app)), "its card first in the main window")
            settle(wid)

            # The card's own copy ("c", as its menu's "Copy"), then "s" queues it on the paste stack.
            clear_clipboard()
            focus_first_card(wid)
            xdotool("key", "c")
            clipboard_becomes(text, f"the card's copy of {size} bytes on the clipboard")
            xdotool("key", "s")

            # The detail: its text is the whole text (no lost-in-sync note), and Copy gives it back.
            x, y, width, height = window_geometry(wid)
            pointer_to(x + 120, y + 150)
            after(wid, lambda: xdotool("click", "1"), timeout=30)  # the panel slides in and the whole text arrives
            print(f"    screenshot: {screenshot(wid, f'long-text-detail-{size}-{theme}')}")
            clear_clipboard()
            xdotool("mousemove", str(x + width - 282), str(y + height - 39))
            started = time.monotonic()
            xdotool("click", "1")
            # The time until Vondo holds the clipboard (a cheap question), then every byte is read back.
            wait_for(marker_replaced, f"the detail's copy of {size} bytes to take the clipboard", timeout=30)
            took = time.monotonic() - started
            clipboard_becomes(text, f"the detail's copy of {size} bytes on the clipboard")
            print(f"    the detail's copy of {size} bytes took the clipboard after {took * 1000:.0f} ms")
            xdotool("key", "Escape")

            # The strip pastes into the window behind (the sink): the text goes through the clipboard.
            sink = int(subprocess.run(["xdotool", "search", "--classname", "sink"], capture_output=True, text=True,
                                      timeout=10).stdout.split()[0])
            xdotool("windowfocus", "--sync", str(sink))
            clear_clipboard()
            xdotool("key", "ctrl+alt+v")
            wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+V to show the strip")
            wait_for(lambda: any(json.loads(m.group(1)).get("firstClipId") == clip["id"]
                                 for m in re.finditer(r"strip\.list\.shown fields=(\{.*\})$", app.log(), re.M)),
                     "the strip to list the long text first")
            settle(viewable("Vondo Paste Strip"))
            xdotool("key", "Return")
            clipboard_becomes(text, f"the strip's paste of {size} bytes on the clipboard")
            app.wait_log(rf"paste command received: textChars={len(text.decode())} ")

            # The paste stack's run, started and stepped in the sink.
            wait_for(lambda: viewable("Vondo Paste Strip") is None, "the strip to step aside")
            xdotool("windowfocus", "--sync", str(sink))
            clear_clipboard()
            xdotool("key", "ctrl+alt+s")
            app.wait_log(r"\[vondo:paste-stack \d+\] run started: texts=1")
            wait_for(lambda: has_focus(hex(sink)), "the sink to hold the focus as the run starts")
            xdotool("key", "ctrl+v")
            clipboard_becomes(text, f"the paste stack's step of {size} bytes on the clipboard")
            assert window_errors(app) == [], window_errors(app)
