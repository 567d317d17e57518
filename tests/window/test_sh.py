"""The shell's edges in the real window: links in the preview, pasting text offered by X11 programs, calls the
page cannot write, a clipboard owner that never answers, and what the asset scheme serves and how."""

import ctypes.util
import os
import subprocess
import sys
import time

from harness import Failure, wait_until


def expect(condition, message):
    if not condition:
        raise Failure(message)


def js(app, expression, *args):
    return app.execute("const $ = (id) => document.getElementById(id); return " + expression, *args)


def open_note(app, path):
    wait_until(lambda: js(app, "!!document.querySelector(arguments[0])", f'.note-item[title="{path}"]'), 15,
               f"{path} in the tree")
    app.click(f'.note-item[title="{path}"]')
    wait_until(lambda: js(app, "$('note-title').textContent") == path.removesuffix(".md"), 10, f"{path} open")


def toasts(app):
    return js(app, "[...document.querySelectorAll('#toast-host .toast')].map(t => t.textContent)")


LINKS = """Top[^1] [other](Other.md) [script](/app.js) [own](tavelo://localhost/index.html) [empty]()
[neutral](javascript:alert(1)) [query](?a) [web](https://example.org/x)

{filler}

[^1]: The footnote at the end.
"""


def test_links_in_the_preview_never_leave_the_page(harness):
    profile = harness.profile("sh-links")
    filler = "\n\n".join(f"Paragraph {i} of the filler that pushes the footnote out of sight." for i in range(80))
    profile.vault.mkdir(parents=True, exist_ok=True)
    (profile.vault / "Links.md").write_text(LINKS.format(filler=filler))
    with profile.start() as app:
        open_note(app, "Links.md")
        # Unsaved text and a mark that only this document carries: a reload or a navigation loses both.
        js(app, "(() => { const e = $('editor'); e.value += 'unsaved words'; e.dispatchEvent(new Event('input'));"
                " window.__mark = 'still here'; })()")
        wait_until(lambda: js(app, "!$('btn-save').disabled"), 5, "the note to be dirty")
        time.sleep(0.5)  # the live preview draws the edit anew
        for href in ("Other.md", "/app.js", "tavelo://localhost/index.html", "", "?a"):
            app.click(f'#preview a[href="{href}"]')
            time.sleep(0.4)
            state = js(app, "[location.href, window.__mark, $('editor').value.endsWith('unsaved words'),"
                            " !$('btn-save').disabled]")
            expect(state == ["tavelo://localhost/index.html", "still here", True, True], f"[{href}]: {state}")
        app.screenshot("sh-refused-link")

        expect(js(app, "$('preview-pane').scrollTop") == 0, "the preview starts at the top")
        app.click('#preview sup a[href^="#"]')
        wait_until(lambda: js(app, "$('preview-pane').scrollTop") > 0, 5, "the preview to scroll to the footnote")
        seen = js(app, "(() => { const d = $('preview').querySelector('.footnote-definition').getBoundingClientRect();"
                       " const p = $('preview-pane').getBoundingClientRect(); return d.top >= p.top && d.top < p.bottom; })()")
        expect(seen, "the footnote is in view")

        app.click('#preview a[href="https://example.org/x"]')
        wait_until(lambda: profile.calls("xdg-open") == ["https://example.org/x"], 5, "the web link opened outside")

        # The shell holds the same line when a script, not a click, leads away.
        for target in ("tavelo://localhost/app.js", "?a", "index.html", "asset://localhost/%2Fetc%2Fhostname"):
            js(app, "(() => { location.href = arguments[0]; })()", target)
        time.sleep(0.5)
        expect(js(app, "[location.href, window.__mark]") == ["tavelo://localhost/index.html", "still here"],
               "a script led the view away")
        expect(js(app, "$('editor').value.endsWith('unsaved words')"), "the unsaved text is gone")


def clipboard_owner(app, target, data):
    """`xclip` holding `data` on the clipboard under `target` only, as terminals offer text."""
    owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", target, "-i"], env=app.profile.env(),
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    owner.stdin.write(data)
    owner.stdin.close()
    time.sleep(0.3)
    return owner


def paste_into_editor(app, target, data):
    owner = clipboard_owner(app, target, data)
    try:
        js(app, "(() => { const e = $('editor'); e.focus(); e.setSelectionRange(e.value.length, e.value.length); })()")
        app.key("ctrl+v")
        time.sleep(0.6)
    finally:
        owner.terminate()
        owner.wait(5)


def test_pasting_text_from_x11_programs(harness):
    profile = harness.profile("sh-paste")
    profile.vault.mkdir(parents=True, exist_ok=True)
    (profile.vault / "Paste.md").write_text("start\n")
    with profile.start() as app:
        open_note(app, "Paste.md")
        for target, text in (("UTF8_STRING", "hello from a terminal ✓"), ("STRING", "plain latin"),
                             ("text/plain;charset=utf-8", "typed text")):
            before = js(app, "$('editor').value")
            paste_into_editor(app, target, text.encode("utf-8" if target != "STRING" else "latin-1"))
            after = js(app, "$('editor').value")
            expect(after == before + text, f"{target}: the editor holds {after!r}")
            expect(not any("No image" in t for t in toasts(app)), f"{target}: {toasts(app)}")
        expect(js(app, "!$('btn-save').disabled"), "a paste marks the note dirty")
        app.screenshot("sh-pasted-text")

        png = profile.home / "shot.png"
        subprocess.run(["convert", "-size", "4x3", "xc:orange", f"PNG:{png}"], check=True)
        paste_into_editor(app, "image/png", png.read_bytes())
        wait_until(lambda: "![](_attachements/img-" in js(app, "$('editor').value"), 5, "the pasted image's link")
        expect(js(app, "$('editor').value").endswith(".png)"), js(app, "$('editor').value"))


def test_calls_the_page_cannot_write_reject(harness):
    with harness.profile("sh-invoke").start() as app:
        seen = app.execute_async("""
const done = arguments[0];
const cycle = {}; cycle.self = cycle;
let deep = {}; for (let i = 0; i < 200000; i++) deep = { d: deep };
const outcomes = [];
for (const args of [{ n: 10n }, cycle, deep]) {
  try {
    outcomes.push(window.__TAVELO__.invoke("note_save", args).then(() => "resolved", (e) => typeof e + ": " + e));
  } catch (e) {
    outcomes.push("threw " + e);
  }
}
Promise.all(outcomes).then(done);""")
        expect(len(seen) == 3 and all(s.startswith("string: invalid args for command `note_save`: ") for s in seen),
               f"unwritable arguments: {seen}")

        # The name and the argument text are read whole: no prefix of a name runs, no key is blamed for another.
        expect(app.invoke("note_list\u0000x") == ("err", "Command note_list\u0000x not found"), "a NUL in the name")
        expect(app.invoke("note_save", {"path": "Welcome.md", "content": "a\ud800"}) ==
               ("err", "invalid args `content` for command `note_save`: lone leading surrogate in hex escape"),
               "a lone surrogate")
        raw = app.execute_async("const done = arguments[0];"
                                "window.webkit.messageHandlers.tavelo.postMessage({cmd: 'note_r\\ud800ead', args: '{}'})"
                                ".then(done, e => done(String(e)));")
        expect(raw == '{"err":"invalid bridge message"}', f"a lone surrogate in a raw message: {raw}")


# Takes the clipboard and never answers a request for it, like a program that hangs.
SILENT_OWNER = r"""
import ctypes, sys
x = ctypes.CDLL(sys.argv[1])
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + [ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XFlush.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
window = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
clipboard = x.XInternAtom(display, b"CLIPBOARD", 0)
x.XSetSelectionOwner(display, clipboard, window, 0)
x.XFlush(display)
print("owner" if x.XGetSelectionOwner(display, clipboard) == window else "no", flush=True)
sys.stdin.read()
"""


def test_a_clipboard_owner_that_never_answers(harness):
    profile = harness.profile("sh-silent-clipboard")
    with profile.start() as app:
        owner = subprocess.Popen([sys.executable, "-c", SILENT_OWNER, ctypes.util.find_library("X11")],
                                 env=profile.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            expect(owner.stdout.readline().strip() == "owner", "the silent owner did not get the clipboard")
            for attempt in (1, 2):
                started = time.monotonic()
                answer = app.invoke("clipboard_image_save")
                took = time.monotonic() - started
                # The owner's silence would hold the call for X11's 30 s; about 2 s is what the user waits.
                expect(answer == ("ok", None) and took < 4, f"attempt {attempt}: {answer} after {took:.1f} s")
            wait_until(lambda: "[warn] clipboard: failed to get image from clipboard: The native clipboard is not "
                               "accessible due to being held by another party." in profile.log_text(), 5,
                       "the busy warning")
        finally:
            owner.kill()
            owner.wait(5)


IMAGE = ("const done = arguments[1]; const started = performance.now(); const img = new Image();"
         "const end = (how) => done([how, img.naturalWidth, performance.now() - started]);"
         "img.onload = () => end('loaded'); img.onerror = () => end('refused');"
         "img.src = window.__TAVELO__.assetUrl(arguments[0]);")


def test_assets_are_pictures_served_as_a_stream(harness):
    profile = harness.profile("sh-assets")
    attachments = profile.vault / "_attachements"
    attachments.mkdir(parents=True, exist_ok=True)
    png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a8b80000000049454e44ae426082")
    (attachments / "small.png").write_bytes(png)
    # Sparse, 3 GB that take no room: one with a picture's signature, which the web view starts to read, and
    # one without, which is no picture at all.
    for name, head in (("big.png", png[:8]), ("zeros.png", b"")):
        with open(attachments / name, "wb") as f:
            f.write(head)
            f.truncate(3 * 1024 ** 3)
    for name in (".ssh/id_rsa.png", ".ssh/id_rsa", "Pictures/photo.PNG", "Pictures/notes.txt"):
        (profile.home / name).parent.mkdir(parents=True, exist_ok=True)
        (profile.home / name).write_bytes(png)
    (profile.vault / "Big.md").write_text("![](_attachements/big.png) ![](_attachements/small.png)\n")
    with profile.start() as app:
        wait_until(lambda: "Tavelo started" in profile.log_text(), 10, "setup")
        for path, outcome in ((attachments / "small.png", "loaded"), (profile.home / "Pictures/photo.PNG", "loaded"),
                              (profile.home / ".ssh/id_rsa.png", "refused"), (profile.home / ".ssh/id_rsa", "refused"),
                              (profile.home / "Pictures/notes.txt", "refused")):
            got = app.execute_async(IMAGE, str(path))
            expect(got[0] == outcome, f"{path}: {got}, expected {outcome}")
        for name in ("big.png", "zeros.png"):
            got = app.execute_async(IMAGE, str(attachments / name))
            # Read whole on the main thread, the file held the window for 18 s and more.
            expect(got[0] == "refused" and got[2] < 5000, f"{name}: {got}")

        open_note(app, "Big.md")
        wait_until(lambda: js(app, "[...$('preview').querySelectorAll('img')].every(i => i.complete)"), 10,
                   "the preview's images to settle")
        expect(js(app, "[...$('preview').querySelectorAll('img')].map(i => i.naturalWidth)") == [0, 1],
               "the small picture shows, the big file does not")
        expect(app.invoke("note_list")[0] == "ok", "the window answers")
        app.screenshot("sh-big-asset")
