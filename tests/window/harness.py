"""Drives the real Tavelo window under a private X server.

One Harness per run starts Xvfb; each test makes a Profile (a temporary home with its own XDG folders and
settings), starts the program through WebKitWebDriver (App), and talks to the page with execute_script or
the bridge. xdotool reaches what WebDriver cannot: the native menu, accelerators and the file chooser.
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


class Failure(AssertionError):
    pass


def wait_until(predicate, timeout=10.0, what="condition", interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def send_delete_window(display_name, window):
    """Xvfb runs no window manager, so the close a user asks of one is sent here as the manager would."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise Failure(f"cannot open display {display_name}")
    try:
        event = _ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Harness:
    def __init__(self, build_dir, artifacts):
        self.build_dir = Path(build_dir).resolve()
        self.program = self.build_dir / "bin" / "tavelo"
        self.artifacts = Path(artifacts)
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.scratch = Path(tempfile.mkdtemp(prefix="tavelo-window-"))
        self.xvfb = None
        self.display = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def profile(self, name):
        """A fresh temporary home; `name` only makes the folder easy to find."""
        return Profile(self, Path(tempfile.mkdtemp(prefix=name + "-", dir=self.scratch)))


class Profile:
    """A temporary home: HOME, XDG folders, the settings folder and (by default) the seeded vault."""

    def __init__(self, harness, home):
        self.harness = harness
        self.home = Path(home)
        self.config = self.home / ".config" / "tavelo"
        self.vault = self.home / "Documents" / "TaveloVault"
        self.runtime = self.home / "runtime"
        self.bin = self.home / "bin"  # first on PATH: stand-ins for outside programs (xdg-open)
        for folder in (self.home / ".config", self.home / ".local/share", self.home / ".cache", self.bin):
            folder.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, exist_ok=True)
        self.runtime.chmod(0o700)
        # The chooser opens in the working folder, so a test can click files instead of typing paths.
        settings = self.home / ".config" / "glib-2.0" / "settings" / "keyfile"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
        self.stand_in("xdg-open")

    def stand_in(self, program):
        """A program on PATH that records each call's arguments, one call a line, in calls-PROGRAM.txt."""
        script = self.bin / program
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.home}/calls-{program}.txt"\n')
        script.chmod(0o755)

    def calls(self, program):
        path = self.home / f"calls-{program}.txt"
        return path.read_text().splitlines() if path.exists() else []

    def write_profile(self, vault_path):
        self.config.mkdir(parents=True, exist_ok=True)
        (self.config / "profile.json").write_text(json.dumps({
            "vaultPath": str(vault_path), "theme": "fluent-blue", "editorFontSize": 14, "logLevel": "info",
            "themeMode": "system"}))
        self.vault = Path(vault_path)

    def log_text(self):
        path = self.config / "tavelo.log"
        return path.read_text() if path.exists() else ""

    def env(self, display=True):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY", "TAVELO_AUTOMATION")}
        env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "GSETTINGS_BACKEND": "keyfile",
            "PATH": f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}",
            # WebKit's own allocations are not ours to judge; the sanitizers still catch our faults.
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
        })
        if display:
            env["DISPLAY"] = self.harness.display
        return env

    def run(self, args=(), display=True, timeout=30):
        """Runs the program without the driver and waits for it to end."""
        return subprocess.run([str(self.harness.program), *args], env=self.env(display), cwd=self.home,
                              capture_output=True, text=True, timeout=timeout)

    def start(self, launch_stamp=None):
        """The window through WebKitWebDriver; `launch_stamp` gets the launch time (ns since the epoch)."""
        return App(self, launch_stamp)


class App:
    """The program started by WebKitWebDriver, with a session on its one view."""

    def __init__(self, profile, launch_stamp=None):
        self.profile = profile
        self.status_file = profile.home / "exit-status"
        if self.status_file.exists():
            self.status_file.unlink()
        # The driver starts the program itself; a wrapper keeps its exit status for the tests.
        wrapper = profile.home / "run-tavelo"
        stamp = f'date +%s%N > "{launch_stamp}"\n' if launch_stamp else ""
        wrapper.write_text(f'#!/bin/sh\n{stamp}"{profile.harness.program}" "$@"\necho $? > "{self.status_file}"\n')
        wrapper.chmod(0o755)
        env = profile.env()
        env["TAVELO_AUTOMATION"] = "1"
        self.port = free_port()
        self.driver_log = open(profile.home / "webdriver.log", "w")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env, cwd=profile.home,
                                       stdout=self.driver_log, stderr=subprocess.STDOUT, start_new_session=True)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        try:
            wait_until(self._driver_ready, 10, "WebKitWebDriver")
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": str(wrapper), "args": []}}}}
            self.session = self._call("POST", "/session", caps, timeout=60)["sessionId"]
            self.window = wait_until(self._find_window, 10, "the window")
            self.wait_for_page()
        except BaseException:
            self.close()
            raise

    def wait_for_page(self, timeout=20, what="the page"):
        """Until the document has loaded. A script sent while one document unloads is lost with it (the driver
        says "no such frame"): the question is asked again of the next one."""
        def loaded():
            try:
                return self.execute("return document.readyState") == "complete"
            except Failure as error:
                if "no such frame" in str(error):
                    return False
                raise
        wait_until(loaded, timeout, what)

    # ---- WebDriver ----
    def _driver_ready(self):
        try:
            self._call("GET", "/status", timeout=1)
            return True
        except (OSError, Failure):
            return False

    def _call(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise Failure(f"{method} {path}: {error.read().decode(errors='replace')}") from None

    def execute(self, script, *args):
        return self._call("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=30):
        """`script` ends by calling arguments[arguments.length - 1] with the result."""
        self._call("POST", f"/session/{self.session}/timeouts", {"script": int(timeout * 1000)})
        return self._call("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)},
                          timeout=timeout + 5)

    def click(self, css):
        """A real user click (a user gesture, unlike element.click() in a script) on the first match."""
        found = self._call("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css})
        element = next(iter(found.values()))
        self._call("POST", f"/session/{self.session}/element/{element}/click", {})

    def invoke(self, command, args=None):
        """A bridge call from the page: ("ok", value) or ("err", text)."""
        return tuple(self.execute_async(
            "const done = arguments[2];"
            "window.__TAVELO__.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1])"
            ".then(v => done(['ok', v]), e => done(['err', String(e)]));", command, args))

    def listen(self, event):
        """Starts collecting the event's payloads in the page; read them with events(event)."""
        self.execute("const name = arguments[0]; window.__seen = window.__seen || {}; window.__seen[name] = [];"
                     "window.__TAVELO__.listen(name, p => window.__seen[name].push(p));", event)

    def events(self, event):
        return self.execute("return (window.__seen || {})[arguments[0]] || [];", event)

    def screenshot(self, name):
        """The screen (the window with its menu bar, open menus and dialogs) as build/window-artifacts/NAME.png."""
        path = self.profile.harness.artifacts / f"{name}.png"
        # The root, not the window: open menus and dialogs are windows of their own.
        subprocess.run(["import", "-window", "root", str(path)], env=self.profile.env(), check=True,
                       capture_output=True, timeout=30)
        return path

    # ---- X ----
    def _find_window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tavelo$"],
                             env=self.profile.env(), capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.profile.env(), capture_output=True, text=True,
                              check=True).stdout

    def key(self, keys):
        self.xdotool("windowfocus", "--sync", self.window)
        self.xdotool("key", "--clearmodifiers", keys)

    def dialog(self, timeout=10):
        """The program's other visible window (a file chooser, say), focused for keys."""
        def find():
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "tavelo"],
                                 env=self.profile.env(), capture_output=True, text=True).stdout.split()
            others = [i for i in ids if i != self.window]
            if not others:
                return None
            # The menu that opened the dialog is a window of its own while it closes: one that is gone by the
            # time it is focused was not the dialog, so look again.
            focused = subprocess.run(["xdotool", "windowfocus", "--sync", others[-1]], env=self.profile.env(),
                                     capture_output=True, text=True, timeout=10)
            return others[-1] if focused.returncode == 0 else None
        return wait_until(find, timeout, "a dialog")

    def close_window(self):
        """What a window manager sends for the title bar's close button or Alt+F4: WM_DELETE_WINDOW."""
        send_delete_window(self.profile.harness.display, int(self.window))

    def type(self, text):
        self.xdotool("type", "--delay", "20", text)

    def alive(self):
        return not self.status_file.exists()

    def xprop(self, *names):
        return subprocess.run(["xprop", "-id", self.window, *names], env=self.profile.env(), capture_output=True,
                              text=True).stdout

    # ---- ending ----
    def exit_status(self, timeout=10):
        wait_until(self.status_file.exists, timeout, "the program to exit")
        return int(wait_until(lambda: self.status_file.read_text().strip(), 2, "the exit status"))

    def close(self):
        if self.driver.poll() is None:
            if self.session:
                try:
                    self._call("DELETE", f"/session/{self.session}", timeout=10)
                except (OSError, Failure):
                    pass
            os.killpg(self.driver.pid, signal.SIGTERM)
            try:
                self.driver.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver.pid, signal.SIGKILL)
        self.driver_log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
