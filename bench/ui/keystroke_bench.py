#!/usr/bin/env python3
"""A keystroke in the middle of a note, to the next painted frame, in the real editor (text area, overlay, the
page's handlers) against the same keystroke in a bare text area of the same size and font in the same page, for
100 KB and 1 MB notes. Rounds alternate between the two, so a busy moment of the machine falls on both alike.

usage: bench/ui/keystroke_bench.py [BUILD_DIR] [ROUNDS]   (default build/release, 4 rounds)
"""

import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from harness import Harness, wait_until  # noqa: E402

from window_bench import BARE_TEXT_AREA, note_text  # noqa: E402  (the same notes as the other page figures)

# The bare text area takes the editor's computed style, its box and its place, and shows its text itself.
KEYS = """
const [which, runs, done] = arguments;
const editor = document.getElementById('editor');
let target = editor;
if (which === 'bare') {
""" + BARE_TEXT_AREA + """}
const middle = Math.floor(target.value.length / 2);
const times = [];
const step = () => {
  target.focus();
  target.setSelectionRange(middle, middle);
  const start = performance.now();
  document.execCommand('insertText', false, 'a');
  requestAnimationFrame(() => setTimeout(() => {
    times.push(performance.now() - start);
    if (times.length < runs) { setTimeout(step, 150); return; }
    if (target !== editor) target.remove();
    done(times);
  }, 0));
};
setTimeout(step, 300);
"""


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    with Harness(build, ROOT / "build" / "bench-artifacts") as harness:
        profile = harness.profile("bench-keys")
        profile.vault.mkdir(parents=True, exist_ok=True)
        sizes = [("100 KB", 100_000, 8), ("1 MB", 1_000_000, 3)]
        for label, size, _ in sizes:
            (profile.vault / f"Note {label}.md").write_text(note_text(size))
        with profile.start() as app:
            wait_until(lambda: app.execute("return document.querySelectorAll('.note-item').length") == len(sizes), 60,
                       "the note tree")
            for label, size, runs in sizes:
                app.click(f'.note-item[title="Note {label}.md"]')
                # The letters typed into the note before are no edit to keep.
                if wait_until(lambda: app.execute("return !!document.querySelector('#modal-root .modal') || "
                                                  "document.getElementById('editor').value.length === arguments[0]",
                                                  size), 120, "the note or the question") is True:
                    if app.execute("return !!document.querySelector('#modal-root .modal')"):
                        app.click("#modal-root .modal .danger-solid")
                wait_until(lambda: app.execute("return document.getElementById('editor').value.length") == size,
                           120, f"the {label} note")
                editor, bare = [], []
                for _ in range(rounds):
                    editor += app.execute_async(KEYS, "editor", runs, timeout=600)
                    bare += app.execute_async(KEYS, "bare", runs, timeout=600)
                e, b = statistics.median(editor), statistics.median(bare)
                print(f"keystroke, {label} note: editor median {e:.0f} ms (best {min(editor):.0f}), bare text area "
                      f"median {b:.0f} ms (best {min(bare):.0f}), ratio {e / b:.2f}x", flush=True)


if __name__ == "__main__":
    main()
