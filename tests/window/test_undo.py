"""Undo and redo with real keys: Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y in the editor and in the search field, after a
pasted image reference and after a save."""

import subprocess
import time

from harness import wait_until
from test_script import PNG, js, open_with_notes
from test_startup import expect

NOTES = {"Plan.md": "# Plan\n\nFirst line.\n"}


def editor(app):
    return js(app, "$('editor').value")


def caret_at_end(app):
    js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(e.value.length, e.value.length); })()")


def becomes(app, read, wanted, what):
    wait_until(lambda: read(app) == wanted, 5, f"{what}: {wanted!r} (have {read(app)!r})")


def test_undo_and_redo_keys_in_the_editor_and_the_search_field(harness):
    profile, app = open_with_notes(harness, "undo", NOTES)
    with app:
        original = editor(app)
        caret_at_end(app)
        app.type("abc")
        becomes(app, editor, original + "abc", "typed")
        for undo, redo in (("ctrl+z", "ctrl+shift+z"), ("ctrl+z", "ctrl+y")):
            app.key(undo)
            becomes(app, editor, original, f"{undo} undoes the typing")
            app.key(redo)
            becomes(app, editor, original + "abc", f"{redo} redoes it")

        # A pasted image reference is one step of the same history.
        image = profile.home / "shot.png"
        image.write_bytes(PNG)
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", str(image)], env=profile.env(),
                       check=True, timeout=10)
        caret_at_end(app)
        app.key("ctrl+v")
        wait_until(lambda: editor(app).endswith(".png)"), 10, "the image reference")
        with_reference = editor(app)
        app.key("ctrl+z")
        becomes(app, editor, original + "abc", "Ctrl+Z removes the reference")
        app.key("ctrl+shift+z")
        becomes(app, editor, with_reference, "Ctrl+Shift+Z brings it back")

        # After a save the history goes on: what was typed before it can still be taken back.
        app.key("ctrl+s")
        wait_until(lambda: js(app, "$('btn-save').disabled"), 5, "the save")
        caret_at_end(app)
        app.type("Q")
        becomes(app, editor, with_reference + "Q", "typed after the save")
        app.key("ctrl+z")
        becomes(app, editor, with_reference, "Ctrl+Z after a save undoes the typing")
        app.key("ctrl+z")
        becomes(app, editor, original + "abc", "and the paste before the save")

        app.click("#search-input")
        app.type("garden")
        becomes(app, lambda a: js(a, "$('search-input').value"), "garden", "the search field")
        app.key("ctrl+z")
        becomes(app, lambda a: js(a, "$('search-input').value"), "", "Ctrl+Z in the search field")
        app.key("ctrl+y")
        becomes(app, lambda a: js(a, "$('search-input').value"), "garden", "Ctrl+Y in the search field")
        time.sleep(0.3)
        expect(app.alive(), "the keys ended the program")
