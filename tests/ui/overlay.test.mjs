import { test } from "node:test";
import assert from "node:assert/strict";
import {
    INLINE_LINE_LIMIT,
    afterBlankSpace,
    highlightMarkdown,
    linkRule,
    overlayOf,
    overlaySegments,
    overlayUpdate,
    previewPause,
} from "../../ui/app.js";

// A small generator with a fixed seed, so a failing case can be replayed.
function random(seed) {
    let state = seed;
    return () => {
        state = (state * 1103515245 + 12345) & 0x7fffffff;
        return state / 0x7fffffff;
    };
}

const pieces = (next, alphabet, count) => {
    let text = "";
    for (let i = 0; i < count; i++) text += alphabet[Math.floor(next() * alphabet.length)];
    return text;
};

// The overlay as the page drew it before edits were carried over: the whole text highlighted and cut anew.
const drawnAnew = (text) => overlaySegments(highlightMarkdown(text) + (text.endsWith("\n") ? " " : ""));

// The marks that open and close the block rules' stretches, line ends of every kind and blank space.
const MARKDOWN = ["`", "```", "-", "---", "---\n", "#", "# ", ">", "> ", " ", "  ", "\n", "\n\n", "\r", "\r\n", "*",
    "**", "_", "[", "](", ")", "!", "a", "bc", "<", "&", "\t", "1.", "+ ", "\u2028", "\u00a0"];

test("an edit redoes only the pieces around it and gives the overlay drawn anew", () => {
    const next = random(7);
    for (let round = 0; round < 400; round++) {
        let text = pieces(next, MARKDOWN, Math.floor(next() * 300));
        let overlay = overlayOf(text);
        const shown = [...overlay.segments];
        for (let step = 0; step < 30; step++) {
            const at = Math.floor(next() * (text.length + 1));
            const cut = next() < 0.5 ? Math.floor(next() * 4) : 0;
            const typed = next() < 0.7 ? pieces(next, MARKDOWN, 1 + Math.floor(next() * 2)) : "";
            const edited = text.slice(0, at) + typed + text.slice(at + cut);
            const change = overlayUpdate(overlay, edited);
            shown.splice(change.at, change.removed, ...change.added);
            const expected = drawnAnew(edited);
            const replay = `${JSON.stringify(text)} -> ${JSON.stringify(edited)}`;
            assert.deepEqual(change.next.segments, expected, replay);
            assert.deepEqual(shown, expected, `pieces put on screen, ${replay}`);
            const fresh = overlayOf(edited);
            assert.deepEqual([change.next.starts, change.next.clean, change.next.fence, change.next.frontmatter],
                [fresh.starts, fresh.clean, fresh.fence, fresh.frontmatter], `carried state, ${replay}`);
            overlay = change.next;
            text = edited;
        }
    }
});

test("edits that reach far: a fence or front matter opened or closed, a list marker after blank lines", () => {
    const body = "intro\n\npara one\n\npara two\n\n- item\n\nlast line\n";
    const cases = [
        ["a fence opened colours everything after it", body, body.replace("para one", "```para one")],
        ["and closed again", body.replace("para one", "```para one"), body.replace("para one", "```para one```")],
        ["front matter closed far below", `---\n${body}`, `---\n${body}---\n`],
        ["front matter opened above", `${body}---\n`, `---\n${body}---\n`],
        ["a list marker typed under blank lines", body, body.replace("para two", "- para two")],
        ["a quote typed under blank lines", body, body.replace("last line", "> last line")],
        ["a lone header marker takes the next line", body, body.replace("para two", "#\npara two")],
        ["everything deleted", body, ""],
        ["typed into an empty note", "", body],
    ];
    for (const [name, before, after] of cases) {
        const change = overlayUpdate(overlayOf(before), after);
        assert.deepEqual(change.next.segments, drawnAnew(after), name);
    }
    const far = `${"word\n\n".repeat(50)}one **two**\n\n${"word\n\n".repeat(50)}`;
    const change = overlayUpdate(overlayOf(far), far.replace("one", "one more"));
    assert.deepEqual([change.removed, change.added.length], [1, 1], "a word typed in a paragraph redraws that piece");
});

test("link rule takes the shortest link of each run and never crosses a tag", () => {
    // The pattern the rule keeps to, applied between tags.
    const pattern = /(<[^>]*>)|(!?\[[^\n<]+?\]\([^\n<]+?\))/g;
    const byPattern = (line) => line.replace(pattern, (whole, tag, link) =>
        tag !== undefined ? tag : `<span class="hl-md-link">${link}</span>`);
    const cases = ["[t](u)", "![i](p.png)", "x![a](b)", "[a]()", "[a]())", "[]](x)", "[[a](b)", "[a](b) [c](d)",
        "[a<span>](b)</span>", "<span>[a](b)</span>[c](d)", "[a] (b)", "!![a](b)", "[a](b", "[a]]((b))"];
    for (const line of cases) assert.equal(linkRule(line), byPattern(line), line);
    const next = random(11);
    for (let round = 0; round < 3000; round++) {
        const line = pieces(next, ["[", "]", "(", ")", "](", "!", "a", "<b>", "</b>", " "], Math.floor(next() * 24));
        assert.equal(linkRule(line), byPattern(line), JSON.stringify(line));
    }
});

test("quote and list rules read a run of blank lines once and mark what the line patterns mark", () => {
    const rules = [
        [/^\s*&gt;\s.*$/gm, /&gt;\s.*/y],
        [/^\s*(?:[-*+]|\d+\.)\s/gm, /(?:[-*+]|\d+\.)\s/y],
    ];
    const next = random(5);
    const alphabet = ["\n", "\n\n", "\r", "\u2028", " ", "\t", "\u00a0", "&gt;", "&gt; ", "-", "- ", "*", "+", "12.", "3. ",
        "a", "<b>", "</b>", "x y"];
    for (let round = 0; round < 3000; round++) {
        const html = pieces(next, alphabet, Math.floor(next() * 30));
        for (const [line, mark] of rules) {
            assert.equal(afterBlankSpace(html, mark, "c"), html.replace(line, (m) => `<span class="c">${m}</span>`),
                `${line} on ${JSON.stringify(html)}`);
        }
    }
});

test("a very long line keeps its block colours and goes without inline ones", () => {
    const long = `# ${"a **b** ".repeat(Math.ceil(INLINE_LINE_LIMIT / 8))}`;
    const html = highlightMarkdown(`${long}\n*i*`);
    assert.ok(html.startsWith(`<span class="hl-md-header"># a **b** `), "the header colour stays");
    assert.ok(!html.includes("hl-md-bold"), "no inline colours on the long line");
    assert.ok(html.endsWith(`*<span class="hl-md-italic">i</span>*`), "the next line has its own");
    const fits = "a **b** ".repeat(Math.floor(INLINE_LINE_LIMIT / 8));
    assert.ok(highlightMarkdown(fits).includes("hl-md-bold"), "a line at the limit is coloured");
});

test("the preview waits for a pause longer than the note's size, the typist's rhythm and the last rendering ask", () => {
    const cases = [
        // length, gaps between the last keys (ms), last rendering (ms), pause (ms)
        [0, [], 0, 100],
        [20_000, [], 0, 120],
        [150_000, [], 0, 250],
        [1_000_000, [], 0, 1000],
        [5_000_000, [], 0, 1000],
        [20_000, [100, 90, 160, 100, 5000], 0, 320], // about ten keys a second; the long gap was a pause
        [20_000, [5000, 4000], 0, 120],
        [20_000, [100, 100], 400, 800],
        [1_000_000, [400, 400, 400], 3000, 2000],
    ];
    for (const [length, gaps, renderMs, pause] of cases) {
        assert.equal(previewPause(length, gaps, renderMs), pause, `${length} characters, gaps ${gaps}, ${renderMs} ms`);
    }
});
