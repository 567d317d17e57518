#!/usr/bin/env python3
"""Runs the built tavelo with its standard output on a pseudo-terminal, then on a pipe: on the terminal the
control characters that notes and plugin manifests carry are shown visibly, on the pipe byte for byte.

usage: terminal_output_test.py <tavelo executable>
"""
import json
import os
import pty
import subprocess
import sys
import tempfile
import tty

TITLE = "\x1b]0;pwned\x07\x1b[2J\x1b[31mred"
TAG = "\x1b[8mhidden"
BODY = "the body \x1b[2J clears \u009b31m and \x7f deletes\tkeeping tabs"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run(exe, home, args, terminal):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    if not terminal:
        done = subprocess.run([exe, *args], cwd=home, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)
        return done.returncode, done.stdout
    master, slave = pty.openpty()
    tty.setraw(slave)  # no line-end translation: the bytes as the program wrote them
    proc = subprocess.Popen([exe, *args], cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=subprocess.PIPE)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO once the program has closed its end
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    proc.wait(timeout=60)
    return proc.returncode, out


def main():
    exe = os.path.abspath(sys.argv[1])
    failures = []

    def check(what, condition):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as home:
        vault = os.path.join(home, "Documents", "TaveloVault")
        # Plain ASCII in the file: YAML's escapes make the controls.
        write(os.path.join(vault, "Work\x1b[7m", "evil.md"),
              '---\ntitle: "\\e]0;pwned\\a\\e[2J\\e[31mred"\ntags:\n- "\\e[8mhidden"\n---\n\n' + BODY + "\n")
        write(os.path.join(vault, "_plugins", "Bad", "plugin.json"),
              json.dumps({"name": "Bad\u0085name", "description": "wipes \x1b[2J the screen", "version": "1\x07",
                          "entrypoint": "run.sh", "args": []}))
        write(os.path.join(vault, "_plugins", "Bad", "run.sh"), "#!/bin/sh\n")

        code, listed = run(exe, home, ["list"], terminal=True)
        text = listed.decode("utf-8")
        check("list exit code", code == 0)
        check("list shows the title visibly", "\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mred" in text)
        check("list shows the tag and category visibly", "\\x1b[8mhidden" in text and "Work\\x1b[7m" in text)
        check("list writes no control but the line feeds", all(c == "\n" or c >= " " for c in text.replace("\x7f", "")))
        check("list writes no DEL", "\x7f" not in text)
        lines = text.split("\n")
        check("list pads what the terminal shows", lines[1].index("evil") == lines[0].index("NAME"))

        code, found = run(exe, home, ["search", "body"], terminal=True)
        text = found.decode("utf-8")
        check("search exit code", code == 0)
        check("search shows path, title and snippet controls visibly",
              "Work\\x1b[7m/evil.md" in text and "pwned\\x07" in text and
              "\\x1b[2J clears \\x9b31m and \\x7f deletes\tkeeping tabs" in text)
        without_marks = text.replace("\x1b[1;34m", "").replace("\x1b[0m", "")
        check("search writes no control but its own colour, tabs and line feeds",
              all(c in "\n\t" or (c >= " " and c != "\x7f" and not "\x80" <= c <= "\x9f") for c in without_marks))

        code, plugins = run(exe, home, ["plugins"], terminal=True)
        text = plugins.decode("utf-8")
        check("plugins shows name, version and description visibly",
              "Bad\\x85name" in text and "1\\x07" in text and "wipes \\x1b[2J the screen" in text)
        check("plugins writes no control but line feeds",
              all(c == "\n" or (c >= " " and not "\x7f" <= c <= "\x9f") for c in text))

        # show writes the raw text, --json stays JSON, and a pipe gets every byte as the note holds it.
        code, shown = run(exe, home, ["show", "evil"], terminal=True)
        check("show writes the raw text", BODY.encode() in shown)
        code, as_json = run(exe, home, ["list", "--json"], terminal=True)
        notes = json.loads(as_json.decode("utf-8"))
        check("list --json stays JSON", notes[0]["title"] == TITLE and notes[0]["tags"] == [TAG])
        code, piped = run(exe, home, ["list"], terminal=False)
        check("list to a pipe is byte for byte", TITLE.encode() in piped and TAG.encode() in piped)
        code, piped = run(exe, home, ["search", "body"], terminal=False)
        check("search to a pipe is byte for byte", "\x1b[2J clears \u009b31m and \x7f deletes".encode() in piped)
        code, piped = run(exe, home, ["plugins"], terminal=False)
        check("plugins to a pipe is byte for byte", "Bad\u0085name".encode() in piped)

    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print("passed: terminal output")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
