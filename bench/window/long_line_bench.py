#!/usr/bin/env python3
"""Whether the window keeps answering while a note of one long line of C++ in a fenced block is opened and typed
into: a timer in the page and a loop of `settings_get` bridge calls run throughout, and the longest gap of each is
printed next to the 250 ms goal. Two notes: 50 KB (over the highlighting line cap, so the line is written plain) and
16,000 characters (just under it, so the line is highlighted on every render).

usage: bench/window/long_line_bench.py [BUILD_DIR] [--keys N]   (a release build; default build/release)
A benchmark, not a test: it prints figures and judges nothing.
"""

import argparse
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))
sys.path.insert(0, str(ROOT / "bench" / "highlight"))

from harness import Harness, wait_until  # noqa: E402
from versus_bat import plausible_cpp  # noqa: E402

GOAL_MS = 250

# Started before the note opens: a 20 ms timer records the longest gap between its ticks (the page's main thread),
# and bridge calls, one after another, record the longest wait for an answer (the program's main thread).
WATCH = """
const w = window.__longLineWatch = {timerGap: 0, callWait: 0, calls: 0, running: true};
let last = performance.now();
w.timer = setInterval(() => {
  const now = performance.now();
  w.timerGap = Math.max(w.timerGap, now - last);
  last = now;
}, 20);
(async () => {
  while (w.running) {
    const start = performance.now();
    await window.__TAVELO__.invoke('settings_get');
    w.callWait = Math.max(w.callWait, performance.now() - start);
    w.calls++;
    await new Promise(r => setTimeout(r, 10));
  }
})();
"""

# The longest gaps since the last reading, which starts the next phase; the last reading stops the watch.
READ = """
const w = window.__longLineWatch;
const out = {timerGap: w.timerGap, callWait: w.callWait, calls: w.calls};
w.timerGap = 0; w.callWait = 0; w.calls = 0;
if (arguments[0]) { w.running = false; clearInterval(w.timer); }
return out;
"""

# Keys typed in bursts into the middle of the long line, with pauses after which the preview renders again.
TYPE = """
const [at, bursts, perBurst, done] = arguments;
const e = document.getElementById('editor');
e.focus();
e.setSelectionRange(at, at);
let burst = 0, key = 0;
const step = () => {
  document.execCommand('insertText', false, 'q');
  if (++key < perBurst) return setTimeout(step, 50);
  key = 0;
  if (++burst < bursts) return setTimeout(step, 600);
  done(true);
};
step();
"""


def report(phase, w):
    print(f"  {phase}: longest gap of the page's 20 ms timer {w['timerGap']:.0f} ms, longest settings_get wait "
          f"{w['callWait']:.0f} ms over {w['calls']} calls (goal: both <= {GOAL_MS} ms)")


def run_note(app, title, chars, bursts, per_burst):
    app.execute(WATCH)
    started = time.monotonic()
    app.click(f'.note-item[title="{title}.md"]')
    wait_until(lambda: app.execute("return document.getElementById('note-title').textContent") == title, 120,
               title)
    opened = time.monotonic() - started
    wait_until(lambda: app.execute("return document.querySelector('#preview pre') !== null"), 120, "the preview")
    shown = time.monotonic() - started
    time.sleep(0.5)
    opening = app.execute(READ, False)
    app.execute_async(TYPE, len(f"# {title}\n\n```cpp\n") + chars // 2, bursts, per_burst, timeout=120)
    typed = "q" * per_burst
    wait_until(lambda: app.execute("return document.getElementById('preview').textContent.includes(arguments[0])",
                                   typed), 120, "the typed keys in the preview")
    time.sleep(1)
    typing = app.execute(READ, True)
    print(f"{title}: opened in {opened:.2f} s (click to title), preview in {shown:.2f} s")
    report("opening", opening)
    report(f"typing {bursts * per_burst} keys", typing)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "release"))
    parser.add_argument("--keys", type=int, default=30, help="keys typed per note, in bursts of 10")
    args = parser.parse_args()
    build = Path(args.build)
    notes = [("Long line 50 KB", 50 * 1024), ("Long line 16000 chars", 16_000)]
    with Harness(build, build / "bench-artifacts") as harness:
        # A window of its own for each note: leaving an edited note is not what is measured.
        for title, chars in notes:
            profile = harness.profile("bench-long-line")
            profile.vault.mkdir(parents=True, exist_ok=True)
            (profile.vault / "Small.md").write_text("# Small\n")
            (profile.vault / f"{title}.md").write_text(f"# {title}\n\n```cpp\n{plausible_cpp(chars)}```\n")
            with profile.start() as app:
                app.invoke("settings_get")
                run_note(app, title, chars, max(1, args.keys // 10), 10)
                app.screenshot(f"long-line-bench-{chars}")

if __name__ == "__main__":
    main()
