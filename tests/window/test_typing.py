"""Typing as a typist does, with real keys, into a note whose lines wrap over many rows."""

import string

from harness import wait_until
from test_startup import expect

WORDS = "some **bold** and *italic* words, `code`, a [link](https://example.org) and #tag here "
# One long line that keeps its colours, one past the length at which inline colours stop, short lines around.
LONG_LINE = (WORDS * (12_000 // len(WORDS) + 1))[:12_000]
LONGER_LINE = ("[" + WORDS) * (100_000 // (len(WORDS) + 1))
NOTE = f"# Long lines\n\nA short paragraph.\n\n{LONG_LINE}\n\n> a quote\n\n{LONGER_LINE}\n\n- the end\n"
BURST = (string.ascii_lowercase + string.digits)[:36]


def js(app, expression, *args):
    return app.execute("const $ = (id) => document.getElementById(id); return " + expression, *args)


def type_burst(app, at):
    js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(arguments[0], arguments[0]); })()", at)
    app.xdotool("windowfocus", "--sync", app.window)
    # 40 keys a second, faster than a typist, each pressed and released as a keyboard does.
    app.xdotool("type", "--delay", "25", BURST)


def overlay_matches(app):
    """The overlay's characters are the editor's (a final line end shows as a blank on the empty last line)."""
    return js(app, "(() => { const v = $('editor').value, o = $('editor-highlight').textContent;"
                   " return o === v + (v.endsWith('\\n') ? ' ' : ''); })()")


def test_a_burst_of_keys_lands_in_order_in_long_lines_and_the_overlay_keeps_up(harness):
    profile = harness.profile("typing")
    profile.vault.mkdir(parents=True, exist_ok=True)
    (profile.vault / "Long.md").write_text(NOTE)
    with profile.start() as app:
        wait_until(lambda: js(app, "$('editor').value") == NOTE, 20, "the note")
        expected = NOTE
        for line in (LONG_LINE, LONGER_LINE):
            at = expected.index(line) + len(line) // 2
            type_burst(app, at)
            expected = expected[:at] + BURST + expected[at:]
            wait_until(lambda: len(js(app, "$('editor').value")) == len(expected), 60, "every key")
            text = js(app, "$('editor').value")
            expect(text == expected, "every key landed, in order, where the caret was"
                   if text == expected else f"the burst landed as {text[at - 5:at + len(BURST) + 5]!r}")
            wait_until(lambda: overlay_matches(app), 10, "the overlay to show the burst")

        colours = js(app, "(() => { const piece = [...$('editor-highlight').querySelectorAll('code > div')]"
                          ".find((div) => div.textContent.includes(arguments[0]));"
                          " return [...new Set([...piece.querySelectorAll('span')].map((s) => s.className))].sort(); })()",
                     LONG_LINE[:200])
        expect({"hl-md-bold", "hl-md-code", "hl-md-italic", "hl-md-link", "hl-md-tag"} <= set(colours),
               f"the long line keeps its colours: {colours}")
        expect(js(app, "$('editor-highlight').scrollHeight === $('editor').scrollHeight"),
               "the overlay wraps the long lines into as many rows as the editor")

        # The view on the burst in the first long line; then the editor's own glyphs shown in red over the
        # overlay's, to see that every wrapped row lies on its twin.
        js(app, "(() => { const e = $('editor'), o = $('editor-highlight');"
                " const walker = document.createTreeWalker(o, NodeFilter.SHOW_TEXT);"
                " for (let n = walker.nextNode(); n; n = walker.nextNode()) {"
                "   const at = n.data.indexOf(arguments[0]); if (at < 0) continue;"
                "   const range = document.createRange(); range.setStart(n, at);"
                "   const top = range.getBoundingClientRect().top - o.getBoundingClientRect().top + o.scrollTop;"
                "   e.scrollTop = top - e.clientHeight / 2; return; } })()", BURST)
        wait_until(lambda: js(app, "$('editor-highlight').scrollTop === $('editor').scrollTop"), 5, "the overlay's scroll")
        app.screenshot("typing-long-lines")
        js(app, "$('editor').style.color = 'rgba(220, 0, 0, 0.55)'")
        app.screenshot("typing-overlay-under-the-text")
        js(app, "$('editor').style.color = ''")
