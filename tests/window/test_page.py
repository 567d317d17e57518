"""The page's side of the shell: the bridge, the served files, the asset scope and where the view may go."""

import os
import time

from harness import Failure, wait_until
from test_startup import expect

PAGE_FILES = ("index.html", "app.css", "app.js", "logo.png")
FETCH = ("const done = arguments[1]; fetch(arguments[0]).then("
         "r => done([r.status, r.headers.get('Content-Type'), r.headers.get('Content-Security-Policy')]),"
         "e => done(['failed', String(e)]));")
IMAGE = ("const done = arguments[1]; const img = new Image();"
         "img.onload = () => done('loaded'); img.onerror = () => done('refused');"
         "img.src = window.__TAVELO__.assetUrl(arguments[0]);")


def test_bridge_files_and_csp(harness):
    with harness.profile("bridge").start() as app:
        expect(app.invoke("no_such_command", {"x": 1}) == ("err", "Command no_such_command not found"),
               "an unknown command must reject with the plain text")
        frozen = app.execute("const b = window.__TAVELO__; try { window.__TAVELO__ = 1; b.invoke = 2; } catch (e) {}"
                             "return Object.isFrozen(b) && window.__TAVELO__ === b && typeof b.invoke;")
        expect(frozen == "function", f"the bridge must be frozen, got {frozen}")
        csp = None
        for name in PAGE_FILES:
            status, _type, header = app.execute_async(FETCH, name)
            expect(status == 200 and header, f"{name}: {status} {header}")
            csp = csp or header
            expect(header == csp, f"{name} has another policy: {header}")
        expect("default-src 'self'" in csp and "asset:" in csp, csp)
        for path in ("nope.html", "%69ndex.html", "index.html/", "INDEX.HTML"):
            status, *_ = app.execute_async(FETCH, path)
            expect(status == 404, f"{path} answered {status}")
        # The policy is enforced: an inline script never runs.
        ran = app.execute("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                          "document.head.appendChild(s); return window.__inline === 1;")
        expect(ran is False, "inline script ran despite the policy")


def test_asset_scope_with_a_vault_outside_home(harness):
    profile = harness.profile("assets")
    outside = harness.scratch / f"outside-{os.getpid()}-{time.monotonic_ns()}"
    vault = outside / "vault"
    (vault / "_attachements").mkdir(parents=True)
    png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a8b80000000049454e44ae426082")
    (vault / "_attachements" / "pasted shot.png").write_bytes(png)
    (outside / "secret.png").write_bytes(png)
    (vault / "_attachements" / "link.png").symlink_to(outside / "secret.png")
    profile.write_profile(vault)
    with profile.start() as app:
        wait_until(lambda: "Tavelo started" in profile.log_text(), 10, "setup")
        for path, expected in ((vault / "_attachements" / "pasted shot.png", "loaded"),
                               (vault / "_attachements" / "link.png", "refused"),
                               (outside / "secret.png", "refused")):
            got = app.execute_async(IMAGE, str(path))
            expect(got == expected, f"{path}: {got}, expected {expected}")


def test_navigation_stays_on_the_page(harness):
    profile = harness.profile("navigation")
    with profile.start() as app:
        start = app.execute("return location.href")
        expect(start == "tavelo://localhost/index.html", start)
        app.execute("location.href = 'https://example.org/a?b=1'")
        wait_until(lambda: profile.calls("xdg-open"), 10, "xdg-open")
        app.execute("const a = document.createElement('a'); a.href = 'http://example.org/new'; a.target = '_blank';"
                    "a.id = 'outside-link'; a.textContent = 'link'; document.body.prepend(a);")
        app.click("#outside-link")
        wait_until(lambda: len(profile.calls("xdg-open")) == 2, 10, "xdg-open for a new-window link")
        for refused in ("file:///etc/hostname", "data:text/html,<p>x</p>", "about:blank", "ftp://example.org/"):
            app.execute("location.href = arguments[0]", refused)
        time.sleep(0.5)
        expect(app.execute("return location.href") == start, "the view left the page")
        expect(app.execute("return typeof window.__TAVELO__.invoke") == "function", "the page was replaced")
        expect(profile.calls("xdg-open") == ["https://example.org/a?b=1", "http://example.org/new"],
               f"outside opens: {profile.calls('xdg-open')}")
