#!/usr/bin/env python3
"""Code blocks rendered by `tavelo show --html` next to `batcat --color=always --paging=never` on the same code,
in one run: ordinary 5,000-line C++ and Python files (lines per second), single long lines of plausible C++ and
notes of one long line (deep brackets, a run of "(", minified JavaScript) that used to take seconds.

Each figure is the best of several runs of the whole process (start-up included, for both programs): wall time,
and CPU time (user + system), which a loaded machine disturbs less. Ratios are tavelo / bat.

usage: bench/highlight/versus_bat.py [BUILD_DIR] [--runs N]   (BUILD_DIR: build/release)
A benchmark, not a test: it prints figures and judges nothing. Without batcat (Debian package bat) it prints
tavelo's figures alone.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def ordinary(pattern, lines):
    """The first `lines` lines of the files matching `pattern`, taken in name order (system files every Debian
    machine with g++ and Python has)."""
    out = []
    for name in sorted(glob.glob(pattern)):
        with open(name, encoding="utf-8", errors="replace") as f:
            out.extend(f.read().splitlines())
        if len(out) >= lines:
            break
    return "\n".join(out[:lines]) + "\n" if len(out) >= lines else None


PLAUSIBLE = [
    'std::vector<std::pair<int, std::string>> items{{1, "one"}, {2, "two"}};',
    'auto total = std::accumulate(values.begin(), values.end(), 0LL, [](long long a, int b) { return a + b * 2; });',
    'template <typename T, typename U = std::map<std::string, T>> static U& lookup(const std::string& key, U& table);',
    'if (auto it = cache.find(name); it != cache.end() && it->second.valid()) { log("hit: %s", name.c_str()); }',
    'std::unique_ptr<Widget> w = std::make_unique<Widget>(parent, "label \\"quoted\\"", 0x1F, 3.5f);',
    "for (const auto& [k, v] : std::as_const(index)) out << k << \": \" << format(\"{:>8}\", v.size()) << '\\n';",
]


def plausible_cpp(size):
    """One line of C++ statements (templates, strings, calls, lambdas) of `size` bytes."""
    text = ""
    i = 0
    while len(text) < size:
        text += PLAUSIBLE[i % len(PLAUSIBLE)] + " "
        i += 1
    return text[:size].rstrip() + "\n"


def minified_js(size):
    """`size` bytes of minified JavaScript on one line, from the npm packages the tests use."""
    parts = []
    for name in ("vscode-textmate/release/main.js", "vscode-oniguruma/release/main.js"):
        path = ROOT / "node_modules" / name
        if path.exists():
            parts.append(path.read_text(encoding="utf-8").replace("\n", " ").strip())
    if not parts:
        return None
    text = ""
    while len(text) < size:
        text += ";".join(parts) + ";"
    return text[:size] + "\n"


def cases():
    """(name, fence language, code, file suffix for bat, figure): figure "lines" prints lines per second."""
    out = []
    cpp = ordinary("/usr/include/c++/*/bits/*.h", 5000)
    if cpp:
        out.append(("C++, 5,000 lines of system headers", "cpp", cpp, ".cpp", "lines"))
    py = ordinary("/usr/lib/python3*/[a-m]*.py", 5000)
    if py:
        out.append(("Python, 5,000 lines of the standard library", "python", py, ".py", "lines"))
    for kb in (5, 10):
        out.append((f"plausible C++, one line of {kb} KB", "cpp", plausible_cpp(kb * 1024), ".cpp", "time"))
    for kb in (20, 50):
        out.append((f"plausible C++, one line of {kb} KB", "cpp", plausible_cpp(kb * 1024), ".cpp", "time"))
    for kb in (5, 20, 50, 100):
        n = kb * 1024 // 2
        out.append((f"deep brackets x = ((…1)), {kb} KB", "cpp", "x = " + "(" * n + "1" + ")" * n + ";\n", ".cpp",
                    "time"))
    out.append(('64,000 "(" in a c block', "c", "(" * 64000 + "\n", ".c", "time"))
    js = minified_js(220 * 1024)
    if js:
        out.append(("220 KB of minified JavaScript in a c block", "c", js, ".c", "time"))
    return out


def best_of(command, runs, env=None):
    """The least wall time and the least CPU time (user + system) of `runs` runs of the command."""
    walls, cpus = [], []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        walls.append(time.perf_counter() - start)
        cpus.append(usage.ru_utime + usage.ru_stime)
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
        if proc.returncode != 0:
            raise RuntimeError(f"{command[0]} failed ({proc.returncode}): {err.strip()}")
    return min(walls), min(cpus)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "release"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    tavelo = Path(args.build) / "bin" / "tavelo"
    if not tavelo.exists():
        sys.exit(f"no {tavelo}: build the release flavour first (scripts/build release)")
    bat = shutil.which("batcat") or shutil.which("bat")

    with tempfile.TemporaryDirectory(prefix="tavelo-bench-highlight-") as tmp:
        tmp = Path(tmp)
        vault = tmp / "vault"
        vault.mkdir()
        config = tmp / "config"
        env = dict(os.environ, HOME=str(tmp), XDG_CONFIG_HOME=str(config))
        subprocess.run([str(tavelo), "settings", "set", "vaultPath", str(vault)], env=env, check=True,
                       stdout=subprocess.DEVNULL)

        print(f"tavelo: {tavelo}")
        print(f"bat:    {bat or 'not installed (apt-get install bat): tavelo alone'}")
        print(f"best of {args.runs} runs each; wall and CPU seconds; ratio tavelo / bat\n")
        header = f"{'case':<46} {'tavelo wall':>11} {'cpu':>6} {'bat wall':>9} {'cpu':>6} {'ratio wall':>10} {'cpu':>5}"
        print(header)
        print("-" * len(header))
        for i, (name, lang, code, suffix, figure) in enumerate(cases()):
            (vault / f"case{i}.md").write_text(f"# case {i}\n\n```{lang}\n{code}```\n", encoding="utf-8")
            source = tmp / f"case{i}{suffix}"
            source.write_text(code, encoding="utf-8")
            t_wall, t_cpu = best_of([str(tavelo), "show", f"case{i}", "--html"], args.runs, env)
            row = f"{name:<46} {t_wall:>11.3f} {t_cpu:>6.3f}"
            if bat:
                b_wall, b_cpu = best_of([bat, "--color=always", "--paging=never", str(source)], args.runs)
                row += f" {b_wall:>9.3f} {b_cpu:>6.3f} {t_wall / b_wall:>10.2f} {t_cpu / max(b_cpu, 1e-3):>5.2f}"
            if figure == "lines":
                lines = code.count("\n")
                row += f"   lines/s: tavelo {lines / t_wall:,.0f}"
                if bat:
                    row += f", bat {lines / b_wall:,.0f}"
            print(row, flush=True)


if __name__ == "__main__":
    main()
