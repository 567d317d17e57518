#!/usr/bin/env python3
"""Asset figures through the real page: a small picture and an image reference to a 3 GB (sparse) file. Prints
the time to the image's outcome (big.png has a picture's signature, zeros.png not even that), the slowest bridge round trip while the big file is being served (how long
the window's main thread was held), and the memory of the program and of WebKit's processes before and after.

usage: bench/window/bench_assets.py [BUILD_DIR]   (a release build; default build/release)
"""

import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from harness import Harness, wait_until  # noqa: E402

BIG = 3 * 1024 ** 3
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a8b80000000049454e44ae426082")

# Loads the picture and, until it settles (or `limit` ms pass), times bridge round trips one after another.
LOAD = """
const [path, limit, done] = arguments;
const started = performance.now();
let outcome = null;
const img = new Image();
img.onload = () => { outcome = ['loaded', performance.now() - started]; };
img.onerror = () => { outcome = ['refused', performance.now() - started]; };
img.src = window.__TAVELO__.assetUrl(path);
(async () => {
  let slowest = 0, calls = 0;
  while (!outcome && performance.now() - started < limit) {
    const t = performance.now();
    await window.__TAVELO__.invoke('log_history');
    slowest = Math.max(slowest, performance.now() - t);
    calls++;
    await new Promise(r => setTimeout(r, 20));
  }
  img.src = '';
  done({outcome: outcome || ['unsettled', performance.now() - started], slowest, calls});
})();
"""


def memory(pid):
    """(resident, peak resident) in MB."""
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return int(fields["VmRSS"].split()[0]) / 1024, int(fields["VmHWM"].split()[0]) / 1024


def processes(profile):
    """The program's and WebKit's processes of this profile's run, by name."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environ = (entry / "environ").read_bytes()
            name = (entry / "comm").read_text().strip()
        except OSError:
            continue
        if f"HOME={profile.home}".encode() in environ.split(b"\0") and name in (
                "tavelo", "WebKitWebProces", "WebKitNetworkPr"):
            found[name] = int(entry.name)
    return found


def report(label, profile):
    parts = []
    for name, pid in sorted(processes(profile).items()):
        rss, peak = memory(pid)
        parts.append(f"{name} {rss:.0f} MB (peak {peak:.0f})")
    print(f"  memory {label}: " + ", ".join(parts))


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
    with Harness(build, ROOT / "build" / "window-artifacts") as harness:
        profile = harness.profile("bench-assets")
        attachments = profile.vault / "_attachements"
        attachments.mkdir(parents=True, exist_ok=True)
        (attachments / "small.png").write_bytes(PNG)
        # A picture's signature, then nothing: the web view takes it for a picture and reads on.
        with open(attachments / "big.png", "wb") as f:
            f.write(PNG[:8])
            f.truncate(BIG)
        with open(attachments / "zeros.png", "wb") as f:  # no picture at all
            f.truncate(BIG)
        with profile.start() as app:
            wait_until(lambda: "Tavelo started" in profile.log_text(), 10, "setup")
            time.sleep(1)
            print(f"asset requests (big.png: {BIG / 1024 ** 3:.0f} GB sparse)")
            report("at start", profile)
            for name in ("small.png", "big.png", "zeros.png"):
                got = app.execute_async(LOAD, str(attachments / name), 60000, timeout=90)
                how, ms = got["outcome"]
                print(f"  {name:10} {how:9} after {ms:8.1f} ms; slowest of {got['calls']} bridge calls meanwhile "
                      f"{got['slowest']:.1f} ms")
                report(f"after {name}", profile)


if __name__ == "__main__":
    main()
