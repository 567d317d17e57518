"""The open note and other writers in the real window: a save over a change that the command line or an MCP
client made asks first and each answer does what it says, a clean note takes the disk's text when the window
learns of a change, and a note deleted while it was edited is offered back."""

import json
import subprocess
import time

from harness import wait_until
from test_script import js, modal_text, open_with_notes, settle, toasts, type_at_end
from test_startup import expect

NOTES = {
    "Plan.md": "first line\nsecond line\n",
    "Work/Log.md": "log line\n",
}


def editor(app):
    return js(app, "$('editor').value")


def dirty(app):
    return not js(app, "$('btn-save').disabled")


def open_note(app, path, title):
    app.click(f'.note-item[title="{path}"]')
    wait_until(lambda: js(app, "$('note-title').textContent") == title, 10, f"{path} open")


def cli_edit(profile, note, text):
    done = subprocess.run([str(profile.harness.program), "edit", note, "--stdin"], input=text.encode(),
                          env=profile.env(display=False), cwd=profile.home, capture_output=True, timeout=30)
    expect(done.returncode == 0, f"tavelo edit: {done.stderr.decode()}")


def mcp_write(profile, note, text):
    request = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
               "params": {"name": "write_note", "arguments": {"path": note, "content": text}}}
    done = subprocess.run([str(profile.harness.program), "mcp", "--read-write"],
                          input=(json.dumps(request) + "\n").encode(), env=profile.env(display=False),
                          cwd=profile.home, capture_output=True, timeout=30)
    reply = json.loads(done.stdout.decode().splitlines()[0])
    expect("isError" not in reply["result"], f"write_note: {reply}")


def question(app, title):
    wait_until(lambda: (modal_text(app) or "").startswith(title), 10, f'the question "{title}"')
    settle(app)
    return modal_text(app)


def answer(app, label):
    buttons = js(app, "[...document.querySelectorAll('#modal-root .modal-footer button')].map(b => b.textContent)")
    app.click(f"#modal-root .modal-footer button:nth-child({buttons.index(label) + 1})")
    wait_until(lambda: modal_text(app) is None, 5, f"the question to close after {label}")


def save(app):
    app.key("ctrl+s")


def test_a_save_over_another_writers_text_asks_and_each_answer_does_what_it_says(harness):
    profile, app = open_with_notes(harness, "disk-conflict", NOTES)
    plan = profile.vault / "Plan.md"
    with app:
        open_note(app, "Plan.md", "Plan")
        type_at_end(app, "mine")
        expect(dirty(app), "typing makes the note dirty")
        cli_edit(profile, "Plan", "the command line's text\n")

        save(app)
        text = question(app, "Note changed on disk")
        expect('"Plan" (Plan.md)' in text and "Overwrite" in text and "Reload from disk" in text, text)
        expect(plan.read_bytes() == b"the command line's text\n", "the refused save wrote to the note")
        app.screenshot("disk-changed-question-light")
        js(app, "document.documentElement.setAttribute('data-theme', 'dark')")
        settle(app)
        app.screenshot("disk-changed-question-dark")
        js(app, "document.documentElement.removeAttribute('data-theme')")
        # A second Ctrl+S while the question is open is the same save, not a second question.
        save(app)
        time.sleep(0.3)
        expect(js(app, "document.querySelectorAll('#modal-root .modal').length") == 1, "a second question opened")

        answer(app, "Cancel")
        expect(editor(app).endswith("mine") and dirty(app), "Cancel keeps the user's text to go on editing")
        expect(plan.read_bytes() == b"the command line's text\n", "Cancel wrote to the note")

        save(app)
        question(app, "Note changed on disk")
        answer(app, "Overwrite")
        wait_until(lambda: plan.read_bytes() == b"first line\nsecond line\nmine", 5, "the user's text on disk")
        wait_until(lambda: not dirty(app), 5, "the note to be clean after Overwrite")

        # Saved once, the window knows its own text on disk: the next save (the Save button's) asks nothing.
        type_at_end(app, " again")
        wait_until(lambda: dirty(app) and editor(app).endswith(" again"), 5, "the typed text")
        app.click("#btn-save")
        wait_until(lambda: plan.read_bytes().endswith(b"mine again"), 5, "a plain save")
        expect(modal_text(app) is None, "a save over the window's own text asked")

        type_at_end(app, " dropped")
        mcp_write(profile, "Plan", "the MCP client's text\n")
        save(app)
        question(app, "Note changed on disk")
        answer(app, "Reload from disk")
        wait_until(lambda: editor(app) == "the MCP client's text\n", 5, "the disk's text in the editor")
        expect(not dirty(app), "a reloaded note is clean")
        expect(plan.read_bytes() == b"the MCP client's text\n", "Reload wrote to the note")

        type_at_end(app, "after the reload")
        save(app)
        wait_until(lambda: plan.read_bytes() == b"the MCP client's text\nafter the reload", 5, "a save after Reload")
        expect(modal_text(app) is None, "a save over the reloaded text asked")


def test_a_clean_note_takes_the_disk_text_when_the_window_learns_of_a_change(harness):
    profile, app = open_with_notes(harness, "disk-reload", NOTES)
    plugin = profile.vault / "_plugins" / "rewrite"
    plugin.mkdir(parents=True)
    (plugin / "plugin.json").write_text(json.dumps({"name": "rewrite", "entrypoint": "run.sh", "args": ["{note}"]}))
    (plugin / "run.sh").write_text("#!/bin/sh\nprintf 'the plugin was here\\n' >> \"$1\"\n")
    (plugin / "run.sh").chmod(0o755)
    with app:
        expect(app.invoke("plugin_list", {"refresh": True})[0] == "ok", "the plugin is found")
        open_note(app, "Plan.md", "Plan")
        js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(6, 6); })()")

        # A plugin run on the open note ends with "vault-changed".
        app.invoke("plugin_run", {"name": "rewrite", "note": "Plan.md"})
        wait_until(lambda: editor(app).endswith("the plugin was here\n"), 10, "the plugin's text after vault-changed")
        expect(js(app, "$('editor').selectionStart") == 6, "the caret stays where it was")
        wait_until(lambda: any("changed on disk and was reloaded" in t for t in toasts(app)), 5, "the reload toast")
        app.screenshot("disk-reloaded-light")
        js(app, "document.documentElement.setAttribute('data-theme', 'dark')")
        app.screenshot("disk-reloaded-dark")
        js(app, "document.documentElement.removeAttribute('data-theme')")

        cli_edit(profile, "Plan", "changed before Ctrl+R\n")
        app.key("ctrl+r")
        wait_until(lambda: editor(app) == "changed before Ctrl+R\n", 10, "the disk's text after Ctrl+R")

        # The window hidden (as when minimised) while another program writes, then shown and focused again.
        app.xdotool("windowunmap", "--sync", app.window)
        wait_until(lambda: js(app, "document.visibilityState") == "hidden", 5, "the page to be hidden")
        mcp_write(profile, "Plan", "changed while away\n")
        time.sleep(0.3)
        expect(editor(app) == "changed before Ctrl+R\n", "the text changed while the window was away")
        app.xdotool("windowmap", "--sync", app.window)
        wait_until(lambda: editor(app) == "changed while away\n", 10, "the disk's text when the focus came back")
        expect(not dirty(app), "a reloaded note is clean")

        # Ctrl+S on a clean note has nothing to write, but shows the note as the disk holds it.
        cli_edit(profile, "Plan", "changed before Ctrl+S\n")
        save(app)
        wait_until(lambda: editor(app) == "changed before Ctrl+S\n", 10, "the disk's text after Ctrl+S")
        expect(profile.vault.joinpath("Plan.md").read_bytes() == b"changed before Ctrl+S\n", "Ctrl+S wrote")

        # Edited text is never replaced from the disk: its save asks.
        type_at_end(app, "my words")
        app.invoke("plugin_run", {"name": "rewrite", "note": "Plan.md"})
        time.sleep(1.0)
        expect(editor(app) == "changed before Ctrl+S\nmy words" and dirty(app), f"the edits were replaced: {editor(app)!r}")
        save(app)
        question(app, "Note changed on disk")


def test_a_note_deleted_while_it_was_edited_is_offered_back(harness):
    profile, app = open_with_notes(harness, "disk-gone", NOTES)
    log = profile.vault / "Work" / "Log.md"
    with app:
        open_note(app, "Work/Log.md", "Log")
        type_at_end(app, "unsaved words")
        gone = subprocess.run([str(profile.harness.program), "delete", "Work/Log", "--force"],
                              env=profile.env(display=False), cwd=profile.home, capture_output=True, timeout=30)
        expect(gone.returncode == 0, gone.stderr.decode())
        (profile.vault / "Work").rmdir()
        # The list no longer holds it, but the edited note stays open.
        app.key("ctrl+r")
        wait_until(lambda: js(app, "document.querySelectorAll('.note-item').length") == 1, 10, "the refreshed list")
        expect(js(app, "$('note-title').textContent") == "Log" and editor(app).endswith("unsaved words"),
               "the edited note was closed")

        save(app)
        text = question(app, "Note deleted on disk")
        expect('"Log" (Work/Log.md)' in text and "Write back" in text, text)
        app.screenshot("disk-gone-question-light")
        js(app, "document.documentElement.setAttribute('data-theme', 'dark')")
        settle(app)
        app.screenshot("disk-gone-question-dark")
        js(app, "document.documentElement.removeAttribute('data-theme')")
        answer(app, "Cancel")
        expect(not log.exists() and dirty(app), "Cancel wrote the note back")

        save(app)
        question(app, "Note deleted on disk")
        answer(app, "Write back")
        wait_until(log.exists, 5, "the note written back")
        expect(log.read_bytes() == b"log line\nunsaved words", f"written back: {log.read_bytes()!r}")
        wait_until(lambda: not dirty(app), 5, "the note to be clean")
        wait_until(lambda: js(app, "document.querySelectorAll('.note-item').length") == 2, 5, "the note listed again")
