#!/usr/bin/env python3
"""Runs every test_*(harness) function of tests/window/test_*.py, each on its own, under one private X server.

usage: tests/window/run.py [BUILD_DIR] [-k SUBSTRING]   (BUILD_DIR: build/release by default; under the
sanitizers of build/debug the GL driver deadlocks at start)
Prints one line per test and "N passed, N failed"; exits non-zero when a test failed.
"""

import argparse
import importlib.util
import sys
import time
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import ROOT, Harness  # noqa: E402


def collect(pattern):
    tests = []
    for file in sorted(HERE.glob("test_*.py")):
        spec = importlib.util.spec_from_file_location(file.stem, file)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        for name in dir(module):
            if name.startswith("test_") and callable(getattr(module, name)):
                full = f"{file.stem}.{name}"
                if not pattern or pattern in full:
                    tests.append((full, getattr(module, name)))
    return tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", nargs="?", default=str(ROOT / "build" / "release"))
    parser.add_argument("-k", dest="pattern", default="")
    options = parser.parse_args()
    passed = failed = 0
    with Harness(options.build_dir, ROOT / "build" / "window-artifacts") as harness:
        for name, test in collect(options.pattern):
            started = time.monotonic()
            try:
                test(harness)
                passed += 1
                print(f"PASS {name} ({time.monotonic() - started:.1f}s)", flush=True)
            except Exception:  # a failing test must not stop the others
                failed += 1
                print(f"FAIL {name} ({time.monotonic() - started:.1f}s)", flush=True)
                traceback.print_exc()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
