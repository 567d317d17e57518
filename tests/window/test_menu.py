"""The native menu through the keyboard, as a user reaches it: plugins, Quit, and the import picker."""

import json
import time

from harness import wait_until
from test_startup import expect


def add_plugin(vault, name):
    folder = vault / "_plugins" / name
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "plugin.json").write_text(json.dumps(
        {"name": name, "description": "", "version": "1.0.0", "entrypoint": "run.bat", "args": []}))
    (folder / "run.bat").write_text("@echo off\r\n")


def test_plugin_named_quit_only_tells_the_page_and_file_quit_exits_0(harness):
    profile = harness.profile("menu")
    add_plugin(profile.vault, "quit")
    with profile.start() as app:
        wait_until(lambda: "Tavelo started" in profile.log_text(), 10, "setup")
        app.listen("menu-action")
        app.key("F10")
        app.key("Right")  # Plugins: Refresh Plugins, separator, then the plugins; the last is "quit"
        time.sleep(1)
        app.screenshot("plugins-menu")
        app.key("Up")
        app.key("Return")
        wait_until(lambda: app.events("menu-action"), 5, "menu-action")
        time.sleep(0.3)
        expect(app.events("menu-action") == ["plugin:quit"], f"events: {app.events('menu-action')}")
        expect(app.alive(), "the plugin item named quit ended the program")
        app.key("F10")
        app.key("Up")  # File's last item: Quit
        app.key("Return")
        expect(app.exit_status() == 0, "File > Quit must end with status 0")


def test_ctrl_q_exits_0_while_the_page_is_busy(harness):
    with harness.profile("busy").start() as app:
        # Started after the driver's call has returned, so only the page is stuck.
        app.execute("setTimeout(() => { const end = Date.now() + 30000; while (Date.now() < end) {} }, 300)")
        time.sleep(1)
        # The page is asked first and cannot answer; the second request, a second later, does not wait for it.
        app.key("ctrl+q")
        time.sleep(1.2)
        app.key("ctrl+q")
        expect(app.exit_status() == 0, "Ctrl+Q must end with status 0")


def test_import_picker_cancelled_then_used(harness):
    profile = harness.profile("import")
    source = profile.home / "outside notes" / "picked.md"
    source.parent.mkdir()
    source.write_text("# Picked\n")
    with profile.start() as app:
        wait_until(lambda: "Tavelo started" in profile.log_text(), 10, "setup")
        app.listen("import-done")
        app.listen("vault-changed")
        log_before = profile.log_text()
        notes_before = sorted(p.name for p in profile.vault.iterdir())

        def open_import():
            app.key("F10")
            for _ in range(3):  # New Note, Refresh, Import…
                app.key("Down")
            app.key("Return")
            return app.dialog()

        open_import()
        time.sleep(1)
        app.screenshot("import-picker")
        app.key("Escape")
        time.sleep(1)
        expect(profile.log_text() == log_before, "a cancelled import logged something")
        expect(sorted(p.name for p in profile.vault.iterdir()) == notes_before, "a cancelled import changed the vault")
        expect(app.events("import-done") == [] and app.events("vault-changed") == [], "a cancelled import sent events")

        open_import()
        app.key("ctrl+l")
        app.type(str(source))
        app.key("Return")
        done = wait_until(lambda: app.events("import-done"), 10, "import-done")
        expect(done == [{"count": 1, "files": ["picked.md"]}], f"import-done: {done}")
        expect(app.events("vault-changed") == [None], "vault-changed must come with the import")
        expect((profile.vault / "picked.md").read_text() == "# Picked\n", "the note was not copied")
