"""Quitting with real keys and the window manager's close: unsaved text is asked about first, a clean window
ends at once, a stuck page does not keep the window open for good."""

import json
import time

from harness import wait_until
from test_script import js, modal_text, open_with_notes, settle
from test_startup import expect

NOTES = {"Plan.md": "# Plan\n\nFirst line.\n"}


def type_into_editor(app, text):
    js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(e.value.length, e.value.length); })()")
    app.key("ctrl+End")
    app.type(text)
    wait_until(lambda: js(app, "$('editor').value").endswith(text), 5, "the typed text")
    wait_until(lambda: js(app, "!$('btn-save').disabled"), 5, "the note to be dirty")


def question(app):
    return wait_until(lambda: modal_text(app), 5, "the unsaved-changes question")


def answer_question(app, button):
    """Tab goes round the dialog's buttons from the first, Cancel; Return presses the focused one."""
    if button == "Discard":
        app.key("Tab")
    expect(js(app, "document.activeElement.textContent") == button, "focus is not on " + button)
    app.key("Return")


def test_unsaved_text_is_asked_about_before_every_way_of_quitting(harness):
    profile, app = open_with_notes(harness, "quit-dirty", NOTES)
    with app:
        type_into_editor(app, " more")
        for way, ask in (("Ctrl+Q", lambda: app.key("ctrl+q")),
                         ("File > Quit", lambda: (app.key("F10"), app.key("Up"), app.key("Return"))),
                         ("close button", app.close_window)):
            ask()
            text = question(app)
            expect("Unsaved changes" in text and '"Plan" has unsaved changes. Discard them?' in text,
                   f"{way}: {text}")
            if way == "Ctrl+Q":
                settle(app)
                app.screenshot("quit-question-light")
                # Asked again while the question is up: one question, not two.
                app.key("ctrl+q")
                time.sleep(0.5)
                expect(js(app, "document.querySelectorAll('#modal-root .modal').length") == 1, "two questions")
                js(app, "document.documentElement.dataset.theme = 'dark'")
                settle(app)
                app.screenshot("quit-question-dark")
                js(app, "delete document.documentElement.dataset.theme")
            answer_question(app, "Cancel")
            wait_until(lambda: modal_text(app) is None, 5, "the question to close")
            time.sleep(0.5)
            expect(app.alive(), f"{way}: Cancel ended the program")
            expect(js(app, "$('editor').value").endswith("First line.\n more"), f"{way}: the text was lost")
            expect(js(app, "!$('btn-save').disabled"), f"{way}: the note is no longer marked unsaved")
        expect((profile.vault / "Plan.md").read_text() == NOTES["Plan.md"], "quitting wrote the note")

        app.close_window()
        question(app)
        answer_question(app, "Discard")
        expect(app.exit_status() == 0, "Discard must end with status 0")
        expect((profile.vault / "Plan.md").read_text() == NOTES["Plan.md"], "Discard wrote the note")


def test_a_clean_window_quits_at_once_by_keys_and_by_its_close_button(harness):
    for way in ("ctrl+q", "close"):
        profile, app = open_with_notes(harness, "quit-clean", NOTES)
        with app:
            started = time.monotonic()
            if way == "close":
                app.close_window()
            else:
                app.key("ctrl+q")
            expect(app.exit_status() == 0, f"{way}: status")
            expect(time.monotonic() - started < 3, f"{way}: took {time.monotonic() - started:.1f} s")


def test_a_stuck_page_is_left_by_a_second_request(harness):
    profile, app = open_with_notes(harness, "quit-stuck", NOTES)
    with app:
        type_into_editor(app, "x")
        # Started after the driver's call has returned, so only the page is stuck.
        app.execute("setTimeout(() => { const end = Date.now() + 60000; while (Date.now() < end) {} }, 300)")
        time.sleep(1)
        app.key("ctrl+q")
        time.sleep(1.5)
        expect(app.alive(), "a single request must wait for the page, which may be about to ask")
        app.key("ctrl+q")
        expect(app.exit_status() == 0, "the second request must end the program with status 0")


def process_gone(pid):
    """Ended; one nobody has reaped yet counts as ended."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def test_quitting_ends_every_plugin_run_and_what_it_started(harness):
    profile = harness.profile("quit-plugins")
    for name, script in (("forever", "sleep 300 &\necho $! > kid\necho $$ > pid\nwhile :; do sleep 1; done\n"),
                         ("deaf", "trap '' TERM\nsleep 300 &\necho $! > kid\necho $$ > pid\n"
                                  "while :; do sleep 1; done\n")):
        folder = profile.vault / "_plugins" / name
        folder.mkdir(parents=True)
        (folder / "plugin.json").write_text(json.dumps(
            {"name": name, "description": "", "version": "1", "entrypoint": "run", "args": []}))
        (folder / "run").write_text("#!/bin/sh\n" + script)
        (folder / "run").chmod(0o755)
    with profile.start() as app:
        wait_until(lambda: "Tavelo started" in profile.log_text(), 10, "setup")
        for name in ("forever", "deaf"):
            app.execute("window.__TAVELO__.invoke('plugin_run', {name: arguments[0], note: null})", name)
        pids = []
        for name in ("forever", "deaf"):
            for file in ("pid", "kid"):
                path = profile.vault / "_plugins" / name / file
                wait_until(lambda: path.exists() and path.read_text().strip(), 10, f"{name}'s {file}")
                pids.append(int(path.read_text()))
        app.key("ctrl+q")
        expect(app.exit_status() == 0, "Ctrl+Q must end with status 0")
        wait_until(lambda: all(process_gone(pid) for pid in pids), 5, "every plugin process to end")
