#!/usr/bin/env python3
"""Bridge figures through the real page: small round trips, the note list and a search over 10,000 notes, the
preview of a 100 KB note and a 5 MB pasted image. Times are measured in the page, call to answer.

usage: bench/window/bench_bridge.py [BUILD_DIR]   (a release build; default build/release)
"""

import random
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from harness import Harness  # noqa: E402

WORDS = ("note plan meeting idea garden river code review draft market travel budget letter music the of and "
         "to in is it that for on with as was be at this have from or by not but what all were when").split()

TIMED = """
const [command, args, runs, done] = arguments;
(async () => {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await window.__TAVELO__.invoke(command, args);
    times.push(performance.now() - start);
  }
  const total = times.reduce((a, b) => a + b, 0);
  times.sort((a, b) => a - b);
  done({median: times[Math.floor(times.length / 2)], best: times[0], mean: total / runs});
})().catch(e => done({error: String(e)}));
"""

IMAGE = """
const [command, size, runs, done] = arguments;
const bytes = Array.from({length: size}, (_, i) => (i * 31 + 7) & 255);
(async () => {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await window.__TAVELO__.invoke(command, {bytes, ext: "png"}).catch(() => null);
    times.push(performance.now() - start);
  }
  const total = times.reduce((a, b) => a + b, 0);
  times.sort((a, b) => a - b);
  done({median: times[Math.floor(times.length / 2)], best: times[0], mean: total / runs});
})().catch(e => done({error: String(e)}));
"""


def text(rng, size):
    out, length = [], 0
    while length < size:
        word = rng.choice(WORDS)
        out.append(word)
        length += len(word) + 1
    return " ".join(out)


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
    rng = random.Random(5)
    with Harness(build, build / "bench-artifacts") as harness:
        profile = harness.profile("bench-bridge")
        for i in range(10000):
            folder = profile.vault / f"Area{i % 20}"
            folder.mkdir(parents=True, exist_ok=True)
            (folder / f"note{i}.md").write_text(f"---\ntitle: Note {i}\n---\n" + text(rng, 2000) + "\n")
        note = ""
        while len(note) < 100 * 1024:
            note += "## Part\n\n" + text(rng, 900) + "\n\n- one\n- **two**\n\n```python\nx = 1\n```\n\n"
        with profile.start() as app:
            app.invoke("settings_get")
            figures = {
                "highlight_css round trip": app.execute_async(TIMED, "highlight_css", {}, 20, timeout=120),
                "note_list, 10,000 notes": app.execute_async(TIMED, "note_list", {}, 3, timeout=120),
                "render_markdown round trip, small": app.execute_async(TIMED, "render_markdown", {"content": "# Hi"}, 500, timeout=120),
                "search_query, 10,000 notes": app.execute_async(TIMED, "search_query", {"q": "garden river"}, 30,
                                                                timeout=120),
                "render_markdown, 100 KB": app.execute_async(TIMED, "render_markdown", {"content": note}, 30,
                                                             timeout=120),
                "attachment_save, 5 MB": app.execute_async(IMAGE, "attachment_save", 5 << 20, 3, timeout=300),
                # The same text to a name that is no command: the page's and the shell's share of it.
                "5 MB to an unknown command": app.execute_async(IMAGE, "no_such_command", 5 << 20, 3, timeout=300),
            }
    for name, figure in figures.items():
        if "error" in figure:
            print(f"{name}: {figure['error']}")
        else:
            print(f"{name}: mean {figure['mean']:.2f} ms, median {figure['median']:.0f} ms, best {figure['best']:.0f} ms")


if __name__ == "__main__":
    main()
