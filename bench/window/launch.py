#!/usr/bin/env python3
"""Window start-up under Xvfb: launch to the page's load event, launch to the first note in the note tree
(polled through the driver, so up to ~20 ms late), and the memory (PSS) of the program and its two WebKit
processes three seconds after start.

usage: bench/window/launch.py [BUILD_DIR] [--notes N] [--runs N]   (BUILD_DIR defaults to build/release)
A benchmark, not a test: it prints figures and judges nothing.
"""

import argparse
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from harness import Harness  # noqa: E402

WORDS = "the vault note meeting project release review draft design sprint budget roadmap customer feature bug " \
        "fix test deploy server client query index search plugin editor café naïve résumé data report".split()


def make_vault(root, count):
    rng = random.Random(20241216)
    for i in range(count):
        category = root / f"area-{i % 40:02d}"
        category.mkdir(parents=True, exist_ok=True)
        body = "\n\n".join(" ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 40))) for _ in range(6))
        (category / f"note-{i:05d}.md").write_text(
            f"---\ntitle: Note {i}\ntags: [{rng.choice(WORDS)}, {rng.choice(WORDS)}]\n---\n# Note {i}\n\n{body}\n")


def pss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    return [(int(p), name) for p, name in (line.split(None, 1) for line in out.splitlines())]


def descendants(pids):
    found = []
    for pid in pids:
        for child, name in children(pid):
            found.append((child, name))
            found.extend(descendants([child]))
    return found


def one_run(harness, vault):
    profile = harness.profile("bench")
    profile.write_profile(vault)
    stamp = profile.home / "launched-ns"
    app = profile.start(launch_stamp=stamp)
    try:
        launched = int(stamp.read_text())
        load_end = app.execute("return performance.timing.loadEventEnd")
        first_note = None
        has_tree = app.execute("return !!document.getElementById('note-tree')")
        deadline = time.monotonic() + (60 if has_tree else 0)
        while time.monotonic() < deadline:
            if app.execute("return !!document.querySelector('#note-tree *')"):
                first_note = time.time_ns()
                break
            time.sleep(0.02)
        time.sleep(3)
        memory = {pid: pss_kib(pid) for pid, name in descendants([app.driver.pid])
                  if name.strip() in ("tavelo", "WebKitWebProces", "WebKitNetworkPr")}
        return (load_end - launched / 1e6, (first_note - launched) / 1e6 if first_note else None,
                sum(memory.values()) / 1024, len(memory))
    finally:
        app.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", nargs="?", default=str(ROOT / "build" / "release"))
    parser.add_argument("--notes", type=int, default=10_000)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    with Harness(options.build_dir, ROOT / "build" / "window-artifacts") as harness:
        vault = harness.scratch / "bench-vault"
        make_vault(vault, options.notes)
        results = [one_run(harness, vault) for _ in range(options.runs)]
    loads = [r[0] for r in results]
    notes = [r[1] for r in results if r[1] is not None]
    print(f"{options.notes} notes, {options.runs} runs")
    print(f"launch to load event: median {statistics.median(loads):.0f} ms (min {min(loads):.0f}, max {max(loads):.0f})")
    if notes:
        print(f"launch to first note drawn: median {statistics.median(notes):.0f} ms")
    else:
        print("launch to first note drawn: the page drew no note (no note tree yet)")
    print(f"PSS of {results[-1][3]} processes 3 s after start: median {statistics.median(r[2] for r in results):.0f} MiB")


if __name__ == "__main__":
    main()
