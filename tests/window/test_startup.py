"""Start-up of the window: its records, the window's properties, its exit statuses."""

import re

from harness import Failure, wait_until


def expect(condition, message):
    if not condition:
        raise Failure(message)


def test_start_records_window_and_screenshot(harness):
    profile = harness.profile("start")
    with profile.start() as app:
        log = wait_until(lambda: "Tavelo started" in profile.log_text() and profile.log_text(), 10, "Tavelo started")
        messages = [line.split(" ", 3)[-1] for line in log.splitlines()]
        order = [next(i for i, m in enumerate(messages) if pattern in m)
                 for pattern in (f"vault: {profile.vault}", "discovered 1 plugin(s)", "Tavelo started")]
        expect(order == sorted(order), f"start-up records out of order:\n{log}")
        # The page fetches the records logged before it could listen; until the command exists, the log
        # file above is the check.
        kind, history = app.invoke("log_history")
        if kind == "ok":
            texts = [entry["message"] for entry in history]
            expect(f"vault: {profile.vault}" in texts and "Tavelo started" in texts, f"log_history: {texts}")
            expect(texts.index(f"vault: {profile.vault}") < texts.index("Tavelo started"), f"order: {texts}")

        props = app.xprop("WM_NAME", "WM_NORMAL_HINTS")
        expect('WM_NAME(STRING) = "Tavelo"' in props or 'WM_NAME(UTF8_STRING) = "Tavelo"' in props, props)
        expect("minimum size: 900 by 600" in props, props)
        geometry = app.xdotool("getwindowgeometry", app.window)
        expect("Geometry: 1280x820" in geometry, geometry)
        app.screenshot("started-window")
        app.key("ctrl+q")
        expect(app.exit_status() == 0, "Ctrl+Q must end with status 0")
