"""The window's look as a user meets it, at the default size and at the minimum size, on a light and on a dark
desktop, with the page's appearance set to agree with the desktop and to differ from it: code colours that
agree with the block they are drawn on, the type of buttons, the header's room for the title, task lists,
search cards with long names, the disabled Save, the zoom bar's room, the footer's status and the settings
form's selects."""

from pathlib import Path

from harness import wait_until
from test_page import prefer_dark
from test_startup import expect

LONG = "Quarterly" + "Planning" * 30
NOTES = {
    "Projects/Quarterly planning review.md":
        "---\ntitle: Quarterly planning review\ntags: [planning, dev, roadmap]\n---\n"
        "# Quarterly planning review\n\nTight:\n\n- [x] done\n- [ ] open\n\nLoose:\n\n- [ ] first\n\n"
        "- [x] second\n  line\n\n  more\n\n"
        "```python\ndef f(x):\n    # a comment\n    return x * 2 + len(\"text\")\n\nclass A(object): pass\n```\n\n"
        "```cpp\n#include <vector>\nint main() { return sizeof(int) > 2 ? 0 : 1; } // done\n```\n\n"
        "```js\nconst x = { a: 1, 'b': [true, null] }; function g(y) { return `t${y}` + /re+/g; }\n```\n\n"
        "```diff\n--- a/file\n+++ b/file\n@@ -1 +1 @@\n-old line\n+new line\n```\n\n"
        "```bash\nfor f in *.md; do echo \"$f\"; done # loop\n```\n\n"
        "```html\n<div class=\"a\"><!-- c --><p>text &amp; more</p></div>\n```\n",
    f"{LONG}/{LONG}.md": f"# {LONG}\n\nA note about planning.\n",
}
# The default, one between (where the header changes its layout) and the minimum.
SIZES = ((1280, 820), (1024, 700), (900, 600))

# Runs in the page; returns [failures, lowest contrast of any code token against what it is drawn on].
CHECKS = r"""
const [width, dark] = arguments;
const failures = [];
const $ = (id) => document.getElementById(id);
const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop);
const box = (el) => el.getBoundingClientRect();
const fail = (text) => failures.push(`${width}px ${dark ? "dark" : "light"}: ${text}`);
const rgb = (text) => text.match(/[\d.]+/g).map(Number);
const luminance = (c) => {
  const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
};
const contrast = (a, b) => {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
};
const drawnOn = (el) => {
  for (let e = el; e; e = e.parentElement) {
    const c = rgb(css(e, "background-color"));
    if (c.length < 4 || c[3] > 0) return c;
  }
  return [255, 255, 255];
};
const token = (name) => {
  const probe = document.createElement("span");
  probe.style.color = `var(${name})`;
  document.body.appendChild(probe);
  const value = css(probe, "color");
  probe.remove();
  return value;
};

let lowest = Infinity;
const spans = [...document.querySelectorAll("#preview pre code, #preview pre code span")]
  .filter((s) => [...s.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()));
if (spans.length < 50) fail(`only ${spans.length} code tokens`);
for (const span of spans) lowest = Math.min(lowest, contrast(rgb(css(span, "color")), drawnOn(span)));

for (const id of ["btn-save", "btn-theme"]) {
  const font = [css($(id), "font-size"), css($(id), "font-weight")].join(" ");
  if (font !== "13.5px 800") fail(`#${id} type ${font}`);
}
if (css($("btn-save"), "color") !== token("--text-disabled")) fail(`disabled Save's text ${css($("btn-save"), "color")}`);

const header = box($("main-header"));
for (const el of $("main-header").querySelectorAll("button, #search-box"))
  if (box(el).right > header.right + 0.5 || box(el).left < header.left - 0.5) fail(`#${el.id} outside the header`);
if (box($("note-title")).width < 150) fail(`the title gets ${box($("note-title")).width}px`);
const tags = document.querySelector("#note-meta-subtitle .meta-tags");
if (!tags || box(tags).width < 20) fail(`the subtitle's tags get ${tags && box(tags).width}px`);

for (const check of $("preview").querySelectorAll("li > input[type=checkbox]")) {
  const range = document.createRange();
  range.selectNodeContents(check.parentElement);
  range.setStartAfter(check);
  const line = [...range.getClientRects()].find((r) => r.width > 0);
  const mark = box(check);
  if (!line || mark.bottom <= line.top || mark.top >= line.bottom || mark.right > line.left + 0.5)
    fail(`checkbox of "${check.parentElement.textContent.trim()}" is not on its text's first line`);
}

const pane = $("preview-pane");
pane.scrollTop = 0;
const heading = document.createRange();
heading.selectNodeContents($("preview").firstElementChild);
if (box($("preview-zoom-bar")).bottom > heading.getClientRects()[0].top)
  fail("the zoom bar covers the preview's first line");
return [failures, lowest];
"""

# The settings form's selects look like its text fields; the dialog's buttons have the button type.
DIALOG_CHECKS = r"""
const failures = [];
const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop);
const text = document.getElementById("field-vaultPath");
for (const select of document.querySelectorAll("#modal-root select")) {
  if (css(select, "appearance") !== "none") failures.push(`${select.id} drawn by the desktop`);
  for (const prop of ["background-color", "border-top-color", "color", "height", "border-top-left-radius"])
    if (css(select, prop) !== css(text, prop)) failures.push(`${select.id} ${prop}: ${css(select, prop)}`);
}
for (const button of document.querySelectorAll("#modal-root .modal-footer button")) {
  const font = [css(button, "font-size"), css(button, "font-weight")].join(" ");
  if (font !== "13.5px 800") failures.push(`"${button.textContent}" type ${font}`);
}
return failures;
"""


def js(app, expression, *args):
    return app.execute("const $ = (id) => document.getElementById(id); return " + expression, *args)


def resize(app, size):
    app.xdotool("windowsize", app.window, str(size[0]), str(size[1]))
    wait_until(lambda: js(app, "innerWidth") == size[0], 5, f"the window at {size[0]} px")
    settle(app)


def set_page_appearance(app, dark):
    if js(app, "$('btn-theme').title") != f"Switch to {'light' if dark else 'dark'} theme":
        app.click("#btn-theme")
    wait_until(lambda: js(app, "document.documentElement.dataset.theme") == ("dark" if dark else "light"), 5,
               "the page's appearance")
    js(app, "document.querySelectorAll('.toast').forEach(t => t.remove())")
    settle(app)


def settle(app):
    """Until transitions and entry animations have ended, so colours and boxes are the final ones."""
    wait_until(lambda: js(app, "document.getAnimations().length === 0"), 5, "the transitions to end")


def modal(app):
    return js(app, "document.querySelector('#modal-root .modal') !== null")


def look_on_a_desktop(harness, desktop_dark):
    """{page dark: lowest code contrast}, after checking every rule at each size."""
    tag = "dark" if desktop_dark else "light"
    profile = harness.profile("lk-" + tag)
    if desktop_dark:
        prefer_dark(profile)
    for name, text in NOTES.items():
        path = Path(profile.vault) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    lowest = {}
    with profile.start() as app:
        wait_until(lambda: js(app, "document.querySelector('.note-item') !== null"), 20, "the note tree")
        app.click('.note-item[title^="Projects/"]')
        wait_until(lambda: js(app, "document.querySelectorAll('#preview pre span[class^=hl-]').length > 0 && "
                                   "document.head.querySelector('style') !== null"), 10, "highlighted code")
        for page_dark in (not desktop_dark, desktop_dark):
            set_page_appearance(app, page_dark)
            for size in SIZES:
                resize(app, size)
                failures, low = app.execute(CHECKS, size[0], page_dark)
                expect(failures == [], "\n".join(failures))
                lowest[page_dark] = min(lowest.get(page_dark, low), low)
        app.screenshot(f"lk-{tag}-900-note")

        app.click("#search-input")
        app.type("planning")
        wait_until(lambda: js(app, "$('search-results').children.length") == 2, 5, "the search results")
        for size in SIZES:
            resize(app, size)
            spill = js(app, "[$('search-view'), ...document.querySelectorAll('#search-results .result')]"
                            ".filter(e => e.scrollWidth > e.clientWidth).map(e => e.className)")
            expect(spill == [], f"{size[0]} px: wider than their box: {spill}")
        app.screenshot(f"lk-{tag}-900-search")
        app.key("Escape")

        # A failing rename puts its long error text into the footer's status line.
        app.click("#btn-rename")
        wait_until(lambda: modal(app), 5, "the rename form")
        # Its label names the categories, the long one among them, and wraps inside the dialog.
        expect(js(app, "(m => m.scrollWidth <= m.clientWidth)(document.querySelector('#modal-root .modal'))"),
               "the rename form scrolls sideways")
        js(app, "document.querySelectorAll('#modal-root input')[1].value = arguments[0]", "../" + "x" * 300)
        app.click("#modal-root .primary")
        wait_until(lambda: "invalid category" in js(app, "$('footer-stats').textContent"), 5, "the error's status")
        status = js(app, "(() => { const s = document.querySelector('#footer-stats .status');"
                         "const r = s.getBoundingClientRect(), f = $('footer-stats').getBoundingClientRect();"
                         "return [s.scrollWidth > s.clientWidth, r.right <= f.right + 0.5,"
                         "getComputedStyle(s).textOverflow, getComputedStyle(s).display]; })()")
        expect(status == [True, True, "ellipsis", "block"], f"the long status: {status}")

        app.key("F10")
        for _ in range(4):  # File: New Note, Refresh, Import…, Settings…
            app.key("Down")
        app.key("Return")
        wait_until(lambda: js(app, "$('field-logLevel')"), 5, "the settings form")
        js(app, "document.activeElement.blur()")
        for page_dark in (True, False):
            js(app, "document.documentElement.dataset.theme = arguments[0]", "dark" if page_dark else "light")
            settle(app)
            failures = app.execute(DIALOG_CHECKS)
            expect(failures == [], f"settings, page {'dark' if page_dark else 'light'}: " + "\n".join(failures))
        app.screenshot(f"lk-{tag}-900-settings")
    return lowest


def test_look_at_both_sizes_on_light_and_dark_desktops(harness):
    light_desktop = look_on_a_desktop(harness, False)
    dark_desktop = look_on_a_desktop(harness, True)
    matched = min(light_desktop[False], dark_desktop[True])
    for name, low in (("dark page on a light desktop", light_desktop[True]),
                      ("light page on a dark desktop", dark_desktop[False])):
        expect(low >= 0.9 * matched, f"{name}: lowest code contrast {low:.2f} against {matched:.2f} matched")
