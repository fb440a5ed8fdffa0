"""Backups: a library exported from the Backup page, a factory reset, the recovery key entered again and
the file merged back; a changed library replaced by the file."""
import base64
import hashlib
import json
import os
import re
import subprocess
import uuid

import session_tools
from session_tools import Clipboard
from harness import (
    CAPTURE_OWNER, Library, check, copy_and_wait, focus, launch, noise_png, open_settings, running, screenshot,
    settings_home, settings_search, settle, shown_window, wait_for, xdotool,
)
from checks_settings import tab_from_search

CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
# From the settings search on the Backup page, Tab passes the fifteen tabs of the navigation, then
# "Back up images", "Export", "Choose file", the two Google Drive buttons, "Show" and "Enter key".
EXPORT_TABS = 17
CHOOSE_FILE_TABS = 18
ENTER_KEY_TABS = 22


def recovery_key():
    """The recovery key of the group key in the keyring, as "Show recovery key…" would show it (the reveal
    asks polkit, which this session has no daemon for): "VONDO-RK1" and groups of four Crockford base32
    characters of the id's length, the id, the 32 key bytes and 4 bytes of their SHA-256."""
    stored = os.popen("secret-tool lookup service vondo account vondo.groupKey").read()
    group = json.loads(stored)
    ident = group["id"].encode()
    payload = bytes([len(ident)]) + ident + base64.b64decode(group["key"])
    data = payload + hashlib.sha256(payload).digest()[:4]
    bits = "".join(f"{byte:08b}" for byte in data)
    bits += "0" * (-len(bits) % 5)
    text = "".join(CROCKFORD[int(bits[i:i + 5], 2)] for i in range(0, len(bits), 5))
    return "-".join(["VONDO-RK1"] + [text[i:i + 4] for i in range(0, len(text), 4)])


def downloads_home():
    home, env = settings_home({"hudOffByDefault": True})
    downloads = os.path.join(home, "Downloads")
    os.makedirs(downloads)
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return home, env, downloads


def backup_page(app, env):
    """Shows the main window with its settings on the Backup page; the focus stays in the search field."""
    assert launch(env=env) == 0
    wid = shown_window()
    open_settings(app, wid)
    settings_search(app, wid, "export history")
    return wid


def choose_file(wid, path):
    """Opens "Choose file" and picks `path` in the file chooser by typing it."""
    tab_from_search(wid, CHOOSE_FILE_TABS, redraws=False)
    def chooser():
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Upload|Select|Open|Choose"],
                              capture_output=True, text=True, timeout=10).stdout.split()
    shown = wait_for(chooser, "the file chooser", timeout=20)
    focus(hex(int(shown[0])))
    settle(hex(int(shown[0])))
    xdotool("key", "ctrl+l")
    xdotool("type", "--delay", "20", path)
    # The location field may still be completing the typed path when the first Return comes.
    for attempt in range(3):
        xdotool("key", "Return")
        try:
            wait_for(lambda: not chooser(), "the file chooser to close", timeout=5)
            return
        except AssertionError:
            if attempt == 2:
                raise


def import_dialog_button(home, size, wid, presses):
    """Once the chosen file is open (copied whole into the backups folder), the import dialog shows with
    the focus on "Cancel": Tab `presses` times and press."""
    try:
        wait_for(lambda: opened_copy(home, size), "the chosen file to be opened", timeout=30)
    except AssertionError:
        print(f"    backups folders: {[(f, n) for f, _, n in os.walk(home) if os.path.basename(f) == 'backups']}")
        print(f"    screenshot: {screenshot('root', 'backup-not-opened')}")
        raise
    # The dialog draws a moment after the file is open.
    print(f"    screenshot: {screenshot(wid, 'backup-import-dialog')}")
    for _ in range(presses):
        xdotool("key", "Tab")
    xdotool("key", "space")


def library_state(library, previews):
    """Per preview: type, pin, memberships, picture, rich text and trash time of its clips."""
    rows = {}
    for preview in previews:
        found = library.query("SELECT type, pinned, collection_ids, blob, html AS rich, deleted_at FROM clips "
                              "WHERE preview = ?1", preview)
        rows[preview] = [(row["type"], row["pinned"], row["collection_ids"], json.loads(row["blob"])["id"] if row["blob"] else None,
                          row["rich"], row["deleted_at"]) for row in found]
    return rows


def opened_copy(home, size):
    """Whether the program's backups folder holds a whole copy of a chosen file of `size` bytes."""
    return any(os.path.getsize(os.path.join(folder, name)) == size
               for folder, _, names in os.walk(home) if os.path.basename(folder) == "backups"
               for name in names if name.endswith(".vondo"))


@check
def an_exported_backup_merges_back_after_a_factory_reset_and_replaces_a_changed_library():
    home, env, downloads = downloads_home()
    library = Library(home)
    texts = [f"backed up {n} {uuid.uuid4()}" for n in range(3)]
    picture = noise_png(40, 30)
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        app.wait_pages()
        for text in texts:
            copy_and_wait(clipboard, library, text)
        path = os.path.join(home, "noise.png")
        with open(path, "wb") as f:
            f.write(picture)
        clipboard.copy(f"file://{path}\n".encode(), "text/uri-list")
        wait_for(lambda: library.query("SELECT id FROM clips WHERE type = 'image'"), "the picture to become a clip", timeout=30)
    # A pin, rich text and a collection with a member, written while the program is stopped (the
    # library file is encrypted as a whole; its columns hold plain text).
    library.write("UPDATE clips SET pinned = 1 WHERE preview = ?1", texts[0])
    rich = f"<p>{texts[2]} in <b>bold</b></p>"
    library.write("UPDATE clips SET html = ?1 WHERE preview = ?2", rich, texts[2])
    collection = str(uuid.uuid4())
    library.write("INSERT INTO collections (id, name, icon, color, \"order\", updated_at, clock) "
                  "VALUES (?1, 'Kept', '🗂', '#0d9488', 1, '2026-01-01T00:00:00.000Z', '{\"counter\":1,\"deviceId\":\"check\"}')",
                  collection)
    library.write("UPDATE clips SET collection_ids = json_array(?1), members = json_object(?1, json_object('present', json('true'), "
                  "'clock', json_object('counter', 1, 'deviceId', 'check'))) WHERE preview = ?2", collection, texts[1])
    picture_blob = json.loads(library.query("SELECT blob FROM clips WHERE type = 'image'")[0]["blob"])["id"]
    previews = texts
    before = library_state(library, previews)
    key = recovery_key()

    with running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        app.wait_pages()
        wid = backup_page(app, env)
        print(f"    screenshot: {screenshot(wid, 'backup-page')}")
        tab_from_search(wid, EXPORT_TABS, redraws=False)
        [exported] = wait_for(lambda: [os.path.join(downloads, n) for n in os.listdir(downloads)
                                       if re.fullmatch(r"vondo-backup-\d{4}(-\d{2}){5}\.vondo", n)],
                              "the backup in Downloads", timeout=60)
        with open(exported, "rb") as f:
            assert f.read(8) == b"VONDOARC", "the export is not a backup archive"
        # Factory reset from History & storage: 23 Tabs from the search reach "Factory reset…", whose
        # confirmation opens on "Cancel"; the next Tab is "Factory reset".
        settings_search(app, wid, "storage usage")
        for _ in range(23):
            xdotool("key", "Tab")
        xdotool("key", "space")
        xdotool("key", "Tab")
        xdotool("key", "space")
        wait_for(lambda: app.proc.poll() is not None, "the program to quit after the reset", timeout=40)
    # The reset forgets the first run too; this user goes straight to the Backup page.
    session_tools.set_page_storage(home, session_tools.ONBOARDING_KEY, session_tools.FIRST_RUN_FINISHED)

    with running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        app.wait_pages()
        fresh = Library(home)
        assert fresh.query("SELECT COUNT(*) AS n FROM clips WHERE preview LIKE 'backed up %'") == [{"n": 0}]
        wid = backup_page(app, env)
        tab_from_search(wid, ENTER_KEY_TABS)  # the key's dialog opens
        xdotool("type", "--delay", "5", key)
        xdotool("key", "Return")
        wait_for(lambda: recovery_key() == key, "the recovery key to be taken back", timeout=20)
        print(f"    screenshot: {screenshot(wid, 'backup-key-used')}")
        settings_search(app, wid, "export history")
        choose_file(wid, exported)
        # Cancel, "Replace everything", "Merge into library".
        import_dialog_button(home, os.path.getsize(exported), wid, 2)
        wait_for(lambda: all(fresh.query("SELECT id FROM clips WHERE preview = ?1 AND deleted_at IS NULL", t)
                             for t in previews), "the clips to be merged back", timeout=60)
        assert library_state(fresh, previews) == before, (library_state(fresh, previews), before)
        assert fresh.query("SELECT name FROM collections WHERE id = ?1 AND deleted_at IS NULL", collection) == [{"name": "Kept"}]
        [restored] = fresh.query("SELECT blob FROM clips WHERE type = 'image' AND deleted_at IS NULL")
        assert json.loads(restored["blob"])["id"] == picture_blob
        # A blob is named by the SHA-256 of its picture: the same name is the same bytes.
        assert any(picture_blob in names for _, _, names in os.walk(os.path.join(home, ".vondo"))), "the picture file is missing"
        print(f"    screenshot: {screenshot(wid, 'backup-merged')}")

        # A second run replaces a changed library: the clip copied since is moved to the trash.
        with Clipboard() as clipboard:
            newer = f"copied after the backup {uuid.uuid4()}"
            copy_and_wait(clipboard, fresh, newer)
        settings_search(app, wid, "export history")
        choose_file(wid, exported)
        import_dialog_button(home, os.path.getsize(exported), wid, 1)

        def replaced():
            live = library_state(fresh, previews)
            return fresh.query("SELECT id FROM clips WHERE preview = ?1 AND deleted_at IS NOT NULL", newer) and \
                all(rows and all(row[5] is None for row in rows) for rows in live.values())
        wait_for(replaced, "the backup to replace the library, the newer clip in the trash", timeout=60)
        assert fresh.query("SELECT name FROM collections WHERE id = ?1 AND deleted_at IS NULL", collection) == [{"name": "Kept"}]
