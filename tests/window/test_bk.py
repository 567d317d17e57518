"""Import as a user meets it: several files picked at once, some the vault cannot take."""

import time

from harness import wait_until
from test_startup import expect


def open_import(app):
    app.key("F10")
    for _ in range(3):  # New Note, Refresh, Import…
        app.key("Down")
    app.key("Return")
    return app.dialog()


def test_import_dialog_names_the_refused_files_and_the_list_shows_the_rest_at_once(harness):
    profile = harness.profile("bk-import")
    picks = profile.home / "picks"
    picks.mkdir()
    (picks / "alpha.md").write_text("# Alpha\n")
    # A link whose file goes once it is picked (the chooser watches the folder, not the link's file): the
    # import cannot read it.
    elsewhere = profile.home / "elsewhere.md"
    elsewhere.write_text("# Gone\n")
    (picks / "gone.md").symlink_to(elsewhere)
    (picks / "latin1.txt").write_bytes(b"caf\xe9 au lait\n")  # text, but not UTF-8
    (picks / "omega.md").write_text("# Omega\n")
    with profile.start() as app:
        wait_until(lambda: "Tavelo started" in profile.log_text(), 10, "setup")
        app.listen("import-done")
        chooser = open_import(app)
        app.key("ctrl+l")
        app.type(f"{picks}/")
        app.key("Return")
        time.sleep(1)  # the folder opens with its list focused
        # To the chooser itself: app.key focuses the main window first.
        app.xdotool("windowfocus", "--sync", chooser)
        app.xdotool("key", "--clearmodifiers", "ctrl+a")
        time.sleep(0.5)
        app.screenshot("bk-import-picked")
        elsewhere.unlink()
        app.xdotool("key", "--clearmodifiers", "Return")
        done = wait_until(lambda: app.events("import-done"), 10, "import-done")
        expect(done[0]["files"] == ["alpha.md", "omega.md"], f"imported: {done}")
        failed = {f["file"]: f["reason"] for f in done[0].get("failed", [])}
        expect(failed == {"gone.md": "No such file or directory", "latin1.txt": "the file is not valid UTF-8 text"},
               f"refused: {done}")
        expect(not (profile.vault / "latin1.txt.md").exists(), "a file that is not UTF-8 text became a note")

        shown = wait_until(lambda: app.execute(
            "const body = document.querySelector('#modal-root .modal-body');"
            "return body ? body.innerText : null;"), 5, "the Import complete dialog")
        expect("Imported 2 file(s):" in shown and "alpha.md" in shown and "omega.md" in shown, shown)
        expect("Not imported: 2 file(s):" in shown, shown)
        expect("gone.md \u2014 No such file or directory" in shown, shown)
        expect("latin1.txt \u2014 the file is not valid UTF-8 text" in shown, shown)
        # Listed without a refresh, also the note picked after a refused one.
        listed = wait_until(lambda: app.execute(
            "const paths = [...document.querySelectorAll('#note-tree .note-item')].map(n => n.title);"
            "return paths.includes('alpha.md') && paths.includes('omega.md') ? paths : null;"), 5, "the new notes")
        expect("latin1.txt.md" not in listed, f"listed: {listed}")
        app.screenshot("bk-import-done")
