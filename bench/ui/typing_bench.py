#!/usr/bin/env python3
"""A typist's burst in the real editor against the same burst in a bare text area on the same page: 60 real keys
(XTEST, through xdotool) at 10 and at 20 keys a second into the middle of 20 KB, 60 KB, 150 KB and 1 MB notes.
The figure is the backlog: from the last key event to the first frame that shows the last character. Each size
and pace types into the editor and then into the bare text area, so a busy moment of the machine falls on both
alike; every key must land, in order. The goal is a backlog of at most 1.2 times the bare text area's plus 0.1 s.

usage: bench/ui/typing_bench.py [BUILD_DIR]   (default build/release)
"""

import string
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from harness import Harness, wait_until  # noqa: E402

from window_bench import BARE_TEXT_AREA, note_text  # noqa: E402  (the same notes as the other page figures)

KEYS = 60
TYPED = ((string.ascii_lowercase + string.digits) * 2)[:KEYS]
SIZES = [("20 KB", 20_000), ("60 KB", 60_000), ("150 KB", 150_000), ("1 MB", 1_000_000)]
PACES = [10, 20]

# Puts the caret in the middle of the editor or of a bare text area made like it (its computed style, box and
# place, showing its text itself), and notes the time of the first frame after the text holds every key.
ARM = """
const [which, typed] = arguments;
const count = typed.length;
const editor = document.getElementById('editor');
let target = editor;
if (which === 'bare') {
""" + BARE_TEXT_AREA + """}
const before = target.value;
const middle = before.indexOf('\\n', Math.floor(before.length / 2)) + 1;
const run = { middle, inputs: 0, shown: 0, landed: false, renders: 0 };
const renders = new MutationObserver(() => run.renders++);
run.requests = 0;
const bridge = window.__TAVELO__;
if (!bridge.__counted) {
  const invoke = bridge.invoke;
  bridge.invoke = (command, args) => {
    if (command === 'render_markdown' && window.__typing && !window.__typing.shown) window.__typing.requests++;
    return invoke.call(bridge, command, args);
  };
  bridge.__counted = true;
}
renders.observe(document.getElementById('preview'), { childList: true });
run.done = new Promise((resolve) => { run.resolve = resolve; });
window.__typing = run;
target.focus();
target.setSelectionRange(middle, middle);
target.scrollTop = target.scrollHeight * (middle / before.length) - target.clientHeight / 2;
const seen = () => {
  run.inputs++;
  if (target.value.length < before.length + count || run.shown) return;
  requestAnimationFrame(() => setTimeout(() => {
    run.shown = Date.now();
    run.landed = target.value === before.slice(0, middle) + typed + before.slice(middle);
    target.removeEventListener('input', seen);
    renders.disconnect();
    run.resolve();
  }, 0));
};
target.addEventListener('input', seen);
"""

# The editor gets its text back as an edit of its own; the bare text area goes.
DISARM = """
const run = window.__typing;
const bare = document.getElementById('bench-bare');
if (bare) { bare.remove(); return; }
const editor = document.getElementById('editor');
editor.focus();
editor.setSelectionRange(run.middle, run.middle + arguments[0]);
document.execCommand('delete');
"""


def key_chain(pause):
    """One xdotool run that paces the keys itself: a key pressed and released, a pause, the next key."""
    chain = []
    for key in TYPED:
        chain += ["sleep", f"{max(pause, 0):.4f}", "key", key]
    return chain[2:]


def key_cost(app):
    """What one key of a chain costs xdotool beyond its pause, from a burst into a field of its own."""
    app.execute("const field = document.createElement('input'); field.id = 'bench-scratch';"
                "document.body.appendChild(field); field.focus();")
    app.xdotool("windowfocus", "--sync", app.window)
    started = time.time()
    app.xdotool(*key_chain(0.02))
    cost = (time.time() - started) / KEYS - 0.02
    app.execute("document.getElementById('bench-scratch').remove()")
    return max(cost, 0)


def burst(app, which, pace, cost):
    app.execute(ARM, which, TYPED)
    app.xdotool("windowfocus", "--sync", app.window)
    started = time.time()
    app.xdotool(*key_chain(1 / pace - cost))
    # xdotool ends at once after the last key: within about 10 ms of it.
    last_key = time.time()
    typing = last_key - started
    # Waiting in the page: a script sent every few milliseconds would queue behind the keys.
    run = app.execute_async("const done = arguments[0]; const run = window.__typing;"
                            "run.done.then(() => done({shown: run.shown, landed: run.landed, renders: run.renders, requests: run.requests}));", timeout=900)
    landed = run["landed"]
    backlog = max(run["shown"] / 1000 - last_key, 0)
    app.execute(DISARM, KEYS)
    return backlog, landed, typing, (run["requests"], run["renders"])


def settle(app, seconds):
    """Until the page has had a quiet moment: a preview render or the overlay may still be under way."""
    time.sleep(seconds)
    app.execute_async("const done = arguments[0]; requestAnimationFrame(() => setTimeout(done, 0));", timeout=600)


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
    rows = []
    with Harness(build, ROOT / "build" / "bench-artifacts") as harness:
        profile = harness.profile("bench-typing")
        profile.vault.mkdir(parents=True, exist_ok=True)
        for label, size in SIZES:
            (profile.vault / f"Note {label}.md").write_text(note_text(size))
        with profile.start() as app:
            wait_until(lambda: app.execute("return document.querySelectorAll('.note-item').length") == len(SIZES),
                       60, "the note tree")
            cost = key_cost(app)
            print(f"xdotool's own cost per key: {cost * 1000:.0f} ms, taken off the pauses", flush=True)
            first = True
            for label, size in SIZES:
                app.click(f'.note-item[title="Note {label}.md"]')
                # The bursts typed into the note before were taken out again: no edit to keep.
                wait_until(lambda: app.execute("return !!document.querySelector('#modal-root .modal') || "
                                               "document.getElementById('editor').value.length === arguments[0]",
                                               size), 120, "the note or the question")
                if app.execute("return !!document.querySelector('#modal-root .modal')"):
                    app.click("#modal-root .modal .danger-solid")
                wait_until(lambda: app.execute("return document.getElementById('editor').value.length") == size,
                           120, f"the {label} note")
                if first:
                    # The page's first keys after start-up pay for work of its own (compiling the handlers, say).
                    settle(app, 3)
                    burst(app, "editor", PACES[0], cost)
                    first = False
                for pace in PACES:
                    figures = {}
                    for which in ("editor", "bare"):
                        settle(app, 3 if size >= 1_000_000 else 1.5)
                        figures[which] = burst(app, which, pace, cost)
                    (editor, editor_ok, typed_e, renders), (bare, bare_ok, typed_b, _) = figures["editor"], figures["bare"]
                    limit = 1.2 * bare + 0.1
                    row = (f"{label:>6} at {pace} keys/s: editor {editor:6.2f} s, bare text area {bare:6.2f} s, "
                           f"ratio {editor / max(bare, 0.001):5.2f}x, goal <= {limit:5.2f} s "
                           f"{'held' if editor <= limit else 'MISSED'}; keys landed in order: "
                           f"editor {'yes' if editor_ok else 'NO'}, bare {'yes' if bare_ok else 'NO'} "
                           f"(keys sent over {typed_e:.2f} s and {typed_b:.2f} s; previews asked for and drawn "
                           f"before the editor showed the burst: {renders[0]}, {renders[1]})")
                    print(row, flush=True)
                    rows.append(row)
    print("\nbacklog after the last key (60 keys into the middle of the note):")
    for row in rows:
        print("  " + row)



if __name__ == "__main__":
    main()
