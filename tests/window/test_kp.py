"""The page keeps the user's edits and focus: switching the vault from Settings with a note open, the settings
form's checks, Tab inside stacked dialogs, New note and Rename over unsaved edits, the caret across a save,
the header with no note open, and a log record of megabytes in the console and the footer."""

import json
import time

from harness import wait_until
from test_script import js, menu, modal_text, settle, title, toasts, type_at_end
from test_startup import expect

# The index of the focused control among the topmost dialog's controls, -1 when the focus is outside it.
FOCUS = ("(() => { const top = [...document.querySelectorAll('#modal-root .modal')].at(-1);"
         "const a = document.activeElement; if (!top || !top.contains(a)) return -1;"
         "return [...top.querySelectorAll('input, select, button')].indexOf(a); })()")
TOP = "#modal-root .modal-scrim:last-child"


def dialogs(app):
    return js(app, "document.querySelectorAll('#modal-root .modal').length")


def expect_tab_cycle(app, controls):
    """Tab walks every control of the topmost dialog and comes back to the first; Shift+Tab goes round the
    other way."""
    expect(js(app, FOCUS) == 0, f"the first control has the focus, got {js(app, FOCUS)}")
    seen = []
    for _ in range(controls):
        app.key("Tab")
        seen.append(js(app, FOCUS))
    expect(seen == [*range(1, controls), 0], f"Tab through the dialog: {seen}")
    app.key("shift+Tab")
    expect(js(app, FOCUS) == controls - 1, f"Shift+Tab from the first control: {js(app, FOCUS)}")
    app.key("Tab")


def screenshots_in_both_appearances(app, name):
    app.screenshot(f"{name}-light")
    js(app, "document.documentElement.dataset.theme = 'dark'")
    time.sleep(0.3)
    app.screenshot(f"{name}-dark")
    js(app, "document.documentElement.removeAttribute('data-theme')")


def replace_field(app, css, text):
    app.click(css)
    app.key("ctrl+a")
    app.xdotool("type", "--delay", "20", "--", text)
    wait_until(lambda: js(app, "document.querySelector(arguments[0]).value", css) == text, 5, f"{text} typed")


def test_kp_vault_switch_and_settings_form(harness):
    profile = harness.profile("kp-switch")
    other = profile.home / "Other"
    (other / "_plugins").mkdir(parents=True)
    (other / "_plugins" / "readme.txt").write_text("no plugin here\n")  # keeps the sample plugin out
    other_text = "---\ntitle: Other vault\n---\n# Other vault\n\nother text\n"
    (other / "Welcome.md").write_text(other_text)
    settings_file = profile.config / "profile.json"
    with profile.start() as app:
        wait_until(lambda: title(app) == "Welcome to Tavelo", 15, "the seeded note")
        first_text = (profile.vault / "Welcome.md").read_text()
        wait_until(lambda: "1 plugins" in js(app, "$('footer-stats').textContent"), 5, "the sample plugin counted")
        type_at_end(app, "typed in the first vault")
        wait_until(lambda: js(app, "$('editor').value").endswith("typed in the first vault"), 5, "the typed text")

        menu(app, 0, 4)  # File: Settings…
        wait_until(lambda: js(app, "$('field-editorFontSize')"), 5, "the settings form")
        settle(app)
        # vault path, Browse, Reveal, font size, three selects, Cancel, Save
        expect_tab_cycle(app, 9)
        stored = settings_file.read_text()
        replace_field(app, "#field-editorFontSize", "-3")
        app.key("Return")
        wait_until(lambda: js(app, "$('field-editorFontSize-error')"), 5, "the font size's problem beside it")
        expect(dialogs(app) == 1, "a refused font size closed the form")
        expect(js(app, "$('field-editorFontSize-error').textContent")
               == "Enter the font size as a whole number of pixels, such as 14.", "the problem's text")
        values = js(app, "[...document.querySelectorAll('#modal-root .field-input')].map(i => i.value)")
        expect(values == [str(profile.vault), "-3", "system", "fluent-blue", "info"], f"the form's values: {values}")
        expect(js(app, "document.activeElement.id") == "field-editorFontSize", "the focus goes to the field")
        expect(settings_file.read_text() == stored, "a refused font size was saved")
        screenshots_in_both_appearances(app, "kp-settings-font-error")

        # Settings that keep the vault keep the note and its edits, without a question.
        replace_field(app, "#field-editorFontSize", "16")
        app.click(f"{TOP} .primary")
        wait_until(lambda: json.loads(settings_file.read_text())["editorFontSize"] == 16, 5, "the saved font size")
        wait_until(lambda: dialogs(app) == 0, 5, "the form closes")
        wait_until(lambda: "Settings saved" in toasts(app), 5, "the saved toast")
        expect(js(app, "$('editor').value").endswith("typed in the first vault"), "the edits stay")
        expect(not js(app, "$('btn-save').disabled"), "the note stays unsaved")

        # Another vault: the unsaved-changes question comes over the form; Cancel goes back to it, nothing saved.
        menu(app, 0, 4)
        wait_until(lambda: js(app, "$('field-vaultPath')"), 5, "the settings form again")
        replace_field(app, "#field-vaultPath", str(other))
        app.click(f"{TOP} .primary")
        wait_until(lambda: dialogs(app) == 2, 5, "the question over the form")
        expect(js(app, f"document.querySelector('{TOP} .modal').textContent")
               == 'Unsaved changes"Welcome to Tavelo" has unsaved changes. Discard them?CancelDiscard',
               "the unsaved-changes question")
        settle(app)
        expect_tab_cycle(app, 2)
        app.screenshot("kp-vault-switch-question")
        app.key("Escape")
        wait_until(lambda: dialogs(app) == 1, 5, "Escape closes only the question")
        expect(js(app, "$('field-vaultPath').value") == str(other), "the form keeps the typed vault")
        expect(js(app, FOCUS) >= 0, "the focus is back in the form")
        expect(json.loads(settings_file.read_text())["vaultPath"] == str(profile.vault), "Cancel saved the vault")
        expect(js(app, "$('editor').value").endswith("typed in the first vault"), "Cancel kept the edits")

        app.click(f"{TOP} .primary")
        wait_until(lambda: dialogs(app) == 2, 5, "the question again")
        app.click(f"{TOP} .danger-solid")
        wait_until(lambda: json.loads(settings_file.read_text())["vaultPath"] == str(other), 5, "the new vault saved")
        wait_until(lambda: title(app) == "Other vault", 10, "the new vault's first note, as at start")
        expect(js(app, "$('editor').value") == other_text, "the editor shows the new vault's note")
        wait_until(lambda: "0 plugins" in js(app, "$('footer-stats').textContent"), 5, "the new vault's plugins")
        expect(js(app, "[...document.querySelectorAll('.note-item')].map(n => n.title)") == ["Welcome.md"],
               "the tree lists the new vault")

        app.key("ctrl+s")
        type_at_end(app, "typed in the other vault")
        wait_until(lambda: js(app, "$('editor').value").endswith("typed in the other vault"), 5, "the typed text")
        app.key("ctrl+s")
        wait_until(lambda: "typed in the other vault" in (other / "Welcome.md").read_text(), 5, "the save")
        expect("typed in the first vault" not in (other / "Welcome.md").read_text(), "the old text reached it")
        expect((profile.vault / "Welcome.md").read_text() == first_text, "the first vault's note was changed")


def test_kp_empty_vault_guards_caret_and_long_log(harness):
    profile = harness.profile("kp-empty")
    profile.vault.mkdir(parents=True)
    # A note that is not UTF-8 is left out of the listing and keeps the welcome note out: a vault with no note.
    (profile.vault / "Welcome.md").write_bytes(b"\xff\xfe not text\n")
    with profile.start() as app:
        wait_until(lambda: "Tavelo started" in profile.log_text(), 10, "setup")
        wait_until(lambda: js(app, "!$('empty-view').classList.contains('hidden')"), 10, "the empty view")
        buttons = "['btn-save', 'btn-edit', 'btn-rename', 'btn-delete'].map(id => $(id).disabled)"
        expect(js(app, buttons) == [True, True, True, True], f"with no note open: {js(app, buttons)}")
        app.click("#btn-rename")
        app.click("#btn-delete")
        time.sleep(0.3)
        expect(dialogs(app) == 0, "a disabled header button opened a dialog")
        screenshots_in_both_appearances(app, "kp-empty-vault-header")

        note = "---\ntags: [a, b]\n---\n# Tagged\n\nfirst line\nsecond line here\n"
        (profile.vault / "Tagged.md").write_text(note)
        app.key("ctrl+r")
        wait_until(lambda: js(app, "document.querySelectorAll('.note-item').length") == 1, 5, "the new note listed")
        app.click('.note-item[title="Tagged.md"]')
        wait_until(lambda: title(app) == "Tagged", 5, "the note open")
        expect(js(app, buttons) == [True, False, False, False], f"with a note open: {js(app, buttons)}")

        # A save that rewrites the front matter keeps the selection on the same words of the body.
        type_at_end(app, "end")
        wait_until(lambda: js(app, "$('editor').value").endswith("end"), 5, "the typed text")
        js(app, "(() => { const e = $('editor'); const at = e.value.indexOf('line here'); e.setSelectionRange(at, at + 9); })()")
        app.key("ctrl+s")
        wait_until(lambda: "updated:" in js(app, "$('editor').value"), 5, "the rewritten front matter")
        selected = js(app, "(() => { const e = $('editor'); return e.value.slice(e.selectionStart - 7, e.selectionEnd); })()")
        expect(selected == "second line here", f"the selection after the save: {selected!r}")

        # New note and Rename ask before the edits go; Cancel goes back to the form as it was.
        type_at_end(app, " unsaved")
        wait_until(lambda: js(app, "$('editor').value").endswith(" unsaved"), 5, "the typed text")
        app.key("ctrl+n")
        wait_until(lambda: dialogs(app) == 1, 5, "the new note form")
        app.type("Fresh")
        app.key("Return")
        wait_until(lambda: dialogs(app) == 2, 5, "the question over the new note form")
        expect(modal_text(app).startswith("New note"), "the form stays beneath the question")
        app.key("Escape")
        wait_until(lambda: dialogs(app) == 1, 5, "Escape closes the question")
        expect(js(app, "$('field-name').value") == "Fresh", "the form keeps the name")
        app.key("Escape")
        wait_until(lambda: dialogs(app) == 0, 5, "the form closes")
        expect(not (profile.vault / "Fresh.md").exists(), "a cancelled question created the note")

        app.click("#btn-rename")
        wait_until(lambda: dialogs(app) == 1, 5, "the rename form")
        replace_field(app, "#field-name", "Renamed")
        app.key("Return")
        wait_until(lambda: dialogs(app) == 2, 5, "the question over the rename form")
        app.click(f"{TOP} .btn:not(.danger-solid)")
        wait_until(lambda: dialogs(app) == 1, 5, "Cancel closes the question")
        expect(js(app, "$('field-name').value") == "Renamed", "the rename form keeps the name")
        expect((profile.vault / "Tagged.md").exists(), "a cancelled question renamed the note")
        expect(js(app, "$('editor').value").endswith("end unsaved"), "Cancel kept the edits")
        app.key("Return")
        wait_until(lambda: dialogs(app) == 2, 5, "the question again")
        app.click(f"{TOP} .danger-solid")
        wait_until(lambda: title(app) == "Renamed", 5, "the renamed note open")
        expect((profile.vault / "Renamed.md").exists() and not (profile.vault / "Tagged.md").exists(), "the files")
        wait_until(lambda: not js(app, "$('editor').value").endswith(" unsaved"), 5, "the stored text shown")
        expect(js(app, "$('btn-save').disabled"), "the renamed note is clean")

        # A record of ten megabytes: cut in the console and the footer, whole in the history and the log file.
        app.click("#footer-toggle")
        started = app.execute_async(
            "const done = arguments[0]; window.__TAVELO__.invoke('plugin_run', "
            "{name: 'WordCount', note: 'n'.repeat(10000000)}).then(() => done('ran'), (e) => done(String(e)));",
            timeout=60)
        expect("Argument list too long" in started, f"the run: {started[:200]}")
        wait_until(lambda: js(app, "[...document.querySelectorAll('#console-lines .log-msg')]"
                                   ".some(m => m.textContent.startsWith('running WordCount'))"), 10, "the record")
        shown = js(app, "(() => { const m = [...document.querySelectorAll('#console-lines .log-msg')]"
                        ".find(m => m.textContent.startsWith('running WordCount')).textContent;"
                        "return [m.length, m.slice(-1)]; })()")
        expect(shown == [10001, "…"], f"the console line: {shown}")
        status = wait_until(lambda: js(app, "(document.querySelector('#footer-stats .status') || {}).textContent || ''")
                            .startswith("plugins: running WordCount") and
                            js(app, "document.querySelector('#footer-stats .status').textContent"), 5, "the footer")
        expect(len(status) <= 10020 and status.endswith("…"), f"the footer's status: {len(status)} characters")
        whole = app.execute_async(
            "const done = arguments[0]; window.__TAVELO__.invoke('log_history').then((h) => done(h"
            ".filter((e) => e.message.startsWith('running WordCount')).map((e) => e.message.length)));")
        expect(len(whole) == 1 and whole[0] > 10000000, f"log_history: {whole}")
        app.screenshot("kp-console-long-record")
        expect(any(len(line) > 10000000 for line in profile.log_text().splitlines()), "tavelo.log cut the record")
