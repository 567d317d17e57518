#!/usr/bin/env python3
"""Window start-up under Xvfb on a large vault and on a small one, side by side in one run: launch to the
page's load event, launch to the first note of the note tree painted (polled through the driver, so up to
~20 ms late), and the memory (PSS) of the program and its two WebKit processes three seconds after start; then
the ratios large / small. The starts alternate between the two vaults, so a change in the machine's load
falls on both. On the large vault it also times `search_query` through the page next to the command line's
`tavelo search` for the same words.

usage: bench/window/launch.py [BUILD_DIR] [--notes N] [--small N] [--runs N]   (BUILD_DIR: build/release)
A benchmark, not a test: it prints figures and judges nothing.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from harness import Harness  # noqa: E402

# The shape of bench/commands' vault (bench/vault/listing_bench.cpp): about 2.3 KB a note, ten categories,
# some nested two levels deep, a few notes in the root, one word in a hundred not ASCII.
WORDS = ("the vault note meeting project release review draft design sprint budget roadmap customer feature bug "
         "fix test deploy server client query index search plugin editor market plan quarter goal team and of to "
         "with for about after before while because data report summary idea").split()
NON_ASCII = ["Überblick", "café", "naïve", "résumé", "日本語", "emoji 🙂"]
TOPS = ["Work", "Personal", "Projects", "Archive", "Reading", "Journal", "Ideas", "Research", "Travel", "Recipes"]

# A word that most notes hold, two that many hold, and one that none holds.
QUERIES = ["roadmap", "budget sprint", "zyxwvut"]


def make_vault(root, count):
    rng = random.Random(20241216)

    def sentence(length):
        return " ".join(rng.choice(NON_ASCII) if rng.randrange(100) == 0 else rng.choice(WORDS)
                        for _ in range(length))

    for i in range(count):
        folder = root
        if i % 25 != 0:
            folder = folder / rng.choice(TOPS)
            if rng.randrange(3) == 0:
                folder = folder / f"Area {rng.randrange(4)}"
            if rng.randrange(6) == 0:
                folder = folder / str(2021 + rng.randrange(4))
        text = (f"---\ntitle: {sentence(2 + rng.randrange(4))}\ntags:\n- {rng.choice(WORDS[:30])}\n"
                f"- {rng.choice(WORDS[:30])}\ncreated: 2024-0{1 + rng.randrange(9)}-1{rng.randrange(10)}\n"
                f"updated: 2024-1{rng.randrange(3)}-2{rng.randrange(9)}\n---\n\n# {sentence(4)}\n\n")
        for p in range(6):
            text += sentence(48 + rng.randrange(13)) + ".\n\n"
            if p == 3:
                text += ("```python\ndef total(items):\n    return sum(item.price for item in items) + "
                         f"{rng.randrange(100)}\n```\n\n")
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"Note {i}.md").write_text(text)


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


# Once a note row is in the tree, the time (ms since the epoch) after the next frame has been painted.
PAINTED = """
const done = arguments[arguments.length - 1];
if (!document.querySelector('#note-tree .note-item')) { done(null); return; }
requestAnimationFrame(() => setTimeout(() => done(performance.timeOrigin + performance.now()), 0));
"""

TIMED_SEARCH = """
const [q, runs, done] = arguments;
(async () => {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await window.__TAVELO__.invoke('search_query', {q});
    times.push(performance.now() - start);
  }
  done(times);
})().catch(e => done(String(e)));
"""


def one_start(harness, vault, searches=False):
    profile = harness.profile("bench")
    profile.write_profile(vault)
    stamp = profile.home / "launched-ns"
    app = profile.start(launch_stamp=stamp)
    try:
        launched_ms = int(stamp.read_text()) / 1e6
        load_end = app.execute("return performance.timing.loadEventEnd")
        painted = None
        deadline = time.monotonic() + 60
        while painted is None and time.monotonic() < deadline:
            painted = app.execute_async(PAINTED)
            if painted is None:
                time.sleep(0.02)
        time.sleep(3)
        memory = {pid: pss_kib(pid) for pid, name in descendants([app.driver.pid])
                  if name.strip() in ("tavelo", "WebKitWebProces", "WebKitNetworkPr")}
        result = {"load": load_end - launched_ms, "note": painted - launched_ms if painted else None,
                  "pss": sum(memory.values()) / 1024, "processes": len(memory)}
        if searches:
            result["search"] = {q: search_side_by_side(app, profile, q) for q in QUERIES}
        return result
    finally:
        app.close()


def search_side_by_side(app, profile, query, runs=15):
    """Medians in ms: search_query through the page, and `tavelo search` started as a user starts it."""
    page, cli = [], []
    env = profile.env(display=False)
    for _ in range(runs):
        page.extend(app.execute_async(TIMED_SEARCH, query, 2, timeout=120))
        start = time.perf_counter()
        subprocess.run([str(profile.harness.program), "search", query], env=env, cwd=profile.home,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        cli.append((time.perf_counter() - start) * 1000)
    return statistics.median(page), statistics.median(cli)


def median(results, key):
    values = [r[key] for r in results if r[key] is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", nargs="?", default=str(ROOT / "build" / "release"))
    parser.add_argument("--notes", type=int, default=10_000)
    parser.add_argument("--small", type=int, default=10)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    with Harness(options.build_dir, ROOT / "build" / "window-artifacts") as harness:
        large, small = harness.scratch / "bench-vault-large", harness.scratch / "bench-vault-small"
        make_vault(large, options.notes)
        make_vault(small, options.small)
        results = {large: [], small: []}
        for run in range(options.runs):
            for vault in (small, large):
                results[vault].append(one_start(harness, vault, searches=vault == large and run == options.runs - 1))
    load = os.getloadavg()
    print(f"{options.notes} and {options.small} notes, {options.runs} starts each, alternating "
          f"(load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f})")
    print(f"{'':<36}{options.notes:>10}{options.small:>10}{'ratio':>8}")
    for key, label in (("load", "launch to load event, ms"), ("note", "launch to first note painted, ms"),
                       ("pss", f"PSS of {results[large][-1]['processes']} processes at 3 s, MiB")):
        big, little = median(results[large], key), median(results[small], key)
        if big is None or little is None:
            print(f"{label:<36}  the page drew no note")
            continue
        print(f"{label:<36}{big:>10.0f}{little:>10.0f}{big / little:>8.2f}")
    print(f"search on {options.notes} notes, median ms: search_query through the page / tavelo search")
    for query, (page, cli) in results[large][-1]["search"].items():
        print(f"  {query!r:<18}{page:>8.1f}{cli:>8.1f}{page / cli:>8.2f}")


if __name__ == "__main__":
    main()
