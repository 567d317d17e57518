"""The page script in the real window: the note view, the guard, saving, renaming, deleting, new notes, settings
and the theme button, search, pasting images, plugin runs and the menu's dialogs, with screenshots to look at."""

import datetime
import struct
import subprocess
import time
import zlib

from harness import wait_until
from test_startup import expect

NOTES = {
    "Alpha.md": "---\ntitle: Alpha note\ntags: [one, two]\ncreated: 2026-01-05\nupdated: 2020-01-01\n---\n"
                "# Alpha\n\nSome **bold** text and #tag with `code`.\n\n```python\nprint('hi')\n```\n\n"
                "| a | b |\n|---|---|\n| 1 | 2 |\n",
    "Work/Beta.md": "# Beta\n\nWork notes about the garden.\n",
    "Work/Gamma.md": "# Gamma\n\nMore garden words.\n",
}


def settle(app):
    """Waits for the entry animations to end, so a screenshot shows the dialog as the user sees it."""
    wait_until(lambda: js(app, "document.getAnimations().length === 0"), 5, "the animations to end")


def png(width, height):
    """An opaque red RGB image."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\xff\0\0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PNG = png(20, 10)


def open_with_notes(harness, name, notes=NOTES):
    profile = harness.profile(name)
    for path, text in notes.items():
        (profile.vault / path).parent.mkdir(parents=True, exist_ok=True)
        (profile.vault / path).write_text(text)
    app = profile.start()
    wait_until(lambda: app.execute("return document.querySelectorAll('.note-item').length") == len(notes), 15,
               "the note tree")
    wait_until(lambda: not js(app, "$('note-title').classList.contains('empty')"), 10, "the first note")
    return profile, app


def js(app, expression, *args):
    return app.execute("const $ = (id) => document.getElementById(id); return " + expression, *args)


def active_path(app):
    return js(app, "(document.querySelector('.note-item.active') || {}).title")


def open_note(app, path):
    app.click(f'.note-item[title="{path}"]')


def title(app):
    return js(app, "$('note-title').textContent")


def modal_text(app):
    return js(app, "document.querySelector('#modal-root .modal') ? "
                   "document.querySelector('#modal-root .modal').textContent : null")


def type_at_end(app, text):
    js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(e.value.length, e.value.length); })()")
    app.type(text)


def toasts(app):
    return js(app, "[...document.querySelectorAll('#toast-host .toast')].map(t => t.textContent)")


def menu(app, right, downs):
    """Chooses a native menu item: `right` menus to the right of File, then `downs` items down."""
    app.key("F10")
    for _ in range(right):
        app.key("Right")
    for _ in range(downs):
        app.key("Down")
    app.key("Return")


def test_edit_preview_save_and_the_guard(harness):
    profile, app = open_with_notes(harness, "edit")
    with app:
        expect(title(app) == "Alpha note", f"the first note of the list opens at start, got {title(app)}")
        expect(js(app, "$('note-meta-subtitle').textContent") == "#one #two", "subtitle tags")
        expect(js(app, "$('btn-save').disabled"), "Save must be disabled on a clean note")
        code_colours = js(app, "getComputedStyle(document.querySelector('#preview pre span[class^=hl-]')).color")
        expect(code_colours, "the code block is highlighted")
        type_at_end(app, "typed words")
        expect(not js(app, "$('btn-save').disabled"), "Save enables on input")
        wait_until(lambda: "typed words" in js(app, "$('preview').textContent"), 5, "the live preview")
        expect("typed words" in js(app, "$('editor-highlight').textContent"), "the overlay follows the text")

        js(app, "$('preview').dataset.kept = 'yes'")
        app.key("ctrl+s")
        today = datetime.date.today().isoformat()
        wait_until(lambda: f"updated: {today}" in (profile.vault / "Alpha.md").read_text(), 5, "the saved file")
        wait_until(lambda: f"updated: {today}" in js(app, "$('editor').value"), 5, "the refreshed editor text")
        expect("typed words" in (profile.vault / "Alpha.md").read_text(), "the typed text was saved")
        expect(js(app, "$('preview').dataset.kept") == "yes", "saving must not re-render the preview")
        expect(js(app, "$('btn-save').disabled"), "Save disables after saving")
        wait_until(lambda: "Saved" in toasts(app), 5, "the Saved toast")

        type_at_end(app, " more")
        open_note(app, "Work/Beta.md")
        wait_until(lambda: modal_text(app), 5, "the unsaved-changes dialog")
        expect(modal_text(app) == 'Unsaved changes"Alpha note" has unsaved changes. Discard them?CancelDiscard',
               modal_text(app))
        app.key("Escape")
        wait_until(lambda: modal_text(app) is None, 5, "Escape closes the dialog")
        expect(title(app) == "Alpha note", "a cancelled guard keeps the note")
        open_note(app, "Work/Beta.md")
        wait_until(lambda: modal_text(app), 5, "the dialog again")
        app.click("#modal-root .danger-solid")
        wait_until(lambda: title(app) == "Beta", 5, "the other note after Discard")
        expect(" more" not in (profile.vault / "Alpha.md").read_text(), "discarded text reached the file")


def test_rename_delete_and_new_note(harness):
    profile, app = open_with_notes(harness, "notes")
    with app:
        open_note(app, "Work/Beta.md")
        wait_until(lambda: title(app) == "Beta", 5, "Beta")
        app.click("#btn-rename")
        wait_until(lambda: modal_text(app), 5, "the rename form")
        fields = js(app, "[...document.querySelectorAll('#modal-root input')].map(i => i.value)")
        expect(fields == ["Beta", "Work"], f"rename presets: {fields}")
        label = js(app, "document.querySelectorAll('#modal-root label')[1].textContent")
        expect(label == "Category (existing: Work)", label)
        js(app, "document.querySelectorAll('#modal-root input')[1].value = 'Uncategorized'")
        app.key("Return")
        wait_until(lambda: (profile.vault / "Beta.md").exists(), 5, "the note moved to the vault root")
        wait_until(lambda: active_path(app) == "Beta.md", 5, "the renamed note open and active")

        app.click("#btn-delete")
        wait_until(lambda: modal_text(app), 5, "the delete confirmation")
        expect(modal_text(app) == 'Delete noteMove "Beta" to the trash?CancelDelete', modal_text(app))
        expect(js(app, "document.activeElement.textContent") == "Cancel", "the focus starts on Cancel")
        settle(app)
        app.screenshot("script-delete-dialog")
        app.key("Return")
        wait_until(lambda: modal_text(app) is None, 5, "Enter on Cancel closes")
        expect((profile.vault / "Beta.md").exists(), "Enter right after opening deleted the note")
        app.click("#btn-delete")
        wait_until(lambda: modal_text(app), 5, "the confirmation again")
        app.click("#modal-root .danger-solid")
        wait_until(lambda: not (profile.vault / "Beta.md").exists(), 5, "the deleted note")
        wait_until(lambda: title(app) == "No note selected", 5, "the closed note")
        expect(not js(app, "$('empty-view').classList.contains('hidden')"), "the empty view shows")

        app.key("ctrl+n")
        wait_until(lambda: modal_text(app), 5, "the new note form")
        app.type("   ")
        app.key("Return")
        wait_until(lambda: modal_text(app) is None, 5, "the form closes")
        time.sleep(0.5)
        expect(js(app, "document.querySelectorAll('.note-item').length") == 2, "a blank name created a note")
        app.key("ctrl+n")
        wait_until(lambda: modal_text(app), 5, "the new note form again")
        app.type("Fresh")
        app.key("Return")
        wait_until(lambda: (profile.vault / "Fresh.md").exists(), 5, "the new note file")
        wait_until(lambda: active_path(app) == "Fresh.md", 5, "the new note open")


def test_settings_form_and_theme_button(harness):
    profile, app = open_with_notes(harness, "settings")
    with app:
        menu(app, 0, 4)  # File: New Note, Refresh, Import…, Settings…
        wait_until(lambda: js(app, "document.getElementById('field-editorFontSize')"), 5, "the settings form")
        labels = js(app, "[...document.querySelectorAll('#modal-root label')].map(l => l.textContent)")
        expect(labels == ["Vault path", "Editor font size", "Appearance", "Theme color", "Log level"], labels)
        settle(app)
        app.screenshot("script-settings-dialog")
        js(app, "($('field-editorFontSize').value = '', $('field-themeMode').value = 'dark')")
        app.click("#modal-root .primary")
        wait_until(lambda: '"themeMode": "dark"' in (profile.config / "profile.json").read_text(), 5, "saved profile")
        expect('"editorFontSize": 14' in (profile.config / "profile.json").read_text(), "an empty size saves 14")
        wait_until(lambda: js(app, "document.documentElement.dataset.theme") == "dark", 5, "the dark appearance")
        expect(js(app, "$('btn-theme').title") == "Switch to light theme", js(app, "$('btn-theme').title"))
        app.click("#btn-theme")
        wait_until(lambda: '"themeMode": "light"' in (profile.config / "profile.json").read_text(), 5, "theme button")
        wait_until(lambda: "Appearance set to light" in toasts(app), 5, "the appearance toast")


def test_search_view(harness):
    profile, app = open_with_notes(harness, "search")
    with app:
        app.click("#search-input")
        app.type("garden")
        wait_until(lambda: js(app, "$('search-summary').textContent") == "2 results for \u201cgarden\u201d", 5,
                   "the summary")
        expect(not js(app, "$('search-view').classList.contains('hidden')"), "the search view shows")
        expect(js(app, "document.querySelectorAll('#search-results .result mark').length") >= 2, "marked snippets")
        app.screenshot("script-search-view")
        js(app, "(() => { const s = $('search-input'); s.value = 'Alpha'; s.dispatchEvent(new Event('input')); })()")
        wait_until(lambda: js(app, "$('search-summary').textContent").startswith("1 result for"), 5, "one hit")
        js(app, "(() => { const s = $('search-input'); s.value = 'zzqq'; s.dispatchEvent(new Event('input')); })()")
        wait_until(lambda: js(app, "$('search-summary').textContent") == "0 results for \u201czzqq\u201d", 5, "no hit")
        expect(js(app, "$('search-results').children.length") == 0, "zero hits leave the list empty")
        js(app, "(() => { const s = $('search-input'); s.value = '   '; s.dispatchEvent(new Event('input')); })()")
        wait_until(lambda: not js(app, "$('content').classList.contains('hidden')"), 5, "blank query shows the note")
        app.click("#search-input")
        app.type("Gamma")
        wait_until(lambda: js(app, "document.querySelectorAll('#search-results .result').length") == 1, 5, "Gamma")
        app.click("#search-results .result")
        wait_until(lambda: title(app) == "Gamma", 5, "a card opens its note")
        expect(js(app, "$('search-input').value") == "", "opening a note empties the search")


def test_pasted_images_and_undo(harness):
    profile, app = open_with_notes(harness, "paste")
    with app:
        attachments = profile.vault / "_attachements"
        image = profile.home / "shot.png"
        image.write_bytes(PNG)
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", str(image)],
                       env=profile.env(), check=True, timeout=10)
        before = js(app, "$('editor').value")
        js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(0, 0); })()")
        app.key("ctrl+v")
        wait_until(lambda: js(app, "$('editor').value").startswith("![](_attachements/"), 10, "the image reference")
        stored = list(attachments.iterdir())
        expect(len(stored) == 1 and stored[0].read_bytes()[:8] == PNG[:8], f"stored: {stored}")
        expect("Image saved to _attachements/" in toasts(app), toasts(app))
        wait_until(lambda: js(app, "document.querySelector('#preview img') && "
                                   "document.querySelector('#preview img').naturalWidth") == 20, 5, "the preview image")
        # The text area's own history holds the step. (A Ctrl+Z sent through xdotool reaches the page but does not
        # undo in WebKitGTK here, not even typed text, so the history is asked directly.)
        js(app, "document.execCommand('undo')")
        wait_until(lambda: js(app, "$('editor').value") == before, 5, "native undo removes the reference")

        # A JPEG file among the pasted files: stored as jpg through the page's own bytes.
        reply = app.execute_async(
            "const done = arguments[0]; const e = document.getElementById('editor'); e.focus();"
            "const data = new DataTransfer();"
            "data.items.add(new File([new Uint8Array([255, 216, 255, 217])], 'p.jpeg', {type: 'image/jpeg'}));"
            "e.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));"
            "setTimeout(() => done(e.value), 1500);")
        expect("![](_attachements/" in reply and ".jpg)" in reply, reply)
        expect(any(p.suffix == ".jpg" for p in attachments.iterdir()), "the JPEG was not stored as .jpg")


def test_plugin_run_and_menu_dialogs(harness):
    profile, app = open_with_notes(harness, "plugin")
    with app:
        wait_until(lambda: "Tavelo started" in profile.log_text(), 10, "setup")
        menu(app, 1, 2)  # Plugins: Refresh Plugins, then the sample plugin
        wait_until(lambda: any("exited with code" in line for line in console(app)), 15, "the plugin's end")
        lines = console(app)
        started = [line for line in lines if "\u25b6 WordCount starting\u2026" in line]
        ended = [line for line in lines if "\u25a0 WordCount exited with code" in line]
        expect(started and ended, f"console: {lines[-6:]}")
        expect(not js(app, "$('footer').classList.contains('collapsed')"), "a plugin run opens the console")

        menu(app, 2, 1)  # About: Help
        wait_until(lambda: modal_text(app), 5, "the help dialog")
        expect(modal_text(app).startswith("HelpNotes are markdown files in your vault; folders are categories."),
               modal_text(app))
        app.key("Escape")
        wait_until(lambda: modal_text(app) is None, 5, "Escape closes help")
        menu(app, 2, 2)  # About: About Tavelo
        wait_until(lambda: modal_text(app), 5, "the about dialog")
        expect("Tavelo 0.1.0" in modal_text(app), modal_text(app))
        settle(app)
        app.screenshot("script-about-dialog")
        app.click("#modal-root .primary")
        wait_until(lambda: modal_text(app) is None, 5, "Close closes about")


def console(app):
    return js(app, "[...document.querySelectorAll('#console-lines .log-line')].map(l => l.textContent)")


def test_screenshots_of_the_note_view(harness):
    long_line = "A long line that wraps " + "with #tag and **bold** words " * 12
    notes = dict(NOTES)
    notes["Alpha.md"] = NOTES["Alpha.md"] + "\n" + long_line + "\n\n![](_attachements/pic%201.png)\n"
    profile, app = open_with_notes(harness, "shots", notes)
    with app:
        (profile.vault / "_attachements" / "pic 1.png").write_bytes(PNG)
        js(app, "(() => { const e = $('editor'); e.value += ' '; e.dispatchEvent(new Event('input')); })()")
        wait_until(lambda: js(app, "document.querySelector('#preview img') && "
                                   "document.querySelector('#preview img').naturalWidth") == 20, 5,
                   "the attachment through the asset protocol")
        for mode in ("light", "dark"):
            js(app, "document.documentElement.dataset.theme = arguments[0]", mode)
            time.sleep(0.5)
            app.screenshot(f"script-note-{mode}")


def drag(app, css, to_x):
    """Presses the pointer on the element, moves it to `to_x` (the element's height middle) and releases it."""
    found = app._call("POST", f"/session/{app.session}/element", {"using": "css selector", "value": css})
    element = next(iter(found.values()))
    box = app._call("GET", f"/session/{app.session}/element/{element}/rect")
    y = int(box["y"] + box["height"] / 2)
    actions = [{"type": "pointerMove", "x": int(box["x"] + box["width"] / 2), "y": y},
               {"type": "pointerDown", "button": 0},
               {"type": "pointerMove", "x": to_x, "y": y, "duration": 100},
               {"type": "pointerUp", "button": 0}]
    app._call("POST", f"/session/{app.session}/actions",
              {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                            "actions": actions}]})


def test_page_state_across_a_reload(harness):
    profile, app = open_with_notes(harness, "reload")
    with app:
        app.click('.category[data-category="Work"] .category-header')
        expect(js(app, "localStorage.getItem('closedCats')") == '["Work"]', "folding is stored")
        drag(app, "#splitter-sidebar", 20)
        expect(js(app, "document.documentElement.style.getPropertyValue('--sidebar-w')") == "180px", "the floor")
        drag(app, "#splitter-sidebar", js(app, "innerWidth") - 2)
        width = js(app, "[document.documentElement.style.getPropertyValue('--sidebar-w'), innerWidth]")
        expect(abs(float(width[0].removesuffix("px")) - width[1] * 0.4) < 0.01, f"the 40 % cap: {width}")
        drag(app, "#splitter-panes", 1)
        expect(js(app, "$('content').style.gridTemplateColumns") == "20% 5px 1fr", "the pane share floor")
        app.key("ctrl+b")
        wait_until(lambda: js(app, "$('app').classList.contains('sidebar-collapsed')"), 5, "the collapsed sidebar")
        expect(js(app, "$('btn-toggle-sidebar').title") == "Expand sidebar (Ctrl+B)", "the collapsed tooltip")
        js(app, "localStorage.setItem('previewZoom', '300')")

        # 501 records in a burst: the console keeps the newest 500.
        app.execute_async("const done = arguments[0]; let chain = Promise.resolve();"
                          "for (let i = 0; i < 501; i++) chain = chain.then(() => window.__TAVELO__.invoke('vault_refresh', {}));"
                          "chain.then(() => setTimeout(done, 500));", timeout=120)
        wait_until(lambda: len(console(app)) == 500, 10, "500 console lines")

        app.execute("location.reload()")
        app.wait_for_page(20, "the reloaded page")
        wait_until(lambda: js(app, "document.querySelectorAll('.note-item').length") == len(NOTES), 15, "the tree")
        expect(js(app, "document.querySelector('.category[data-category=\"Work\"]').classList.contains('closed')"),
               "folding survives a reload")
        expect(js(app, "$('zoom-input').value") == "100", "a stored zoom of 300 starts at 100")
        expect(js(app, "$('app').classList.contains('sidebar-collapsed')"), "the collapsed sidebar survives")
        expect(js(app, "$('content').style.gridTemplateColumns") == "20% 5px 1fr", "the pane split survives")
        history = app.invoke("log_history")[1]
        lines = wait_until(lambda: console(app) if len(console(app)) >= min(len(history), 500) else None, 10,
                           "the console refilled")
        wanted = [f"{e['ts']}{e['source']}{e['message']}" for e in history][-500:]
        expect(lines[-len(wanted):] == wanted, "the console after a reload is the log history, without duplicates")
