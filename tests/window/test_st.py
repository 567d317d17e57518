"""The sidebar's width against the window's, and a long note tree drawn as it comes into view."""

from harness import wait_until
from test_startup import expect

# Everything the header holds, which must stay inside the main column.
HEADER_PARTS = ["btn-toggle-sidebar", "title-area", "btn-save", "search-box", "btn-theme", "btn-edit", "btn-rename",
                "btn-delete"]

BOXES = """
const box = (id) => document.getElementById(id).getBoundingClientRect();
const main = box('main');
return {inner: innerWidth, sidebar: box('sidebar').width, mainLeft: main.left, mainRight: main.right,
        mainWidth: main.width,
        parts: arguments[0].map((id) => [id, box(id).left, box(id).right])};
"""


def js(app, expression, *args):
    return app.execute("const $ = (id) => document.getElementById(id); return " + expression, *args)


def resize(app, width, height):
    app.xdotool("windowsize", app.window, str(width), str(height))
    wait_until(lambda: js(app, "innerWidth") == width, 5, f"the window at {width} px")
    wait_until(lambda: js(app, "document.getAnimations().length === 0"), 5, "the transitions to end")


def check_boxes(app, wanted_sidebar, what):
    boxes = app.execute(BOXES, HEADER_PARTS)
    expect(abs(boxes["sidebar"] - wanted_sidebar) < 1, f"{what}: sidebar {boxes['sidebar']} px, not {wanted_sidebar}")
    expect(boxes["mainRight"] <= boxes["inner"] + 0.5, f"{what}: the main column ends outside the window: {boxes}")
    expect(boxes["mainWidth"] >= boxes["inner"] * 0.6 - 5 - 0.5, f"{what}: the main column has no room: {boxes}")
    outside = [part for part in boxes["parts"] if part[1] < boxes["mainLeft"] - 0.5 or part[2] > boxes["mainRight"] + 0.5]
    expect(outside == [], f"{what}: header parts outside the main column: {outside} of {boxes}")
    rights = [right for _, _, right in boxes["parts"]]
    lefts = [left for _, left, _ in boxes["parts"]]
    overlaps = [boxes["parts"][i][0] for i in range(1, len(rights)) if lefts[i] < rights[i - 1] - 0.5]
    expect(overlaps == [], f"{what}: header parts over the one before them: {overlaps} of {boxes}")


def test_a_stored_sidebar_width_is_held_to_the_window(harness):
    profile = harness.profile("st-sidebar")
    with profile.start() as app:
        wait_until(lambda: js(app, "document.querySelector('.note-item.active') !== null"), 15, "the first note")
        for stored in ("2000px", "640px"):
            js(app, "localStorage.setItem('sidebarW', arguments[0])", stored)
            resize(app, 900, 600)
            app.execute("location.reload()")
            app.wait_for_page(20, "the reloaded page")
            wait_until(lambda: js(app, "document.querySelector('.note-item.active') !== null"), 15, "the first note")
            check_boxes(app, 360, f"{stored} at the start in 900 x 600")
            if stored == "2000px":
                app.screenshot("st-sidebar-2000px-900x600")
            resize(app, 1280, 820)
            check_boxes(app, min(float(stored[:-2]), 512), f"{stored} after widening to 1280 px")
            resize(app, 900, 600)
            check_boxes(app, 360, f"{stored} after narrowing to 900 px")
            expect(js(app, "localStorage.getItem('sidebarW')") == stored, "the chosen width is kept for a wider window")
        app.screenshot("st-sidebar-640px-resized-900x600")


CATEGORIES = ["Alpha", "Beta", "Gamma"]
NOTE_COUNT = 600


def test_a_long_tree_draws_its_rows_as_they_come_into_view(harness):
    profile = harness.profile("st-tree")
    for i in range(NOTE_COUNT):
        folder = profile.vault / CATEGORIES[i % 3]
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"Note {i:04d}.md").write_text(f"# Note {i}\n")
    expected = [f"{category}/Note {i:04d}.md" for category in CATEGORIES for i in range(NOTE_COUNT) if i % 3 ==
                CATEGORIES.index(category)]
    with profile.start() as app:
        wait_until(lambda: js(app, "document.querySelector('.note-item.active') !== null"), 30, "the first note")
        drawn_at_start = js(app, "document.querySelectorAll('.note-item').length")
        expect(drawn_at_start < NOTE_COUNT, f"every row drawn at start: {drawn_at_start}")
        height_at_start = js(app, "$('note-tree').scrollHeight")
        app.screenshot("st-tree-start")

        # A category stored as folded draws no rows; unfolded, it shows them.
        js(app, "localStorage.setItem('closedCats', '[\"Beta\"]')")
        app.execute("location.reload()")
        app.wait_for_page(20, "the reloaded page")
        wait_until(lambda: js(app, "document.querySelector('.note-item.active') !== null"), 30, "the first note")
        beta = '.category[data-category="Beta"]'
        expect(js(app, "document.querySelectorAll(arguments[0] + ' .note-item').length", beta) == 0, "folded Beta's rows")
        js(app, "document.querySelector(arguments[0]).scrollIntoView()", beta)
        wait_until(lambda: js(app, "document.querySelector(arguments[0] + ' .category-header')"
                                   ".getBoundingClientRect().height > 0", beta), 5, "Beta's header in view")
        app.click(beta + " .category-header")
        wait_until(lambda: js(app, "document.querySelectorAll(arguments[0] + ' .note-item').length", beta) > 0, 5,
                   "Beta's rows after unfolding it")
        app.screenshot("st-tree-beta-unfolded")

        # Scrolling down the whole tree reaches every note, in the listing's order, each once.
        app.execute_async("const done = arguments[0]; const tree = document.getElementById('note-tree');"
                          "const step = () => { const end = tree.scrollTop + tree.clientHeight >= tree.scrollHeight - 1;"
                          "  tree.scrollTop += tree.clientHeight;"
                          "  if (end) done(); else requestAnimationFrame(() => requestAnimationFrame(step)); };"
                          "tree.scrollTop = 0; step();", timeout=60)
        wait_until(lambda: js(app, "document.querySelectorAll('#note-tree .note-item').length") >= len(expected), 10,
                   "every row drawn")
        rows = js(app, "[...document.querySelectorAll('#note-tree .note-item')].map(n => n.title)")
        expect(rows == expected, f"rows after scrolling: {len(rows)} of {len(expected)}, "
                                 f"first differences {[(a, b) for a, b in zip(rows, expected) if a != b][:3]}")
        expect(js(app, "document.querySelectorAll('.rows-pending').length") == 0, "spacers left behind")
        height_drawn = js(app, "$('note-tree').scrollHeight")
        expect(abs(height_drawn - height_at_start) <= 4,
               f"the tree's length changed as its rows were drawn: {height_at_start} to {height_drawn} px")

        # The last row opens its note as any row does.
        last = expected[-1]
        app.click(f'.note-item[title="{last}"]')
        wait_until(lambda: js(app, "(document.querySelector('.note-item.active') || {}).title") == last, 10,
                   "the last note open")
        app.screenshot("st-tree-end")
