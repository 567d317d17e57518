"""The command bridge through the real page: answers, rejections, plugin events, clipboard, pickers."""

import json
import subprocess
import time

from harness import Failure, wait_until


def expect(condition, message):
    if not condition:
        raise Failure(message)


# Runs page-side calls and returns what the page saw, in order: events as ["event", name, payload] and
# answers as ["ok", value] / ["err", typeof rejection, rejection].
SEQUENCE = """
const [calls, names, done] = arguments;
const seen = [];
for (const name of names) window.__TAVELO__.listen(name, p => seen.push(["event", name, p]));
Promise.all(calls.map(([command, args]) => window.__TAVELO__.invoke(command, args).then(
    v => seen.push(["ok", v]), e => seen.push(["err", typeof e, e])))).then(() => done(seen));
"""


def sequence(app, calls, names=("plugin-output", "vault-changed")):
    return app.execute_async(SEQUENCE, [list(c) for c in calls], list(names))


def add_plugin(vault, name, script):
    folder = vault / "_plugins" / name
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "plugin.json").write_text(json.dumps({"name": name, "entrypoint": "run.sh"}))
    (folder / "run.sh").write_text(script)
    (folder / "run.sh").chmod(0o755)


ECHO = "#!/bin/sh\necho one\necho two\necho oops >&2\n"


def test_bridge_answers(harness):
    profile = harness.profile("bridge-answers")
    with profile.start() as app:
        ok, value = app.invoke("settings_get")
        expect(ok == "ok" and value["vaultPath"] == str(profile.vault), f"settings_get: {ok} {value}")
        seen = sequence(app, [("note_read", {"path": "missing.md"}), ("note_list", None)], names=())
        expect(seen[0][:2] == ["err", "string"] and seen[0][2].startswith("cannot read missing.md"),
               f"a rejection arrives as a plain string: {seen}")
        expect(seen[1][0] == "ok" and isinstance(seen[1][1], list), f"note_list: {seen}")
        seen = sequence(app, [("note_lisT", None), ("note_read", {})], names=())
        expect(seen[0] == ["err", "string", "Command note_lisT not found"], f"unknown command: {seen}")
        expect(seen[1][2] == "invalid args `path` for command `note_read`: command note_read missing required key path",
               f"missing key: {seen}")


def test_plugin_events_come_before_the_end_and_the_answer(harness):
    profile = harness.profile("bridge-plugins")
    add_plugin(profile.vault, "echo", ECHO)
    add_plugin(profile.vault, "slow", "#!/bin/sh\nsleep 0.3\necho late\n")
    with profile.start() as app:
        seen = sequence(app, [("plugin_run", {"name": "echo", "note": None})])
        kinds = [(s[0], s[1]) if s[0] == "event" else (s[0],) for s in seen]
        expect(kinds == [("event", "plugin-output")] * 3 + [("event", "vault-changed"), ("ok",)], f"order: {seen}")
        streams = sorted((s[2]["stream"], s[2]["line"]) for s in seen[:3])
        expect(streams == [("stderr", "oops"), ("stdout", "one"), ("stdout", "two")], f"lines: {seen}")
        expect(seen[4][1]["code"] == 0, f"result: {seen[4]}")

        seen = sequence(app, [("plugin_run", {"name": "slow"}), ("plugin_run", {"name": "echo"})])
        answers = [s for s in seen if s[0] == "ok"]
        expect(len(answers) == 2 and len([s for s in seen if s[0] == "event" and s[1] == "vault-changed"]) == 2,
               f"two runs at once: {seen}")
        # The quick run ends while the slow one is still going.
        late = next(i for i, s in enumerate(seen) if s[0] == "event" and s[1] == "plugin-output" and s[2]["line"] == "late")
        expect(late > seen.index(answers[0]), f"runs must not wait for each other: {seen}")


def save_from_clipboard(app, path, target):
    """Places `path` on the clipboard under `target` (xclip stays to serve it) and saves what the page gets."""
    owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", target, "-i", str(path)],
                             env=app.profile.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.3)
        return app.invoke("clipboard_image_save")
    finally:
        owner.terminate()
        owner.wait(5)


def rgba(path):
    return subprocess.run(["convert", str(path), "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout


def png_chunks(data):
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature")
    chunks, at = [], 8
    while at + 12 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        chunks.append(data[at + 4:at + 8].decode())
        at += 12 + length
    return chunks


def test_clipboard_images(harness):
    profile = harness.profile("bridge-clipboard")
    with profile.start() as app:
        # Encoded pictures of the types the vault takes are stored byte for byte, animation and all.
        for ext, target, stored_ext in (("png", "image/png", ".png"), ("jpg", "image/jpeg", ".jpg"),
                                        ("gif", "image/gif", ".gif"), ("bmp", "image/bmp", ".bmp"),
                                        ("webp", "image/webp", ".webp")):
            source = profile.home / f"source.{ext}"
            if ext == "webp":
                # RIFF....WEBP with a lossless 1 x 1 frame: no decoder is needed to keep it.
                source.write_bytes(bytes.fromhex("524946461a000000574542505650384c0d0000002f0000001007101111888808"
                                                 "0800"))
            else:
                frames = ["gradient:red-blue"] + (["-delay", "10", "gradient:blue-red"] if ext == "gif" else [])
                subprocess.run(["convert", "-size", "3x2", *frames, f"{ext.upper()}:{source}"], check=True)
            ok, value = save_from_clipboard(app, source, target)
            expect(ok == "ok" and value and value.startswith("_attachements/img-") and value.endswith(stored_ext),
                   f"{target}: {ok} {value}")
            expect((profile.vault / value).read_bytes() == source.read_bytes(), f"{target}: the bytes changed")

        # Pixels alone (a type the vault does not take): encoded as a plain PNG of the same pixels.
        source = profile.home / "source.tiff"
        subprocess.run(["convert", "-size", "3x2", "gradient:red-blue", "-alpha", "set", f"TIFF:{source}"], check=True)
        ok, value = save_from_clipboard(app, source, "image/tiff")
        expect(ok == "ok" and value and value.endswith(".png"), f"image/tiff: {ok} {value}")
        stored = profile.vault / value
        expect(png_chunks(stored.read_bytes()) == ["IHDR", "IDAT", "IEND"], "image/tiff: chunks")
        expect(rgba(stored) == rgba(source), "image/tiff: pixels differ")

        text = profile.home / "text.txt"
        text.write_text("just text")
        ok, value = save_from_clipboard(app, text, "UTF8_STRING")
        expect((ok, value) == ("ok", None), f"text only: {ok} {value}")
        wait_until(lambda: "[warn] clipboard: failed to get image from clipboard: " in profile.log_text(), 5,
                   "the clipboard warning")


def test_pasted_animated_gif_is_kept_as_gif(harness):
    profile = harness.profile("bridge-gif")
    with profile.start() as app:
        wait_until(lambda: app.execute("return !!document.querySelector('.note-item.active')"), 15, "the first note")
        source = profile.home / "anim.gif"
        subprocess.run(["convert", "-size", "4x3", "xc:red", "-delay", "10", "xc:blue", f"GIF:{source}"], check=True)
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/gif", "-i", str(source)],
                                 env=profile.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.3)
            app.execute("const e = document.getElementById('editor'); e.focus(); e.setSelectionRange(0, 0);")
            app.key("ctrl+v")
            value = wait_until(lambda: app.execute("return document.getElementById('editor').value")
                               if app.execute("return document.getElementById('editor').value").startswith("![](")
                               else None, 10, "the image reference")
        finally:
            owner.terminate()
            owner.wait(5)
        path = value[len("![]("):value.index(")")]
        expect(path.endswith(".gif"), f"reference: {value[:60]}")
        expect((profile.vault / path).read_bytes() == source.read_bytes(), "the GIF's bytes changed")


def start_picker(app):
    app.execute("window.__picked = undefined; window.__TAVELO__.invoke('pick_vault_directory')"
                ".then(v => { window.__picked = ['ok', v]; }, e => { window.__picked = ['err', e]; });")


def picked(app):
    return wait_until(lambda: app.execute("return window.__picked || null;"), 10, "the picker's answer")


def dialog(app):
    def find():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=app.profile.env(),
                             capture_output=True, text=True).stdout.split()
        others = [w for w in out if w != app.window]
        return others[-1] if others else None
    return wait_until(find, 10, "the folder picker")


def focus(app, window):
    # Xvfb runs no window manager, so the dialog is given the keyboard directly.
    app.xdotool("windowfocus", "--sync", window)
    time.sleep(0.2)


def test_folder_picker(harness):
    profile = harness.profile("bridge-picker")
    chosen = profile.home / "notes here"
    chosen.mkdir()
    with profile.start() as app:
        start_picker(app)
        window = dialog(app)
        # Calls made while the picker is open wait for it.
        app.execute("window.__listed = null; window.__TAVELO__.invoke('note_list').then(v => { window.__listed = v; });")
        time.sleep(0.3)
        expect(app.execute("return window.__listed;") is None, "a call was served while the picker was open")
        focus(app, window)
        app.xdotool("key", "--clearmodifiers", "Escape")
        expect(picked(app) == ["ok", None], "a cancelled picker answers null")
        wait_until(lambda: app.execute("return window.__listed;") is not None, 5, "the queued call")

        start_picker(app)
        window = dialog(app)
        focus(app, window)
        app.xdotool("key", "--clearmodifiers", "ctrl+l")
        app.xdotool("type", "--delay", "20", str(chosen) + "/")
        time.sleep(0.3)
        app.xdotool("key", "--clearmodifiers", "Return")
        expect(picked(app) == ["ok", str(chosen)], f"the chosen folder: {app.execute('return window.__picked;')}")


def test_open_vault_folder(harness):
    profile = harness.profile("bridge-open")
    with profile.start() as app:
        expect(app.invoke("open_vault_folder") == ("ok", None), "open_vault_folder")
        wait_until(lambda: profile.calls("xdg-open") == [str(profile.vault)], 5, "xdg-open with the vault")

    profile = harness.profile("bridge-open-tilde")
    profile.write_profile("~/TaveloVault")
    with profile.start() as app:
        expect(app.invoke("open_vault_folder") ==
               ("err", "Vault directory does not exist or has not been configured yet."), "a vault path with ~")
        expect(profile.calls("xdg-open") == [], "nothing may be opened")


def test_a_flood_of_plugin_lines_reaches_the_page_whole_and_in_order(harness):
    profile = harness.profile("bridge-flood")
    add_plugin(profile.vault, "flood", "#!/bin/sh\nseq -f 'line %.0f' 1 20000\necho done >&2\n")
    with profile.start() as app:
        wait_until(lambda: app.execute("return !!document.querySelector('.note-item.active')"), 15, "the first note")
        seen = app.execute_async("""
const done = arguments[0];
const lines = [];
window.__TAVELO__.listen("plugin-output", (p) => lines.push(p.stream + " " + p.line));
window.__TAVELO__.invoke("plugin_run", {name: "flood", note: null}).then(() => done(lines), (e) => done(String(e)));
""", timeout=120)
        stdout = [line for line in seen if line.startswith("stdout ")]
        expect(stdout == [f"stdout line {i}" for i in range(1, 20001)], f"{len(stdout)} lines, out of order or lost")
        expect(seen.count("stderr done") == 1, "the standard error line")
        # The console keeps the newest 500 lines, the run's last among them.
        shown = wait_until(lambda: app.execute(
            "const lines = [...document.querySelectorAll('#console-lines .log-line')];"
            "return lines.length === 500 && lines.some(l => l.textContent.includes('flood finished')) ? "
            "lines.map(l => l.querySelector('.log-msg').textContent) : null;"), 10, "the console")
        flood = [text for text in shown if text.startswith("line ")]
        expect(flood[-1] == "line 20000" and flood == [f"line {i}" for i in range(20001 - len(flood), 20001)],
               f"console ends with {flood[-3:]}")
