#!/usr/bin/env python3
"""The live preview's rendering of a 100 KB note through the real page (the bridge call, from the page's call to
its answer) next to the command-line cmark-gfm on the same text (process start included, as a user would run
it), in one run; then a 20 MB note opened in the window: the time to open it and what a bridge call, a page
script and a keystroke cost with it open.

usage: bench/window/render_bench.py [BUILD_DIR]   (a release build; default build/release)
"""

import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from harness import Harness, wait_until  # noqa: E402

LINE = "Some **bold** and *italic* words, `code`, a [link](https://example.org) and #tag here.\n"


def note_text(size):
    block = ("## Part\n\n" + LINE * 6 + "\n- one\n- **two**\n- [ ] task\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
             "```python\nx = 1\n```\n\n> quoted ~~struck~~\n\n")
    return (block * (size // len(block) + 1))[:size]


TIMED = """
const [command, args, runs, done] = arguments;
(async () => {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await window.__TAVELO__.invoke(command, args);
    times.push(performance.now() - start);
  }
  done(times);
})().catch(e => done({error: String(e)}));
"""

KEY = """
const [at, runs, done] = arguments;
const e = document.getElementById('editor');
const times = [];
const step = () => {
  e.focus();
  e.setSelectionRange(at, at);
  const start = performance.now();
  document.execCommand('insertText', false, 'a');
  requestAnimationFrame(() => setTimeout(() => {
    times.push(performance.now() - start);
    if (times.length < runs) setTimeout(step, 200); else done(times);
  }, 0));
};
step();
"""


def cli_times(path, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["cmark-gfm", "-e", "table", "-e", "strikethrough", "-e", "tasklist",
                        "--validate-utf8", str(path)], check=True, stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
    return times


def line(name, times):
    return f"{name}: median {statistics.median(times):.2f} ms, best {min(times):.2f} ms ({len(times)} runs)"


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
    text = note_text(100 * 1024)
    with tempfile.TemporaryDirectory() as scratch, Harness(build, build / "bench-artifacts") as harness:
        source = Path(scratch) / "note.md"
        source.write_text(text)
        profile = harness.profile("bench-render")
        profile.vault.mkdir(parents=True, exist_ok=True)
        (profile.vault / "Small.md").write_text("# Small\n")
        big = note_text(20_000_000)
        (profile.vault / "Zz large.md").write_text(big)
        with profile.start() as app:
            app.invoke("settings_get")
            # Interleaved rounds, so that a busy moment of the machine falls on both sides alike.
            page, cli = [], []
            for _ in range(5):
                page += app.execute_async(TIMED, "render_markdown", {"content": text}, 10, timeout=120)
                cli += cli_times(source, 10)
            print(line("render_markdown of 100 KB through the page", page))
            print(line("cmark-gfm of the same 100 KB, command line", cli))
            print(f"page / command line (medians): {statistics.median(page) / statistics.median(cli):.2f}x")

            started = time.monotonic()
            app.click('.note-item[title="Zz large.md"]')
            wait_until(lambda: app.execute("return document.getElementById('note-title').textContent") ==
                       "Zz large", 300, "the 20 MB note")
            print(f"20 MB note: opened in {time.monotonic() - started:.2f} s (click to title)")
            started = time.monotonic()
            app.execute("return 1")
            print(f"20 MB note open: a page script answered in {(time.monotonic() - started) * 1000:.0f} ms")
            print(line("20 MB note open: settings_get", app.execute_async(TIMED, "settings_get", {}, 10)))
            print(line("20 MB note open: note_read of it", app.execute_async(TIMED, "note_read",
                                                                              {"path": "Zz large.md"}, 3, timeout=300)))
            print(line("20 MB note open: keystroke to the next frame", app.execute_async(KEY, 5000, 8, timeout=300)))


if __name__ == "__main__":
    main()
