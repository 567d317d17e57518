"""The page in the real window: the shell side (bridge, served files, asset scope, where the view may go), then
the page's structure and style sheet (ids and attributes, both appearances, layout states, the overlay's metrics,
screenshots of the whole window for looking at)."""

import os
import time
from pathlib import Path

from harness import Failure, wait_until
from test_startup import expect

PAGE_FILES = ("index.html", "app.css", "app.js", "logo.png")
FETCH = ("const done = arguments[1]; fetch(arguments[0]).then("
         "r => done([r.status, r.headers.get('Content-Type'), r.headers.get('Content-Security-Policy')]),"
         "e => done(['failed', String(e)]));")
IMAGE = ("const done = arguments[1]; const img = new Image();"
         "img.onload = () => done('loaded'); img.onerror = () => done('refused');"
         "img.src = window.__TAVELO__.assetUrl(arguments[0]);")


def test_bridge_files_and_csp(harness):
    with harness.profile("bridge").start() as app:
        expect(app.invoke("no_such_command", {"x": 1}) == ("err", "Command no_such_command not found"),
               "an unknown command must reject with the plain text")
        frozen = app.execute("const b = window.__TAVELO__; try { window.__TAVELO__ = 1; b.invoke = 2; } catch (e) {}"
                             "return Object.isFrozen(b) && window.__TAVELO__ === b && typeof b.invoke;")
        expect(frozen == "function", f"the bridge must be frozen, got {frozen}")
        csp = None
        for name in PAGE_FILES:
            status, _type, header = app.execute_async(FETCH, name)
            expect(status == 200 and header, f"{name}: {status} {header}")
            csp = csp or header
            expect(header == csp, f"{name} has another policy: {header}")
        expect("default-src 'self'" in csp and "asset:" in csp, csp)
        for path in ("nope.html", "%69ndex.html", "index.html/", "INDEX.HTML"):
            status, *_ = app.execute_async(FETCH, path)
            expect(status == 404, f"{path} answered {status}")
        # The policy is enforced: an inline script never runs.
        ran = app.execute("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                          "document.head.appendChild(s); return window.__inline === 1;")
        expect(ran is False, "inline script ran despite the policy")


def test_asset_scope_with_a_vault_outside_home(harness):
    profile = harness.profile("assets")
    outside = harness.scratch / f"outside-{os.getpid()}-{time.monotonic_ns()}"
    vault = outside / "vault"
    (vault / "_attachements").mkdir(parents=True)
    png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a8b80000000049454e44ae426082")
    (vault / "_attachements" / "pasted shot.png").write_bytes(png)
    (outside / "secret.png").write_bytes(png)
    (vault / "_attachements" / "link.png").symlink_to(outside / "secret.png")
    profile.write_profile(vault)
    with profile.start() as app:
        wait_until(lambda: "Tavelo started" in profile.log_text(), 10, "setup")
        for path, expected in ((vault / "_attachements" / "pasted shot.png", "loaded"),
                               (vault / "_attachements" / "link.png", "refused"),
                               (outside / "secret.png", "refused")):
            got = app.execute_async(IMAGE, str(path))
            expect(got == expected, f"{path}: {got}, expected {expected}")


def test_navigation_stays_on_the_page(harness):
    profile = harness.profile("navigation")
    with profile.start() as app:
        start = app.execute("return location.href")
        expect(start == "tavelo://localhost/index.html", start)
        app.execute("location.href = 'https://example.org/a?b=1'")
        wait_until(lambda: profile.calls("xdg-open"), 10, "xdg-open")
        app.execute("const a = document.createElement('a'); a.href = 'http://example.org/new'; a.target = '_blank';"
                    "a.id = 'outside-link'; a.textContent = 'link'; document.body.prepend(a);")
        app.click("#outside-link")
        wait_until(lambda: len(profile.calls("xdg-open")) == 2, 10, "xdg-open for a new-window link")
        for refused in ("file:///etc/hostname", "data:text/html,<p>x</p>", "about:blank", "ftp://example.org/"):
            app.execute("location.href = arguments[0]", refused)
        time.sleep(0.5)
        expect(app.execute("return location.href") == start, "the view left the page")
        expect(app.execute("return typeof window.__TAVELO__.invoke") == "function", "the page was replaced")
        expect(profile.calls("xdg-open") == ["https://example.org/a?b=1", "http://example.org/new"],
               f"outside opens: {profile.calls('xdg-open')}")


# Runs inside the page and returns a list of failures; each check puts back what it changed.
PAGE_CHECKS = r"""
const failures = [];
const $ = (id) => document.getElementById(id);
const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop);
const expectEq = (what, got, want) => { if (got !== want) failures.push(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`); };

// Structure: every element the script drives, with the attributes it relies on.
const ids = ["app", "sidebar", "sidebar-header", "app-logo", "note-tree", "splitter-sidebar", "main", "main-header",
  "header-left", "btn-toggle-sidebar", "note-title", "note-meta-subtitle", "btn-save", "header-right", "search-box",
  "search-input", "btn-theme", "btn-edit", "btn-rename", "btn-delete", "content", "editor-pane", "editor-container",
  "editor-highlight", "editor", "splitter-panes", "preview-pane", "preview-zoom-bar", "btn-zoom-out", "zoom-input",
  "btn-zoom-in", "preview", "search-view", "search-summary", "search-results", "empty-view", "footer", "footer-bar",
  "footer-toggle", "footer-chevron", "footer-stats", "console", "console-toolbar", "console-clear", "console-lines",
  "modal-root"];
for (const id of ids) if (!$(id)) failures.push(`missing #${id}`);
if (failures.length) return failures;
const attrs = [
  ["app-logo", "alt", "Tavelo"], ["note-tree", "aria-label", "Notes"], ["splitter-sidebar", "title", "Drag to resize"],
  ["splitter-panes", "title", "Drag to resize"], ["btn-save", "title", "Save (Ctrl+S)"],
  ["search-input", "placeholder", "Search notes\u2026"], ["search-input", "spellcheck", "false"],
  ["search-input", "autocomplete", "off"], ["btn-edit", "title", "Toggle editor"], ["btn-rename", "title", "Rename note"],
  ["btn-delete", "title", "Delete note"], ["editor", "placeholder", "Write markdown here\u2026"],
  ["editor", "spellcheck", "false"], ["editor-highlight", "aria-hidden", "true"], ["btn-zoom-out", "title", "Zoom out"],
  ["btn-zoom-in", "title", "Zoom in"], ["zoom-input", "min", "50"], ["zoom-input", "max", "250"],
  ["zoom-input", "step", "10"], ["zoom-input", "title", "Zoom percentage"], ["footer-toggle", "title", "Toggle console"],
];
for (const [id, name, want] of attrs) expectEq(`#${id}[${name}]`, $(id).getAttribute(name), want);
expectEq("modal-root's parent", $("modal-root").parentElement, document.body);
expectEq("#preview tag", $("preview").tagName, "ARTICLE");
expectEq("#note-tree tag", $("note-tree").tagName, "NAV");
if (!$("preview").classList.contains("markdown-body")) failures.push("#preview lacks markdown-body");
if (!$("btn-delete").classList.contains("danger")) failures.push("#btn-delete lacks danger");
for (const id of ["btn-toggle-sidebar", "btn-save", "btn-edit", "btn-rename", "btn-delete", "btn-zoom-out", "btn-zoom-in",
  "footer-toggle", "console-clear"])
  if (!$(id).querySelector("svg")) failures.push(`#${id} has no icon`);

// Appearance: the attribute wins, else the system preference; native controls follow.
const root = document.documentElement;
const saved = root.getAttribute("data-theme");
const systemDark = matchMedia("(prefers-color-scheme: dark)").matches;
const looks = {
  light: { canvas: "rgb(240, 247, 255)", text: "rgb(15, 23, 42)", subtle: "rgb(248, 250, 252)", surface: "rgb(255, 255, 255)" },
  dark: { canvas: "rgb(15, 23, 42)", text: "rgb(248, 250, 252)", subtle: "rgb(30, 41, 59)", surface: "rgb(30, 41, 59)" },
};
for (const mode of ["light", "dark", null]) {
  if (mode) root.setAttribute("data-theme", mode); else root.removeAttribute("data-theme");
  const want = looks[mode ?? (systemDark ? "dark" : "light")];
  const tag = mode ?? "system";
  expectEq(`${tag}: page background`, css(document.body, "background-color"), want.canvas);
  expectEq(`${tag}: page text`, css(document.body, "color"), want.text);
  expectEq(`${tag}: sidebar`, css($("sidebar"), "background-color"), want.subtle);
  expectEq(`${tag}: header`, css($("main-header"), "background-color"), want.surface);
  expectEq(`${tag}: native controls`, css($("search-input"), "color-scheme"), mode ?? "light dark");
}
if (saved === null) root.removeAttribute("data-theme"); else root.setAttribute("data-theme", saved);

// Collapsed sidebar: the main column takes the whole width and no splitter can be grabbed.
const app = $("app");
const wasCollapsed = app.classList.contains("sidebar-collapsed");
app.classList.add("sidebar-collapsed");
expectEq("collapsed: main left", $("main").getBoundingClientRect().left, 0);
expectEq("collapsed: main width", $("main").getBoundingClientRect().width, app.getBoundingClientRect().width);
expectEq("collapsed: splitter shown", $("splitter-sidebar").getClientRects().length, 0);
app.classList.toggle("sidebar-collapsed", wasCollapsed);

// Hidden editor: the preview takes the whole note view, even over a dragged split.
const content = $("content");
const hadHidden = content.classList.contains("editor-hidden");
const oldColumns = content.style.gridTemplateColumns;
content.style.gridTemplateColumns = "30% 5px 1fr";
content.classList.add("editor-hidden");
expectEq("editor hidden: preview width", $("preview-pane").getBoundingClientRect().width, content.getBoundingClientRect().width);
content.classList.toggle("editor-hidden", hadHidden);
content.style.gridTemplateColumns = oldColumns;

// Editor and overlay: one box, one set of text metrics, so wrapped lines break at the same places.
const editor = $("editor"), overlay = $("editor-highlight");
for (const prop of ["box-sizing", "padding-top", "padding-right", "padding-bottom", "padding-left", "border-top-width",
  "border-left-width", "font-family", "font-size", "font-weight", "line-height", "letter-spacing", "word-spacing",
  "tab-size", "white-space", "overflow-wrap", "word-break", "font-variant-ligatures", "text-indent"])
  expectEq(`editor/overlay ${prop}`, css(overlay, prop), css(editor, prop));
const oldText = editor.value, oldHtml = overlay.firstElementChild.innerHTML;
const oldWidth = overlay.style.width, oldHeight = overlay.style.height;
const long = `${"x".repeat(1500)}\n${"ab abcdefg abcdefghijklm abcd ".repeat(60)}\n\n${"\t- item with    spaces ".repeat(40)}\nend`;
editor.value = long;
overlay.firstElementChild.textContent = long;
overlay.style.width = `${editor.clientWidth}px`;
overlay.style.height = `${editor.clientHeight}px`;
if (editor.scrollHeight <= editor.clientHeight) failures.push("long text does not overflow the editor");
expectEq("long text: wrapped height", overlay.scrollHeight, editor.scrollHeight);
editor.value = oldText;
overlay.firstElementChild.innerHTML = oldHtml;
overlay.style.width = oldWidth;
overlay.style.height = oldHeight;
return failures;
"""

NOTES = {
    "Projects/Roadmap.md": "---\ntitle: Roadmap\ntags: [planning, dev]\ncreated: 2026-11-02\n---\n"
                           "# Roadmap\n\nSome **bold**, *italic*, `code` and a [link](https://example.org) #tag.\n\n"
                           "> A quote\n\n- [x] done\n- [ ] open\n\n| Part | State |\n|---|---|\n| Page | done |\n"
                           "| Window | going |\n\n```cpp\nint main() { return 0; }\n```\n",
    "Projects/Garden.md": "# Garden\n\nBeds and paths.\n",
    "Reading/Books.md": "# Books\n\nA list.\n",
    "journal/2026/December.md": "# December\n",
    "Inbox.md": "# Inbox\n",
}


def prefer_dark(profile):
    settings = profile.home / ".config" / "gtk-3.0" / "settings.ini"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")


def write_vault(profile):
    for name, text in NOTES.items():
        path = Path(profile.vault) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def settled(app):
    """Start-up has drawn the note tree, or stopped with its error toast."""
    return app.execute("return document.querySelector('#note-tree .category, .toast.error') !== null")


def check_window(harness, appearance):
    profile = harness.profile("page-" + appearance)
    if appearance == "dark":
        prefer_dark(profile)
    write_vault(profile)
    with profile.start() as app:
        wait_until(lambda: settled(app), 20, "the page's start-up")
        expect(app.execute("return matchMedia('(prefers-color-scheme: dark)').matches") == (appearance == "dark"),
               f"the window should report a {appearance} system preference")
        failures = app.execute(PAGE_CHECKS)
        expect(failures == [], "\n".join(failures))
        if app.invoke("note_list")[0] == "ok":
            drawn = app.execute("return [...document.querySelectorAll('#note-tree .category-name')]"
                                ".map(e => e.textContent)")
            expect(sorted(drawn) == ["Projects (2)", "Reading (1)", "Uncategorized (1)", "journal/2026 (1)"], drawn)
            # The note with front matter, a table and a code block shows the most of the style sheet.
            app.execute("document.querySelector('.note-item[title=\"Projects/Roadmap.md\"]').click()")
            wait_until(lambda: app.execute("return document.querySelector('#preview table') !== null"), 10,
                       "the note with a table")
        if appearance == "dark":
            app.execute("document.getElementById('footer-toggle').click()")
        app.execute("document.querySelectorAll('.toast').forEach(t => t.remove())")
        app.screenshot("page-" + appearance)


def test_page_in_a_light_window(harness):
    check_window(harness, "light")


def test_page_in_a_dark_window(harness):
    check_window(harness, "dark")
