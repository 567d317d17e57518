"""The note view with long and very large notes: a 20 MB note opened at start stays workable and is saved whole,
a newly opened note starts at its top, and a pasted image at the end of a long note stays in view."""

import subprocess
import time

from harness import wait_until
from test_script import PNG
from test_startup import expect

LINE = "Some **bold** and *italic* words, `code`, a [link](https://example.org) and #tag here.\n"


def note_text(size):
    block = "# Heading\n\n" + LINE * 6 + "\n- item\n> quote\n\n```js\nconst x = 1;\n```\n\n"
    return (block * (size // len(block) + 1))[:size]


def js(app, expression, *args):
    return app.execute("const $ = (id) => document.getElementById(id); return " + expression, *args)


TIMED_CALL = """
const [command, args, done] = arguments;
const start = performance.now();
window.__TAVELO__.invoke(command, args).then(() => done(performance.now() - start), (e) => done(String(e)));
"""

def view_js(app, expression, *args):
    """`expression` over `view`, the large-note editor's view."""
    return app.execute_async("const done = arguments[arguments.length - 1]; (async () => { const view = "
                             "(await import('./large-editor.js')).viewOf(document.querySelector('#large-editor "
                             ".cm-editor')); return " + expression + "; })().then(done, (e) => done('error: ' + e));",
                             *args, timeout=60)


def within_a_second(app, what, run):
    """A freeze is the fault here, not speed: a second is far beyond what a working page needs."""
    started = time.monotonic()
    value = run()
    elapsed = time.monotonic() - started
    expect(elapsed < 1.0, f"{what} answered after {elapsed:.2f} s")
    return value


def test_a_20_mb_note_opened_at_start(harness):
    profile = harness.profile("bg-large")
    profile.vault.mkdir(parents=True, exist_ok=True)
    text = note_text(20_000_000)
    # It sorts first, so the start opens it.
    (profile.vault / "Archive.md").write_text(text)
    (profile.vault / "Small.md").write_text("# Small\n\nA short note.\n")
    with profile.start() as app:
        wait_until(lambda: js(app, "$('note-title').textContent") == "Archive", 60, "the large note open")
        wait_until(lambda: view_js(app, "view.state.doc.length") == len(text), 30, "the large note's text")
        for script in ("1", "$('note-tree').children.length", "$('preview').textContent"):
            within_a_second(app, f"the page script {script}", lambda: js(app, script))
        for command, args in (("settings_get", None), ("note_list", None), ("search_query", {"q": "heading"}),
                              ("render_markdown", {"content": "# Hi"}), ("note_read", {"path": "Small.md"})):
            taken = app.execute_async(TIMED_CALL, command, args, timeout=60)
            expect(isinstance(taken, (int, float)) and taken < 1000, f"{command}: {taken} ms")

        toasts = js(app, "[...document.querySelectorAll('#toast-host .toast')].map(t => t.textContent)")
        expect(any("over 1 MB" in t for t in toasts), f"the large-note toast: {toasts}")
        expect(js(app, "$('preview').textContent") == "No preview for notes over 1 MB.", "the preview's notice")
        expect(js(app, "getComputedStyle($('editor-highlight')).display") == "none", "no overlay")
        expect(js(app, "$('editor').value") == "", "the text area holds nothing of it")
        app.screenshot("bg-large-note")

        at = 1000
        view_js(app, "(view.focus(), view.dispatch({selection: {anchor: arguments[0]}}), 0)", at)
        started = time.monotonic()
        app.key("x")
        wait_until(lambda: view_js(app, "view.state.doc.length") == len(text) + 1, 30, "the typed key")
        taken = time.monotonic() - started
        expect(taken < 1.0, f"a keystroke took {taken:.2f} s")
        edited = text[:at] + "x" + text[at:]

        # Scrolling to the end draws the end; the caret stays where it was.
        view_js(app, "(view.scrollDOM.scrollTop = view.scrollDOM.scrollHeight, 0)")
        within_a_second(app, "the page after scrolling to the end", lambda: js(app, "1"))
        expect(view_js(app, "view.state.selection.main.head") == at + 1, "the caret stays behind the key")

        app.key("ctrl+s")
        wait_until(lambda: js(app, "$('btn-save').disabled"), 60, "the save")
        saved = (profile.vault / "Archive.md").read_text()
        expect(saved == edited, f"the saved note differs: {len(saved)} against {len(edited)} characters")

        # Opened from the tree, not at start: the same holds.
        app.click('.note-item[title="Small.md"]')
        wait_until(lambda: js(app, "$('note-title').textContent") == "Small", 10, "the small note")
        expect(js(app, "getComputedStyle($('editor-highlight')).display") != "none", "a small note has its overlay")

        # A small note that grows past the size goes over to the large-note editor, and its save keeps every byte. (The text goes in
        # as the editor's fallback insertion puts it: WebKit's own insertion of a megabyte takes minutes.)
        pasted = note_text(1_200_000)
        js(app, "(() => { const e = $('editor'); e.focus(); e.setRangeText(arguments[0], e.value.length, e.value.length,"
                " 'end'); e.dispatchEvent(new Event('input')); })()", pasted)
        wait_until(lambda: js(app, "getComputedStyle($('editor-highlight')).display") == "none", 30,
                   "the large-note editor")
        app.key("ctrl+s")
        wait_until(lambda: js(app, "$('btn-save').disabled"), 60, "the save of the grown note")
        expect((profile.vault / "Small.md").read_text() == "# Small\n\nA short note.\n" + pasted, "the grown note")

        app.click('.note-item[title="Archive.md"]')
        wait_until(lambda: js(app, "$('note-title').textContent") == "Archive", 30, "the large note again")
        within_a_second(app, "the page with the large note open again", lambda: js(app, "1"))


LONG = "".join(f"Line {i} of a long note with enough words to fill the editor's width now and then.\n"
               for i in range(400))


def test_new_note_starts_at_its_top_and_a_pasted_image_stays_in_view(harness):
    profile = harness.profile("bg-scroll")
    profile.vault.mkdir(parents=True, exist_ok=True)
    (profile.vault / "First.md").write_text("# First\n\n" + LONG)
    # Its last line has no line end and fills the width, so the image reference starts a new line of its own.
    (profile.vault / "Second.md").write_text("# Second\n\n" + LONG + "The last line of the note goes on without a "
                                             "line end, and it is long enough to fill the width")
    with profile.start() as app:
        wait_until(lambda: js(app, "$('note-title').textContent") == "First", 20, "the first note")
        wait_until(lambda: js(app, "$('preview').textContent").count("Line ") > 300, 10, "the preview")
        js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(e.value.length, e.value.length);"
                " e.scrollTop = e.scrollHeight; $('preview-pane').scrollTop = $('preview-pane').scrollHeight; })()")
        expect(js(app, "$('editor').scrollTop") > 1000 and js(app, "$('preview-pane').scrollTop") > 1000,
               "both panes scrolled down")

        app.click('.note-item[title="Second.md"]')
        wait_until(lambda: js(app, "$('note-title').textContent") == "Second", 10, "the second note")
        places = js(app, "[$('editor').scrollTop, $('editor-highlight').scrollTop, $('preview-pane').scrollTop,"
                         " $('editor').selectionStart]")
        expect(places == [0, 0, 0, 0], f"editor, overlay, preview scroll and caret of the new note: {places}")
        app.screenshot("bg-opened-at-top")

        # The caret at the end of the long note, the view there; an image comes from the clipboard.
        js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(e.value.length, e.value.length);"
                " e.scrollTop = e.scrollHeight; })()")
        image = profile.home / "shot.png"
        image.write_bytes(PNG)
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", str(image)], env=profile.env(),
                       check=True, timeout=10)
        app.key("ctrl+v")
        wait_until(lambda: js(app, "$('editor').value").rstrip().endswith(".png)"), 10, "the image reference")
        view = js(app, "(() => { const e = $('editor'); return [e.scrollTop, e.clientHeight, e.scrollHeight,"
                       " $('editor-highlight').scrollTop]; })()")
        scroll_top, height, full, overlay_top = view
        expect(scroll_top + height >= full - 2, f"the new line is in view: {view}")
        expect(overlay_top == scroll_top, f"the overlay follows: {view}")
        app.screenshot("bg-pasted-at-end")
