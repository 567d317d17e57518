"""A note whose footnote labels are the page's own element ids: search, dialogs, toasts, the console and the
footer still work on the page's elements, and a footnote link in the preview still jumps to its definition."""

import re

from harness import ROOT, wait_until
from test_script import js, modal_text, open_with_notes, settle, toasts, type_at_end
from test_startup import expect

# Every element id of the page, and the toast host the script adds.
PAGE_IDS = sorted(set(re.findall(r'\bid="([^"]+)"', (ROOT / "ui" / "index.html").read_text())) | {"toast-host"})


def labelled_note():
    references = " ".join(f"[^{label}]" for label in PAGE_IDS)
    # Enough text between references and definitions that a jump has to scroll the preview.
    filler = "".join(f"Paragraph {n} of the note.\n\n" for n in range(60))
    definitions = "".join(f"[^{label}]: Definition of {label}.\n\n" for label in PAGE_IDS)
    return f"# Labels\n\nSee {references}.\n\n{filler}{definitions}"


NOTES = {"Alpha.md": labelled_note(), "Work/Garden.md": "# Garden\n\nWords about the garden.\n"}

OUTSIDE_PREVIEW = "(el) => el && (el === $('preview') || !$('preview').contains(el))"


def test_footnote_labels_leave_the_page_alone(harness):
    profile, app = open_with_notes(harness, "th-labels", NOTES)
    with app:
        wait_until(lambda: "Definition of modal-root." in js(app, "$('preview').textContent"), 10, "the preview")
        expect(js(app, "$('preview').querySelectorAll('[id]').length") == 0, "the preview holds no id")
        stolen = js(app, f"arguments[0].filter(id => !({OUTSIDE_PREVIEW})(document.getElementById(id)))",
                    [i for i in PAGE_IDS if i != "toast-host"])
        expect(stolen == [], f"ids that now name the note's elements: {stolen}")

        # A footnote link still jumps to its definition.
        app.click("#preview sup.footnote-reference a[href='#console-lines']")
        wait_until(lambda: js(app, "$('preview-pane').scrollTop") > 0, 5, "the preview to scroll")
        offset = js(app, "[...$('preview').querySelectorAll('.footnote-definition')]"
                         ".find(d => d.textContent.includes('Definition of console-lines.'))"
                         ".getBoundingClientRect().top - $('preview-pane').getBoundingClientRect().top")
        expect(abs(offset) < 40, f"the definition is {offset}px from the preview's top")
        expect(js(app, "location.href") == "tavelo://localhost/index.html", "the jump left the page")
        app.screenshot("th-footnote-jump")

        # The console and the footer show their lines in the footer.
        app.click("#footer-toggle")
        wait_until(lambda: js(app, "document.querySelectorAll('.log-line').length") > 0, 10, "a console line")
        expect(js(app, "[...document.querySelectorAll('.log-line')].every(l => $('console-lines').contains(l)) && "
                       f"({OUTSIDE_PREVIEW})($('console-lines'))"), "console lines are drawn in the note")
        expect(js(app, f"({OUTSIDE_PREVIEW})(document.querySelector('#footer-stats .badge'))"),
               "the footer's word count is drawn in the note")

        # A toast.
        type_at_end(app, " more")
        app.key("ctrl+s")
        wait_until(lambda: "Saved" in toasts(app), 5, "the Saved toast")
        expect(js(app, f"({OUTSIDE_PREVIEW})(document.querySelector('.toast'))"), "the toast is drawn in the note")

        # A dialog.
        app.click("#btn-rename")
        wait_until(lambda: modal_text(app), 5, "the rename dialog")
        settle(app)
        expect(js(app, f"({OUTSIDE_PREVIEW})(document.querySelector('.modal'))"), "the dialog is drawn in the note")
        app.screenshot("th-dialog-and-console")
        app.key("Escape")
        wait_until(lambda: modal_text(app) is None, 5, "Escape closes the dialog")

        # Search shows its results.
        app.click("#search-input")
        app.type("garden")
        wait_until(lambda: js(app, "$('search-summary').textContent") == "1 result for \u201cgarden\u201d", 5,
                   "the search summary")
        expect(js(app, "!$('search-view').classList.contains('hidden') && $('content').classList.contains('hidden')"),
               "the search view shows")
        expect(js(app, "[...document.querySelectorAll('.result')].filter(r => $('search-results').contains(r)"
                       f" && ({OUTSIDE_PREVIEW})(r)).length") == 1, "the result card")
        expect(js(app, "$('search-view').getBoundingClientRect().height") > 100, "the search view has no room")
        app.screenshot("th-search")
