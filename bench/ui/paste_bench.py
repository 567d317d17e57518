#!/usr/bin/env python3
"""Pasting 1.5 MB of text into a small note with Ctrl+V (real keys, the clipboard filled by xclip): how long the
page is blocked (the longest gap between the ticks of a 10 ms timer in the page, from the key until a second after
the text is in), and how long until the text is in the note. Next to it the same paste into a bare text area of
the same style in the same page, which is what the editor would pay without the large-note editor. The clipboard
offers the text once as text/plain and once as X11 programs such as terminals do (UTF8_STRING alone). Rounds
alternate between the editor and the bare text area, so a busy moment of the machine falls on both alike.
Goal: the editor's paste blocks the page for at most 1 s.

usage: bench/ui/paste_bench.py [BUILD_DIR] [ROUNDS]   (default build/release, 2 rounds)
"""

import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from harness import Harness, wait_until  # noqa: E402

SMALL = "# Small\n\nbefore after\n"
PASTED = "".join(f"pasted line {i} with a few more words in it\n" for i in range(36_000))
GOAL_SECONDS = 1.0

# Starts the watch: ticks every 10 ms and keeps the longest gap between two of them.
WATCH = """
window.__gap = 0;
let last = performance.now();
clearInterval(window.__tick);
window.__tick = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last);
  last = now; }, 10);
"""

# The bare text area takes the editor's computed style, its box and its place, and lies above it.
BARE = """
const editor = document.getElementById('editor');
const bare = document.createElement('textarea');
const style = getComputedStyle(editor);
for (const name of style) bare.style.setProperty(name, style.getPropertyValue(name));
bare.style.color = style.caretColor;
bare.style.zIndex = '5';
bare.id = 'bare';
editor.parentElement.appendChild(bare);
bare.value = arguments[0];
bare.focus();
bare.setSelectionRange(arguments[1], arguments[1]);
"""

LENGTH = """
const bare = document.getElementById('bare');
if (bare) return bare.value.length;
const view = (await import('./large-editor.js')).viewOf(document.querySelector('#large-editor .cm-editor'));
return view ? view.state.doc.length : document.getElementById('editor').value.length;
"""


def page_length(app):
    return app.execute_async("const done = arguments[arguments.length - 1]; (async () => {" + LENGTH +
                             "})().then(done, (e) => done(-1));", timeout=120)


def one_paste(app, profile, which, target):
    clip = profile.home / "clip.txt"
    clip.write_text(PASTED)
    xclip = ["xclip", "-selection", "clipboard", "-i", str(clip)]
    if target:
        xclip[3:3] = ["-t", target]
    # xclip stays to serve the clipboard; it ends when another owner takes it or with the profile.
    subprocess.run(xclip, env=profile.env(), check=True, timeout=10)
    wait_until(lambda: app.execute("return document.getElementById('note-title').textContent") == "Small", 30,
               "the small note")
    at = SMALL.index("after")
    if which == "bare":
        app.execute(BARE, SMALL, at)
    else:
        app.execute("const e = document.getElementById('editor'); e.focus(); e.setSelectionRange(arguments[0], "
                    "arguments[0]);", at)
    app.execute(WATCH)
    started = time.monotonic()
    app.key("ctrl+v")
    wait_until(lambda: page_length(app) == len(SMALL) + len(PASTED), 120, f"the paste into the {which}")
    landed = time.monotonic() - started
    time.sleep(1.0)
    gap = app.execute("clearInterval(window.__tick); return window.__gap;") / 1000
    return gap, landed


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    with Harness(build, ROOT / "build" / "bench-artifacts") as harness:
        profile = harness.profile("bench-paste")
        profile.vault.mkdir(parents=True, exist_ok=True)
        (profile.vault / "Small.md").write_text(SMALL)
        print(f"pasting {len(PASTED.encode()) / 1e6:.2f} MB of text into a {len(SMALL)}-byte note, {rounds} rounds")
        print(f"{'clipboard':<12} {'into':<16} {'longest block (s)':>18} {'text in (s)':>12}")
        for target, label in (("text/plain", "text/plain"), (None, "UTF8_STRING")):
            figures = {"editor": [], "bare": []}
            for _ in range(rounds):
                for which in ("editor", "bare"):
                    with profile.start() as app:
                        figures[which].append(one_paste(app, profile, which, target))
            for which, name in (("editor", "the editor"), ("bare", "a bare text area")):
                gaps = [gap for gap, _ in figures[which]]
                landed = [at for _, at in figures[which]]
                print(f"{label:<12} {name:<16} {statistics.median(gaps):>18.2f} {statistics.median(landed):>12.2f}")
            editor_gap = statistics.median(gap for gap, _ in figures["editor"])
            bare_gap = statistics.median(gap for gap, _ in figures["bare"])
            verdict = "holds" if editor_gap <= GOAL_SECONDS else "missed"
            print(f"{label:<12} editor / bare text area: {editor_gap / bare_gap:.2f}x; goal (at most "
                  f"{GOAL_SECONDS:.0f} s blocked) {verdict}")


if __name__ == "__main__":
    main()
