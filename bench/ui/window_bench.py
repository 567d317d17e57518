#!/usr/bin/env python3
"""The page script's costs in the real window: a keystroke in the editor (text area, overlay and layout) on
100 KB and 1 MB notes, the preview after a keystroke on a 100 KB note (pause, rendering, post-processing), a
search on a 10,000-note vault from the input to the drawn cards (the 180 ms pause included) and the redrawn note
tree after File > Refresh on that vault.

usage: bench/ui/window_bench.py [BUILD_DIR]   (default build/release)
"""

import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from harness import Harness, wait_until  # noqa: E402

LINE = "Some **bold** and *italic* words, `code`, a [link](https://example.org) and #tag here.\n"


def note_text(size):
    block = "# Heading\n\n" + LINE * 6 + "\n- item\n> quote\n\n```js\nconst x = 1;\n```\n\n"
    return (block * (size // len(block) + 1))[:size]


KEYSTROKE = """
const done = arguments[arguments.length - 1];
const editor = document.getElementById('editor');
editor.value = arguments[0];
editor.dispatchEvent(new Event('input'));
const times = [];
const step = () => {
  const start = performance.now();
  editor.setRangeText('a', 5000, 5000, 'end');
  editor.dispatchEvent(new Event('input'));
  document.getElementById('editor-highlight').offsetHeight;
  times.push(performance.now() - start);
  if (times.length < arguments[1]) setTimeout(step, 150); else done(times);
};
setTimeout(step, 500);
"""

PREVIEW = """
const done = arguments[arguments.length - 1];
const editor = document.getElementById('editor');
const preview = document.getElementById('preview');
const times = [];
const step = () => {
  const start = performance.now();
  const seen = new MutationObserver(() => {
    seen.disconnect();
    requestAnimationFrame(() => { times.push(performance.now() - start); times.length < 5 ? setTimeout(step, 300) : done(times); });
  });
  seen.observe(preview, {childList: true});
  editor.setRangeText('b', 5000, 5000, 'end');
  editor.dispatchEvent(new Event('input'));
};
step();
"""

SEARCH = """
const done = arguments[arguments.length - 1];
const input = document.getElementById('search-input');
const results = document.getElementById('search-results');
const words = ['garden', 'river', 'note', 'tag:dev', 'alpha'];
const times = [];
const step = () => {
  const start = performance.now();
  const seen = new MutationObserver(() => {
    seen.disconnect();
    requestAnimationFrame(() => { times.push(performance.now() - start); times.length < words.length ? setTimeout(step, 300) : done(times); });
  });
  seen.observe(results, {childList: true});
  input.value = words[times.length];
  input.dispatchEvent(new Event('input'));
};
step();
"""

TREE_WATCH = """
const tree = document.getElementById('note-tree');
const seen = new MutationObserver(() => {
  seen.disconnect();
  const drawn = performance.now();
  requestAnimationFrame(() => setTimeout(() => done([drawn, performance.now()]), 0));
});
seen.observe(tree, {childList: true});
"""


def report(name, times):
    print(f"{name}: median {statistics.median(times):.1f} ms, min {min(times):.1f} ms, max {max(times):.1f} ms "
          f"({len(times)} runs)")


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
    with Harness(build, ROOT / "build" / "bench-artifacts") as harness:
        profile = harness.profile("bench")
        words = ["garden", "river", "note", "alpha", "stone", "cloud"]
        for i in range(10_000):
            folder = profile.vault / f"Category {i % 40:02d}"
            folder.mkdir(parents=True, exist_ok=True)
            tags = "dev" if i % 7 == 0 else "misc"
            (folder / f"Note {i:05d}.md").write_text(
                f"---\ntitle: Note {i}\ntags: [{tags}]\n---\n# Note {i}\n\n{words[i % 6]} {words[(i * 7) % 6]} text\n")
        with profile.start() as app:
            wait_until(lambda: app.execute("return document.querySelectorAll('.note-item').length") == 10_000, 60,
                       "the 10,000-note tree")
            report("keystroke, 100 KB note", app.execute_async(KEYSTROKE, note_text(100_000), 10, timeout=120))
            report("preview after a keystroke, 100 KB note", app.execute_async(PREVIEW, timeout=120))
            report("keystroke, 1 MB note", app.execute_async(KEYSTROKE, note_text(1_000_000), 3, timeout=300))
            app.execute("document.getElementById('editor').value = ''")
            report("search to drawn cards, 10,000 notes", app.execute_async(SEARCH, timeout=120))
            runs = []
            for i in range(3):
                (profile.vault / f"Extra {i}.md").write_text("# Extra\n")
                app.execute("window.__tree = null; const done = (v) => { window.__tree = v; };" + TREE_WATCH)
                started = time.monotonic()
                app.key("F10")
                app.key("Down")
                app.key("Down")  # File > Refresh
                app.key("Return")
                drawn, painted = wait_until(lambda: app.execute("return window.__tree"), 60, "the redrawn tree")
                runs.append((time.monotonic() - started) * 1000)
                print(f"tree redraw after File > Refresh: drawn to painted {painted - drawn:.1f} ms")
            report("File > Refresh to the painted 10,000-note tree (rescan included)", runs)


if __name__ == "__main__":
    main()


# Page script lines that put a bare text area over the editor, with the editor's computed style, box, place and
# text, as `target`: what the editor's figures are set beside.
BARE_TEXT_AREA = """
  target = document.createElement('textarea');
  target.id = 'bench-bare';
  const style = getComputedStyle(editor);
  for (const name of style) target.style.setProperty(name, style.getPropertyValue(name));
  target.style.color = style.caretColor;
  target.style.zIndex = '5';
  target.style.background = getComputedStyle(document.getElementById('editor-pane')).backgroundColor;
  editor.parentElement.appendChild(target);
  target.value = editor.value;
"""
