#!/usr/bin/env python3
"""The page stays answering through a plugin's output flood and through large image pastes.

While a plugin prints 200,000 lines, and while a 5 MB and a 6000 x 6000 PNG are pasted (from the clipboard with
Ctrl+V, and as a file the page reads itself), the page runs a timer every 10 ms and a bridge call after each
answer; the figures are the longest gap between two timer ticks (how long the page could not run a script) and
the longest bridge call. Goal: both under 250 ms at every moment; every line reaches the page in order and the
console ends with the last lines it keeps.

usage: bench/window/bench_flood_paste.py [BUILD_DIR] [--lines N]   (a release build; default build/release)
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from harness import Harness, wait_until  # noqa: E402

GOAL_MS = 250

# Started before the action and read after it: the longest stall of the page's timer and of a bridge call.
PROBE = """
window.__probe = {gap: 0, call: 0, calls: 0, over: 0, stop: false};
const probe = window.__probe;
let last = performance.now();
probe.timer = setInterval(() => {
  const now = performance.now();
  probe.gap = Math.max(probe.gap, now - last);
  if (now - last >= 250) probe.over++;
  last = now;
}, 10);
(async () => {
  while (!probe.stop) {
    const start = performance.now();
    await window.__TAVELO__.invoke("settings_get", {});
    probe.call = Math.max(probe.call, performance.now() - start);
    probe.calls++;
    await new Promise((r) => setTimeout(r, 20));
  }
})();
"""

STOP = """
const probe = window.__probe;
probe.stop = true;
clearInterval(probe.timer);
return {gap: probe.gap, call: probe.call, calls: probe.calls, over: probe.over};
"""

FLOOD = """
const [name, count, done] = arguments;
let seen = 0, ordered = true;
window.__TAVELO__.listen("plugin-output", (p) => {
  if (p.plugin !== name) return;
  seen++;
  if (p.line !== "line " + seen) ordered = false;
});
const start = performance.now();
window.__TAVELO__.invoke("plugin_run", {name, note: null}).then(
  (result) => done({ms: performance.now() - start, seen, ordered, code: result.code}),
  (e) => done({error: String(e)}));
"""

# The file is made before the probe starts: only the paste is timed.
MAKE_FILE = """
const [size] = arguments;
const bytes = new Uint8Array(size);
for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 255;
window.__pasted = new File([bytes], "big.png", {type: "image/png"});
"""

FILE_PASTE = """
const [done] = arguments;
const editor = document.getElementById("editor");
editor.focus();
const before = editor.value;
const data = new DataTransfer();
data.items.add(window.__pasted);
const start = performance.now();
editor.dispatchEvent(new ClipboardEvent("paste", {clipboardData: data, bubbles: true, cancelable: true}));
const wait = () => editor.value !== before ? done({ms: performance.now() - start, value: editor.value.slice(0, 60)})
                                          : setTimeout(wait, 5);
wait();
"""


def png(width, height, pixel_row):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + pixel_row(y) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def probe_around(app, action):
    app.execute(PROBE)
    time.sleep(0.3)
    result = action()
    time.sleep(0.3)
    return result, app.execute(STOP)


def verdict(stall):
    return "ok" if stall["gap"] < GOAL_MS and stall["call"] < GOAL_MS else "MISSED"


def report(what, took_ms, stall, anchor):
    print(f"{what:<34} {took_ms:8.0f} ms   longest timer gap {stall['gap']:6.0f} ms ({stall['over']} of 250 ms or more)"
          f"   longest bridge call {stall['call']:6.0f} ms ({stall['calls']} calls)   goal < {GOAL_MS} ms: "
          f"{verdict(stall)}   {anchor}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", nargs="?", default=str(ROOT / "build" / "release"))
    parser.add_argument("--lines", type=int, default=200_000)
    options = parser.parse_args()
    # The figures are only as quiet as the machine: a loaded one stalls any process now and then.
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores", flush=True)
    with Harness(options.build_dir, ROOT / "build" / "bench-artifacts") as harness:
        profile = harness.profile("bench-flood")
        folder = profile.vault / "_plugins" / "flood"
        folder.mkdir(parents=True)
        (folder / "plugin.json").write_text(json.dumps(
            {"name": "flood", "description": "", "version": "1", "entrypoint": "run", "args": []}))
        (folder / "run").write_text(f"#!/bin/sh\nseq -f 'line %.0f' 1 {options.lines}\n")
        (folder / "run").chmod(0o755)
        noise = profile.home / "noise.png"
        noise.write_bytes(png(1280, 1024, lambda y: os.urandom(1280 * 4)))
        big = profile.home / "big.png"
        big.write_bytes(png(6000, 6000, lambda y: bytes((x * 7 + y) & 255 for x in range(256)) * (6000 * 4 // 256)
                            + b"\0" * (6000 * 4 % 256)))
        with profile.start() as app:
            wait_until(lambda: "Tavelo started" in profile.log_text(), 15, "setup")
            wait_until(lambda: app.execute("return !!document.querySelector('.note-item.active')"), 15, "a note")

            run, stall = probe_around(app, lambda: app.execute_async(FLOOD, "flood", options.lines, timeout=600))
            if "error" in run:
                raise SystemExit(f"flood: {run['error']}")
            wanted = f"line {options.lines}"
            shown = wait_until(lambda: app.execute(
                "const lines = [...document.querySelectorAll('#console-lines .log-line')];"
                "return [lines.length, lines.filter(l => l.querySelector('.log-src').textContent === 'flood')"
                ".map(l => l.querySelector('.log-msg').textContent).at(-1)];"), 10, "the console")
            report(f"plugin printing {options.lines:,} lines", run["ms"], stall,
                   f"(before: the page held for 31.8 s; lines in order {run['seen'] == options.lines and run['ordered']}, "
                   f"console {shown[0]} lines ending with {shown[1]!r}: {'ok' if shown[1] == wanted else 'WRONG'})")

            attachments = profile.vault / "_attachements"
            for label, image, anchor in (("5 MB PNG, Ctrl+V", noise, "(before: 1.13 s held)"),
                                         ("6000 x 6000 PNG, Ctrl+V", big, "(before: 2.8 s held)")):
                owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", str(image)],
                                         env=profile.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(0.5)
                app.execute("const e = document.getElementById('editor'); e.focus(); e.setSelectionRange(0, 0);")
                before = set(attachments.iterdir()) if attachments.exists() else set()

                def paste():
                    start = time.monotonic()
                    app.key("ctrl+v")
                    wait_until(lambda: app.execute("return document.getElementById('editor').value")
                               .startswith("![](_attachements/"), 60, "the image reference")
                    return (time.monotonic() - start) * 1000
                took, stall = probe_around(app, paste)
                owner.terminate()
                owner.wait(5)
                stored = set(attachments.iterdir()) - before
                same = len(stored) == 1 and next(iter(stored)).read_bytes() == image.read_bytes()
                report(label, took, stall, f"{anchor} {image.stat().st_size:,} bytes stored unchanged: {same}")
                app.execute("const e = document.getElementById('editor'); e.value = e.value.slice(e.value.indexOf(')') + 1);")

            app.execute(MAKE_FILE, 5 * 1024 * 1024)
            result, stall = probe_around(app, lambda: app.execute_async(FILE_PASTE, timeout=120))
            report("5 MB file pasted through the page", result["ms"], stall, "(before: 0.41 s carrying it as numbers)")


if __name__ == "__main__":
    main()
