#!/usr/bin/env python3
"""Many `tavelo` processes on one vault at the same moment, as a person runs the window, a terminal and a
model's MCP server side by side. No lock spans the processes, so each race below counts what a lost step
would show: a text that is gone from the vault, a process that reported success for
a change that did not land, or a loser that got another answer than "already exists".

    race_test.py TAVELO [TRIALS_PER_RACE]

Every race runs a fixed number of trials (3 unless given) in a fresh vault each, its processes started
together; the run stops with a failure when it overruns its time limit (150 s, or 10 s per trial and race
when the number is given). Exit status 0 when nothing was lost. A debug build's process spends most of
its short life starting the sanitizers, which is what keeps the numbers small; a release build takes
hundreds of trials in that time, to show how often an unsound step loses.
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

TIME_LIMIT = 150.0  # seconds for the whole run: only a hang or a machine far overloaded comes near it
TRIALS = 3
RENAMERS = 3  # renames racing for one name in each trial beside two rivals (or two more renames)
SAVERS = 4  # command-line writers replacing one note in each trial
MCP_WRITERS = 2  # MCP servers replacing it again and again meanwhile
SAVE_SIZE = 1 << 20  # bytes in each saved text

RENAME_LOST = "a note named c already exists in that category"
CREATE_LOST = "note already exists: c.md"


class Run:
    def __init__(self, tavelo: Path, base: Path):
        self.tavelo = tavelo
        self.base = base
        self.started = time.monotonic()
        self.faults: list[str] = []
        self.trials = 0
        self.saves = 0  # saves reported as done

    def check_time(self) -> None:
        if time.monotonic() - self.started > TIME_LIMIT:
            raise TimeoutError(f"the races took longer than {TIME_LIMIT:.0f} s")

    def fault(self, race: str, trial: int, what: str) -> None:
        self.faults.append(f"{race}, trial {trial}: {what}")

    def vault(self, name: str, notes: dict[str, str]) -> tuple[dict[str, str], Path]:
        """A home folder whose profile names a vault holding `notes`; the environment to run tavelo in."""
        home = Path(tempfile.mkdtemp(prefix=name + "-", dir=self.base))
        vault = home / "vault"
        (vault / "_plugins" / "keep").mkdir(parents=True)  # a vault already in use: nothing is seeded
        (vault / "_attachements").mkdir()
        for rel, text in notes.items():
            (vault / rel).parent.mkdir(parents=True, exist_ok=True)
            (vault / rel).write_bytes(text.encode())
        config = home / ".config"
        (config / "tavelo").mkdir(parents=True)
        (config / "tavelo" / "profile.json").write_text(
            '{"vaultPath": "%s", "theme": "fluent-blue", "editorFontSize": 14, "logLevel": "info",'
            ' "themeMode": "system"}\n' % vault)
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(config),
                   XDG_DATA_HOME=str(home / ".local" / "share"))
        return env, vault

    def together(self, env: dict[str, str], calls: list[tuple[list[str], bytes | None]]) -> list[tuple[int, str, str]]:
        """Starts every call at once; (exit status, standard output, standard error) of each, in order."""
        procs = []
        for args, stdin in calls:
            procs.append(subprocess.Popen([str(self.tavelo), *args], env=env, cwd=env["HOME"],
                                          stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        results: list[tuple[int, str, str] | None] = [None] * len(procs)

        def finish(i: int) -> None:
            out, err = procs[i].communicate(calls[i][1], timeout=TIME_LIMIT)
            results[i] = (procs[i].returncode, out.decode(errors="replace"), err.decode(errors="replace"))

        threads = [threading.Thread(target=finish, args=(i,)) for i in range(len(procs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return [r for r in results if r is not None]


def notes_on_disk(vault: Path) -> dict[str, str]:
    """Every file of the vault outside its "_" folders, by vault-relative path."""
    found = {}
    for path in vault.rglob("*"):
        rel = path.relative_to(vault).as_posix()
        if path.is_file() and not rel.startswith("_"):
            found[rel] = path.read_text(errors="replace")
    return found


def race_for_c(run: Run, race: str, rivals: list[tuple[str, list[str]]]) -> None:
    """Renames of a1..aN to c, each against rivals for the name c; `rivals` are (kind, args) pairs with kind
    "new" or "import". Exactly one rename or new note takes c.md, every loser says so and keeps its note,
    and every import lands whole under a name of its own."""
    for trial in range(TRIALS):
        run.check_time()
        run.trials += 1
        texts = {f"a{i}.md": f"text of a{i}, trial {trial}\n" for i in range(RENAMERS + 2)}
        env, vault = run.vault(race.split()[0], texts)
        outside = Path(env["HOME"]) / "other"
        outside.mkdir()
        (outside / "c.md").write_text(f"imported text, trial {trial}\n")
        renamers = RENAMERS if rivals else RENAMERS + 2
        calls = [(["rename", f"a{i}", "c"], None) for i in range(renamers)]
        calls += [([arg.replace("{OTHER}", str(outside)) for arg in args], None) for _, args in rivals]
        results = run.together(env, calls)
        disk = notes_on_disk(vault)

        winners = []
        for i, (status, out, err) in enumerate(results[:renamers]):
            src = f"a{i}.md"
            if status == 0 and out == "renamed to c.md\n":
                winners.append(texts[src])
                if src in disk:
                    run.fault(race, trial, f"{src} was reported renamed but is still there")
            elif status == 1 and err == f"error: {RENAME_LOST}\n":
                if disk.get(src) != texts[src]:
                    run.fault(race, trial, f"{src} lost the rename but its text is gone")
            else:
                run.fault(race, trial, f"rename {src}: exit {status}, out {out!r}, err {err!r}")
        for i in range(renamers, RENAMERS + 2):
            if disk.get(f"a{i}.md") != texts[f"a{i}.md"]:
                run.fault(race, trial, f"a{i}.md, which no process touched, changed")
        imported = []
        for (kind, _), (status, out, err) in zip(rivals, results[renamers:]):
            if kind == "new":
                if status == 0 and out == "created c.md\n":
                    winners.append("new")
                elif not (status == 1 and err == f"error: {CREATE_LOST}\n"):
                    run.fault(race, trial, f"new c: exit {status}, out {out!r}, err {err!r}")
            elif status == 0 and out.startswith("imported ") and out.endswith("\n"):
                imported.append(out[len("imported "):-1])
            else:
                run.fault(race, trial, f"import: exit {status}, out {out!r}, err {err!r}")

        for path in imported:
            if path == "c.md":
                winners.append("import")
            if disk.get(path) != (outside / "c.md").read_text():
                run.fault(race, trial, f"the import reported as {path} is not there whole")
        if len(set(imported)) != len(imported):
            run.fault(race, trial, f"two imports reported one path: {imported}")
        if len(winners) != 1:
            run.fault(race, trial, f"{len(winners)} processes reported taking c.md")
        elif "c.md" not in disk:
            run.fault(race, trial, "c.md is missing")
        elif winners[0] == "new":
            if not disk["c.md"].startswith("---\ntitle: c\n"):
                run.fault(race, trial, f"c.md does not hold the new note: {disk['c.md'][:40]!r}")
        elif winners[0] != "import" and disk["c.md"] != winners[0]:
            run.fault(race, trial, f"c.md holds {disk['c.md']!r}, not the winner's {winners[0]!r}")
        left = sorted(p for p in disk if p.endswith(".tmp"))
        if left:
            run.fault(race, trial, f"temporary files left behind: {left}")


class McpWriter:
    """A `tavelo mcp --read-write` server kept running, as a model's client keeps it."""

    def __init__(self, run: Run, env: dict[str, str]):
        self.proc = subprocess.Popen([str(run.tavelo), "mcp", "--read-write"], env=env, cwd=env["HOME"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.call("initialize", {})

    def call(self, method: str, params: dict) -> dict:
        self.next_id += 1
        request = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        assert self.proc.stdin and self.proc.stdout
        self.proc.stdin.write(json.dumps(request).encode() + b"\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the MCP server ended")
        return json.loads(line)

    def write_note(self, text: str) -> str | None:
        """The server's answer when it reports the text saved, else None with the answer in `self.last`."""
        reply = self.call("tools/call", {"name": "write_note", "arguments": {"path": "n", "content": text}})
        result = reply.get("result", {})
        self.last = json.dumps(reply)[:200]
        answer = result.get("content", [{}])[0].get("text")
        return answer if not result.get("isError") and answer == "Successfully saved note to n.md" else None

    def close(self) -> None:
        assert self.proc.stdin
        self.proc.stdin.close()
        self.proc.wait(timeout=TIME_LIMIT)


def race_of_saves(run: Run) -> None:
    """Command-line writers, started together, and MCP servers writing all the while replace one note with
    large texts of their own while a reader reads it: every save lands whole and says so, or fails and
    leaves the note as it was; the reader never meets a text that was not saved, and the note ends with
    one of the saved texts."""
    race = "saves"
    initial = "initial text\n"
    env, vault = run.vault("saves", {"n.md": initial})
    note = vault / "n.md"
    seen: set[tuple[str, int]] = set()
    seen_lock = threading.Lock()
    stop = threading.Event()

    def text_of(label: str, fill: str) -> str:
        head = label + "\n"
        return head + fill * (SAVE_SIZE - len(head) - 1) + "\n"

    # What a reader meets: the head that names the text, and the length that shows it whole (a save
    # that writes into the note itself would show a shorter one for a while).
    def reader() -> None:
        while not stop.is_set():
            try:
                with open(note, "rb") as f:
                    head = f.read(64).decode(errors="replace")
                    size = os.fstat(f.fileno()).st_size
            except FileNotFoundError:
                head, size = "<missing>", 0
            with seen_lock:
                seen.add((head, size))
            time.sleep(0.001)

    servers = [McpWriter(run, env) for _ in range(MCP_WRITERS)]
    watcher = threading.Thread(target=reader)
    watcher.start()
    try:
        for round_ in range(TRIALS):
            run.check_time()
            run.trials += 1
            texts = [text_of(f"round {round_} writer {i}", chr(ord("a") + i)) for i in range(SAVERS)]
            saved: list[str] = []
            edits_done = threading.Event()

            def keep_writing(j: int, server: McpWriter) -> None:
                count = 0
                while not edits_done.is_set():
                    text = text_of(f"round {round_} mcp {j} save {count}", chr(ord("p") + j))
                    count += 1
                    if server.write_note(text):
                        saved.append(text)
                    else:
                        run.fault(race, round_, f"an MCP save failed: {server.last}")

            writers = [threading.Thread(target=keep_writing, args=(j, server)) for j, server in enumerate(servers)]
            for w in writers:
                w.start()
            try:
                results = run.together(env, [(["edit", "n", "--stdin"], t.encode()) for t in texts])
            finally:
                edits_done.set()
                for w in writers:
                    w.join()
            for text, (status, out, err) in zip(texts, results):
                if status == 0 and out == "saved n.md\n":
                    saved.append(text)
                elif status != 1 or not err.startswith("error: "):
                    run.fault(race, round_, f"save: exit {status}, out {out!r}, err {err!r}")
                else:
                    run.fault(race, round_, f"a save failed: {err.strip()}")
            run.saves += len(saved)
            final = note.read_text()
            if final not in saved:
                run.fault(race, round_, f"the note ends with a text no save reported: {final[:30]!r}")
            with seen_lock:
                unsaved = seen - {(t[:64], len(t)) for t in saved + [initial]}
                seen.clear()
            for head, size in unsaved:
                run.fault(race, round_, f"a reader met a text that no save reported: {head[:30]!r}, {size} bytes")
            initial = final
            left = sorted(p.name for p in vault.iterdir() if p.name.endswith(".tmp"))
            if left:
                run.fault(race, round_, f"temporary files left behind: {left}")
    finally:
        stop.set()
        watcher.join()
        for server in servers:
            server.close()


def main() -> int:
    global TRIALS, TIME_LIMIT
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and not sys.argv[2].isdigit()):
        print(__doc__, file=sys.stderr)
        return 2
    tavelo = Path(sys.argv[1]).resolve()
    if len(sys.argv) == 3:
        TRIALS = int(sys.argv[2])
        TIME_LIMIT = 40.0 * TRIALS
    with tempfile.TemporaryDirectory(prefix="tavelo-race-") as base:
        run = Run(tavelo, Path(base))
        races = [
            ("rename a c vs rename b c", lambda: race_for_c(run, "rename a c vs rename b c", [])),
            ("rename a c vs new c", lambda: race_for_c(run, "rename a c vs new c", [("new", ["new", "c"])] * 2)),
            ("rename a c vs import other/c.md", lambda: race_for_c(
                run, "rename a c vs import other/c.md", [("import", ["import", "{OTHER}/c.md"])] * 2)),
            ("saves", lambda: race_of_saves(run)),
        ]
        try:
            for name, race in races:
                began = time.monotonic()
                race()
                print(f"{name}: {time.monotonic() - began:.1f} s")
        except TimeoutError as e:
            run.faults.append(str(e))
        elapsed = time.monotonic() - run.started
    for fault in run.faults:
        print("FAULT", fault)
    print(f"{run.trials} trials ({run.saves} saves reported done) in {elapsed:.1f} s, {len(run.faults)} faults")
    return 1 if run.faults else 0


if __name__ == "__main__":
    sys.exit(main())
