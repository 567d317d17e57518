"""Line ends and the large-note editor, with real keys: a note keeps its own line ends when it is saved, and in a
note over 1 MB (long lines, one line of megabytes, CRLF) every key lands at the caret, select-all, copy and delete
take the whole note, and undo reaches back. The saved bytes are compared exactly."""

import datetime
import subprocess
import time

from harness import wait_until
from test_startup import expect

# The large-note editor's view, for reading its text and selection from outside.
VIEW = "(await import('./large-editor.js')).viewOf(document.querySelector('#large-editor .cm-editor'))"


def js(app, expression, *args):
    return app.execute("const $ = (id) => document.getElementById(id); return " + expression, *args)


def view_js(app, expression, *args):
    """`expression` over `view`, the large-note editor's view."""
    return app.execute_async("const done = arguments[arguments.length - 1]; (async () => { const view = " + VIEW +
                             "; return " + expression + "; })().then(done, (e) => done('error: ' + e));", *args,
                             timeout=60)


def keys(app, *names):
    app.xdotool("windowfocus", "--sync", app.window)
    app.xdotool("key", "--clearmodifiers", *names)


def settles(app, expression, expected, what, timeout=30):
    """Keys are taken in order but later than xdotool returns, on a loaded machine much later: wait for the
    editor to show what the keys should have made of it."""
    seen = []

    def reached():
        seen[:] = [view_js(app, expression)]
        return seen[0] == expected

    try:
        wait_until(reached, timeout, what, interval=0.2)
    except Exception:
        shown = seen[0] if not isinstance(seen[0], str) or len(seen[0]) < 200 else f"{len(seen[0])} characters"
        raise AssertionError(f"{what}: {shown!r}, expected {expected if not isinstance(expected, str) or len(expected) < 200 else len(expected)}")


def open_note(app, path, title):
    app.click(f'.note-item[title="{path}"]')
    wait_until(lambda: js(app, "$('note-title').textContent") == title, 30, f"the note {title}")


def saved(app, what="the note"):
    wait_until(lambda: not js(app, "$('btn-save').disabled"), 60, f"the edit of {what} to reach the editor")
    app.key("ctrl+s")
    wait_until(lambda: js(app, "$('btn-save').disabled"), 60, "the save")


def toasts(app):
    return js(app, "[...document.querySelectorAll('#toast-host .toast')].map(t => t.textContent)")


def today():
    return datetime.date.today().isoformat()


def front(title, end):
    return end.join(["---", f"title: {title}", "tags:", "- notes", "created: 2020-01-02", "updated: 2020-01-03",
                     "---", "", ""])


def test_a_saved_note_keeps_its_own_line_ends(harness):
    profile = harness.profile("ln-ends")
    profile.vault.mkdir(parents=True, exist_ok=True)
    body = ["# Heading", "", "First line of the body.", "Second line é😀.", ""]
    notes = {
        "Crlf": front("Crlf", "\r\n") + "\r\n".join(body),
        "Lf": front("Lf", "\n") + "\n".join(body),
        "Plain": "no front matter\r\nsecond\r\nthird\r\n",
        # Three CRLF, one LF, one CR: saved with CRLF throughout.
        "Mixed": "one\r\ntwo\r\nthree\nfour\rfive\r\n",
    }
    # Over 1 MB, CRLF throughout: the large-note editor.
    lines = [f"Line {i} of the archive, with some words and é😀 in it." for i in range(40_000)]
    notes["Big"] = front("Big", "\r\n") + "\r\n".join(lines) + "\r\n"
    expect(len(notes["Big"].encode()) > 2_200_000, "the big note is over 2 MB")
    for name, text in notes.items():
        (profile.vault / f"{name}.md").write_bytes(text.encode())

    def after_typing(name, text, marker):
        # The typed key goes in behind `marker`; the program writes today's `updated`.
        at = text.index(marker) + len(marker)
        return (text[:at] + "Q" + text[at:]).replace("updated: 2020-01-03", f"updated: {today()}")

    with profile.start() as app:
        wait_until(lambda: js(app, "$('note-title').textContent") == "Big", 60, "the first note")
        for name, marker in (("Crlf", "First line"), ("Lf", "First line"), ("Plain", "second"), ("Big", "Line 3 of")):
            text = notes[name]
            open_note(app, f"{name}.md", name)
            if name == "Big":
                # A click into the editor, then keys take the caret behind the marker.
                app.xdotool("mousemove", "--window", app.window, "500", "300", "click", "1")
                app.key("ctrl+Home")
                keys(app, *["Down"] * 11)
                app.key("Home")
                keys(app, *["Right"] * len(marker))
            else:
                offset = text.replace("\r\n", "\n").replace("\r", "\n").index(marker) + len(marker)
                js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(arguments[0], arguments[0]); })()",
                   offset)
            app.key("Q")
            saved(app, name)
            got = (profile.vault / f"{name}.md").read_bytes().decode()
            expect(got == after_typing(name, text, marker),
                   f"{name}: the saved bytes differ: {got[:300]!r}")
        app.screenshot("ln-big-crlf-saved")

        open_note(app, "Mixed.md", "Mixed")
        said = [t for t in toasts(app) if "mixes line ends" in t]
        expect(len(said) == 1 and "CRLF" in said[0], f"the window says once how a mixed note is saved: {said}")
        app.xdotool("mousemove", "--window", app.window, "500", "300", "click", "1")
        app.key("ctrl+End")
        app.key("Q")
        saved(app, "Mixed")
        expect((profile.vault / "Mixed.md").read_bytes() == b"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nQ",
               f"the mixed note: {(profile.vault / 'Mixed.md').read_bytes()!r}")
        expect(len([t for t in toasts(app) if "mixes line ends" in t]) == 1, "said once only")


LONG_LINE = "abcdefghij" * 6_000  # 60,000 characters


def test_keys_land_at_the_caret_in_a_note_of_long_lines(harness):
    profile = harness.profile("ln-long")
    profile.vault.mkdir(parents=True, exist_ok=True)
    lines = [f"{i:02d}" + LONG_LINE for i in range(40)]
    text = "\n".join(lines) + "\n"
    (profile.vault / "Long.md").write_text(text)
    with profile.start() as app:
        wait_until(lambda: js(app, "$('note-title').textContent") == "Long", 60, "the note")
        wait_until(lambda: view_js(app, "view.state.doc.length") == len(text), 30, "the large-note editor")
        toast_texts = toasts(app)
        expect(any("over 1 MB" in t for t in toast_texts), f"the large-note toast: {toast_texts}")
        expect(js(app, "$('preview').textContent") == "No preview for notes over 1 MB.", "the preview's notice")
        app.xdotool("mousemove", "--window", app.window, "500", "300", "click", "1")
        app.key("ctrl+Home")
        app.key("End")
        keys(app, "Q", "Q")
        settles(app, "view.state.selection.main.head", len(lines[0]) + 2, "the caret behind QQ on line 0")
        # The wheel moves the view, sideways and down; the caret stays, and the next key lands there.
        for button in ("5", "5", "5", "7", "6", "5"):
            app.xdotool("click", "--repeat", "5", button)
        app.key("W")
        settles(app, "view.state.selection.main.head", len(lines[0]) + 3, "the caret behind W")
        app.key("Home")
        app.key("A")
        saved(app)
        expected = "A" + lines[0] + "QQW\n" + "\n".join(lines[1:]) + "\n"
        got = (profile.vault / "Long.md").read_text()
        expect(got == expected, f"the saved note differs at {next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), -1)}")
        app.screenshot("ln-long-lines")

        # Undo reaches back over the save to the first key; redo brings the keys back.
        for _ in range(4):
            app.key("ctrl+z")
        settles(app, "view.state.doc.toString()", text, "undo gives the note as it was opened")
        app.key("ctrl+shift+z")
        settles(app, "view.state.doc.length", len(text) + 2, "redo brings QQ back")


def test_one_line_of_megabytes_select_all_copy_and_delete(harness):
    profile = harness.profile("ln-line")
    profile.vault.mkdir(parents=True, exist_ok=True)
    # Two-byte, four-byte and combining characters: "e" and U+0301 make one glyph of two units.
    text = "aé😀e\u0301z" * 300_000
    expect(len(text.encode()) > 2_000_000, "over 2 MB")
    (profile.vault / "Line.md").write_text(text)
    with profile.start() as app:
        wait_until(lambda: view_js(app, "view.state.doc.length") == len(text.encode("utf-16-le")) // 2, 60,
                   "the large-note editor")
        app.xdotool("mousemove", "--window", app.window, "500", "300", "click", "1")
        app.key("ctrl+End")
        app.key("Z")
        app.key("Home")
        # Home goes to the line's start however far away it is, and the key lands there.
        app.key("B")
        settles(app, "view.state.selection.main.head", 1, "the caret behind B at the start")
        app.key("ctrl+End")
        keys(app, "Left", "Left", "Left")
        app.key("M")
        saved(app)
        # The third Left goes over "e" and its combining mark at once.
        edited = "B" + text[:-3] + "M" + text[-3:] + "Z"
        expect((profile.vault / "Line.md").read_text() == edited, "the saved line")
        app.screenshot("ln-one-line")

        app.key("ctrl+a")
        app.key("ctrl+c")
        copied = []

        def clipboard_holds_it():
            copied[:] = [subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=profile.env(),
                                        capture_output=True, timeout=30).stdout.decode()]
            return copied[0] == edited

        try:
            wait_until(clipboard_holds_it, 30, "the copy", interval=0.5)
        except Exception:
            raise AssertionError(f"Ctrl+A Ctrl+C copied {len(copied[0])} of {len(edited)} characters")
        app.key("Delete")
        saved(app)
        expect((profile.vault / "Line.md").read_bytes() == b"", "Ctrl+A Delete Ctrl+S leaves an empty note")
        app.key("ctrl+z")
        settles(app, "view.state.doc.toString()", edited, "undo brings the whole line back")

        # Cut takes the whole note too: the clipboard holds something else first.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"other", env=profile.env(), check=True,
                       timeout=10)
        keys(app, "ctrl+a", "ctrl+x")
        settles(app, "view.state.doc.length", 0, "Ctrl+A Ctrl+X empties the note")
        try:
            wait_until(clipboard_holds_it, 30, "the cut", interval=0.5)
        except Exception:
            raise AssertionError(f"Ctrl+A Ctrl+X cut {len(copied[0])} of {len(edited)} characters")


def test_a_large_paste_goes_to_the_large_note_editor(harness):
    profile = harness.profile("ln-paste")
    profile.vault.mkdir(parents=True, exist_ok=True)
    small = "# Small\n\nbefore after\n"
    (profile.vault / "Small.md").write_text(small)
    pasted = "".join(f"pasted line {i} with words\n" for i in range(60_000))
    expect(len(pasted) > 1_500_000, "1.5 MB")
    clip = profile.home / "clip.txt"
    clip.write_text(pasted)
    with profile.start() as app:
        wait_until(lambda: js(app, "$('note-title').textContent") == "Small", 30, "the note")
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "text/plain", "-i", str(clip)], env=profile.env(),
                       check=True, timeout=10)
        at = small.index("after")
        js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(arguments[0], arguments[0]); })()", at)
        app.key("ctrl+v")
        wait_until(lambda: view_js(app, "view.state.doc.length") == len(small) + len(pasted), 30, "the pasted text")
        expect(js(app, "$('editor').value") == "", "the text area never held the paste")
        settles(app, "view.state.selection.main.head", at + len(pasted), "the caret behind the paste")
        app.key("X")
        saved(app)
        expect((profile.vault / "Small.md").read_text() == small[:at] + pasted + "X" + small[at:], "the saved note")
        app.key("ctrl+z")
        app.key("ctrl+z")
        settles(app, "view.state.doc.toString()", small, "undo takes the paste back")
