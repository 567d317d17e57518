import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import {
    attachmentFile,
    categoryLabel,
    clampPaneShare,
    clampSidebarWidth,
    clampZoom,
    consoleOverflow,
    diskConflictKind,
    footerItems,
    groupNotes,
    highlightMarkdown,
    overlaySegments,
    pastedImageExtension,
    profileFromForm,
    searchSummary,
    storedZoom,
    textSha256,
    vaultRoot,
    wordCount,
} from "../../ui/app.js";

const note = (path, category) => ({ path, name: path, category, title: path, tags: [], updated: "" });

test("categories: Uncategorized last, others in locale order, note order kept inside a group", () => {
    const notes = [
        note("r1.md", "Uncategorized"),
        note("b/x.md", "beta"),
        note("p/z.md", "Projects"),
        note("q/y.md", "projects"),
        note("b/a.md", "beta"),
        note("r2.md", "Uncategorized"),
        note("a/k.md", "Alpha"),
    ];
    const groups = groupNotes(notes);
    const expectedOrder = ["Alpha", "beta", "projects", "Projects"];
    assert.deepEqual(groups.map((g) => g.name), [...expectedOrder, "Uncategorized"]);
    assert.deepEqual(groups.find((g) => g.name === "beta").notes.map((n) => n.path), ["b/x.md", "b/a.md"]);
    assert.deepEqual(groups.at(-1).notes.map((n) => n.path), ["r1.md", "r2.md"]);
    assert.deepEqual(groupNotes([]), []);
});

test("new note and rename label the existing categories without repeats", () => {
    assert.equal(categoryLabel([]), "Category (existing: none)");
    assert.equal(categoryLabel([note("a.md", "Uncategorized")]), "Category (existing: none)");
    const notes = [note("w/a.md", "Work"), note("b.md", "Uncategorized"), note("h/c.md", "Home"), note("w/d.md", "Work")];
    assert.equal(categoryLabel(notes), "Category (existing: Work, Home)");
});

test("stored zoom falls back to 100 when missing, unreadable or out of range", () => {
    const cases = [
        [null, 100],
        ["", 100],
        ["text", 100],
        ["300", 100],
        ["49", 100],
        ["50", 50],
        ["250", 250],
        ["120", 120],
    ];
    for (const [stored, expected] of cases) assert.equal(storedZoom(stored), expected, `stored ${stored}`);
    for (const [value, expected] of [[40, 50], [260, 250], [90, 90]]) assert.equal(clampZoom(value), expected);
});

test("splitter clamps", () => {
    const sidebar = [
        // pointer x, window width, width
        [100, 1280, 180],
        [300, 1280, 300],
        [900, 1280, 512],
        [300, 400, 160], // narrow window: the 40 % cap wins over the 180 px floor
    ];
    for (const [x, width, expected] of sidebar) assert.equal(clampSidebarWidth(x, width), expected, `x ${x} in ${width}`);
    for (const [share, expected] of [[5, 20], [95, 80], [33.3, 33.3]]) assert.equal(clampPaneShare(share), expected);
});

test("console keeps the newest 500 lines", () => {
    assert.equal(consoleOverflow(500), 0);
    assert.equal(consoleOverflow(501), 1);
});

test("footer shows badges, note figures when present, then the status", () => {
    const base = { notes: [1, 2, 3], plugins: [1], current: null, noteStats: null };
    assert.deepEqual(footerItems(base, "app: Tavelo started").map((i) => i.text), [
        "3 notes",
        "1 plugins",
        "app: Tavelo started",
    ]);
    const open = { ...base, current: {}, noteStats: { words: 12, created: "2026-01-02", updated: null } };
    assert.deepEqual(footerItems(open, "").map((i) => i.text), ["3 notes", "1 plugins", "12 words", "created 2026-01-02", ""]);
});

test("word count skips only a closed front matter block", () => {
    const cases = [
        ["empty", "", 0],
        ["plain words", "one two\tthree\nfour", 4],
        ["closed front matter", "---\ntitle: A B C\n---\nbody words here", 3],
        ["CRLF front matter", "---\r\ntitle: A\r\n---\r\nbody", 1],
        ["unclosed front matter counts everything", "---\ntitle: A B\nbody", 5],
        ["closing line without a line end after it", "---\ntitle: x\n---", 4],
        ["dashes later are not front matter", "intro\n---\na\n---\nb", 5],
    ];
    for (const [name, text, expected] of cases) assert.equal(wordCount(text), expected, name);
});

const s = (cls, inner) => `<span class="${cls}">${inner}</span>`;

test("overlay highlighter: block and inline rules", () => {
    const cases = [
        ["empty text", "", ""],
        ["escaping comes first", "a < b && c > d", "a &lt; b &amp;&amp; c &gt; d"],
        ["code block with its line ends", "```\nx\n```", s("hl-md-codeblock", "```\nx\n```")],
        ["front matter", "---\na: 1\n---\nb", `${s("hl-frontmatter", "---\na: 1\n---")}\nb`],
        ["front matter with CRLF", "---\r\na\r\n---\r\n", `${s("hl-frontmatter", "---\r\na\r\n---")}\r\n`],
        [
            "only the first pair of --- lines, wherever it is",
            "text\n---\nx\n---\ny\n---\nz\n---",
            `text\n${s("hl-frontmatter", "---\nx\n---")}\ny\n---\nz\n---`,
        ],
        ["header line", "# Title\nbody", `${s("hl-md-header", "# Title")}\nbody`],
        ["lone marker takes the next line", "#\nnext", s("hl-md-header", "#\nnext")],
        ["seven hashes are no header", "####### x", "####### x"],
        ["quote", "> said", s("hl-md-quote", "&gt; said")],
        ["list markers", "- a\n  * b\n12. c", `${s("hl-md-list", "- ")}a\n${s("hl-md-list", "  * ")}b\n${s("hl-md-list", "12. ")}c`],
        ["inline code keeps its backquotes outside", "a `x` b", `a \`${s("hl-md-code", "x")}\` b`],
        ["bold", "**b** and __c__", `**${s("hl-md-bold", "b")}** and __${s("hl-md-bold", "c")}__`],
        ["italic", "*i* and _j_", `*${s("hl-md-italic", "i")}* and _${s("hl-md-italic", "j")}_`],
        ["bold then italic on one line", "**b** *i*", `**${s("hl-md-bold", "b")}** *${s("hl-md-italic", "i")}*`],
        ["bold does not cross a line end", "**a\nb**", "**a\nb**"],
        ["link and image", "[t](u) ![i](p.png)", `${s("hl-md-link", "[t](u)")} ${s("hl-md-link", "![i](p.png)")}`],
        ["tag after a blank and at the start", "#dev and #to-do_2", `${s("hl-md-tag", "#dev")} and ${s("hl-md-tag", "#to-do_2")}`],
        ["no tag glued to a word", "a#b", "a#b"],
        [
            "header with a tag in it",
            "# T #x",
            s("hl-md-header", `# T ${s("hl-md-tag", "#x")}`),
        ],
        ["code span inside a code block", "```\n`x`\n```", s("hl-md-codeblock", `\`\`\`\n\`${s("hl-md-code", "x")}\`\n\`\`\``)],
        [
            "a # in a written HTML attribute stays text, the page's own markup is never changed",
            '<a href="#x">',
            '&lt;a href="#x"&gt;',
        ],
    ];
    const cache = new Map();
    for (const [name, text, expected] of cases) {
        assert.equal(highlightMarkdown(text), expected, name);
        assert.equal(highlightMarkdown(text, cache), expected, `${name}, with the line cache`);
    }
});

test("overlay keeps exactly the editor's characters", () => {
    const text = "---\ntitle: *x*\n---\n# H **b** _i_ `c` [l](u) #t\n> q\n- a & <b>\n```\n#x\n```\n";
    const html = highlightMarkdown(text);
    const plain = html.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
    assert.equal(plain, text);
});

test("search summary", () => {
    assert.equal(searchSummary(1, "rust"), "1 result for \u201crust\u201d");
    assert.equal(searchSummary(0, "x"), "0 results for \u201cx\u201d");
    assert.equal(searchSummary(7, "a b"), "7 results for \u201ca b\u201d");
});

test("settings form: font size 0 or not a number becomes 14", () => {
    const form = { vaultPath: "/v", theme: "fluent-blue", logLevel: "info", themeMode: "dark" };
    for (const [text, expected] of [["0", 14], ["big", 14], ["", 14], ["16", 16]]) {
        assert.equal(profileFromForm({ ...form, editorFontSize: text }).editorFontSize, expected, text);
    }
    assert.deepEqual(Object.keys(profileFromForm({ ...form, editorFontSize: "1" })), [
        "vaultPath",
        "theme",
        "editorFontSize",
        "logLevel",
        "themeMode",
    ]);
});

test("pasted image extension", () => {
    for (const [type, ext] of [["image/png", "png"], ["image/jpeg", "jpg"], ["image/", "png"], ["image/gif", "gif"]]) {
        assert.equal(pastedImageExtension(type), ext);
    }
});

test("attachment files: percent-encoded paths under the absolute vault root", () => {
    assert.equal(attachmentFile("/home/u/Vault/", "_attachements/my%20shot.png"), "/home/u/Vault/_attachements/my shot.png");
    assert.equal(attachmentFile("/v", "_attachements/100%.png"), "/v/_attachements/100%.png");
    const plugins = [{ dir: "/home/u/Notes/_plugins/WordCount" }];
    const cases = [
        ["/abs/Vault", [], "/abs/Vault"],
        ["~/Notes", plugins, "/home/u/Notes"],
        ["Notes", plugins, "/home/u/Notes"],
        ["~/Other", plugins, "~/Other"], // a plugin list of another vault is not taken
        ["~/Notes", [{ dir: "Notes/_plugins/WordCount" }], "~/Notes"],
    ];
    for (const [path, list, expected] of cases) assert.equal(vaultRoot(path, list), expected, path);
});

test("overlay pieces are balanced, keep every character and survive edits elsewhere", () => {
    const text = "---\na: 1\n\nb: 2\n---\n# T\n\n```\ncode\n\nmore\n```\n\nlast *line*";
    const pieces = overlaySegments(highlightMarkdown(text));
    const strip = (html) => html.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
    assert.equal(pieces.map(strip).join(""), text);
    for (const piece of pieces) {
        assert.equal((piece.match(/<span/g) ?? []).length, (piece.match(/<\/span>/g) ?? []).length, piece);
    }
    assert.ok(pieces.length > 3);
    const edited = overlaySegments(highlightMarkdown(text.replace("last", "first")));
    assert.deepEqual(edited.slice(0, -1), pieces.slice(0, -1));
    assert.deepEqual(overlaySegments(""), []);
});

test("the page digests a note's text as the program digests the file: SHA-256 of its UTF-8 bytes", async () => {
    for (const text of ["", "a\r\nb\n", "\ufeff---\ntitle: é\n---\n😀 e\u0301", "x".repeat(70000)]) {
        assert.equal(await textSha256(text), createHash("sha256").update(Buffer.from(text, "utf8")).digest("hex"));
    }
});

test("a refused save tells a change on disk and a gone note apart, for the open note's path only", () => {
    const cases = [
        ["note changed on disk: Work/a.md", "changed"],
        ["note already exists: Work/a.md", "changed"],
        ["note not found: Work/a.md", "gone"],
        ["note not found: Work/a.md.md", null],
        ["cannot read Work/a.md: Permission denied", null],
        ["invalid note path: Work/a.md", null],
    ];
    for (const [message, kind] of cases) assert.equal(diskConflictKind(message, "Work/a.md"), kind, message);
});
