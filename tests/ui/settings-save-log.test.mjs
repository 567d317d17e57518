import { test } from "node:test";
import assert from "node:assert/strict";
import { LOG_TEXT_MAX, carriedSelection, clippedLogText, settingsFormProblems } from "../../ui/app.js";

test("settings form: a font size the profile cannot hold is named, the rest passes", () => {
    const form = { vaultPath: "/v", theme: "fluent-blue", logLevel: "info", themeMode: "system" };
    const refused = ["-3", "-1", "4294967296", "99999999999999999999"];
    const accepted = ["", "0", "-0", "16", "12.5", "4294967295", "abc"];
    for (const size of refused) {
        const problems = settingsFormProblems({ ...form, editorFontSize: size });
        assert.deepEqual(Object.keys(problems ?? {}), ["editorFontSize"], size);
        assert.match(problems.editorFontSize, /whole number/, size);
    }
    for (const size of accepted) assert.equal(settingsFormProblems({ ...form, editorFontSize: size }), null, size);
});

test("a selection keeps its place in the body when the front matter is rewritten", () => {
    const before = "---\ntags: [a, b]\n---\n# Title\n\nfirst line\nsecond line\n";
    const after = "---\ntags:\n  - a\n  - b\nupdated: 2026-12-16\n---\n# Title\n\nfirst line\nsecond line\n";
    const at = (text, word) => [text.indexOf(word), text.indexOf(word) + word.length];
    const cases = [
        // name, before, after, selection in before, selection expected in after
        ["caret and selection in the body", before, after, at(before, "second"), at(after, "second")],
        ["selection across the end of the text", before, after, [before.indexOf("line\n"), before.length], [after.indexOf("line\n"), after.length]],
        ["caret in front of the rewritten part stays", before, after, [2, 2], [2, 2]],
        ["caret inside the rewritten part stays inside it", before, after, [12, 12], [12, 12]],
        ["front matter that shrinks", after, before, at(after, "first"), at(before, "first")],
        ["same text", before, before, [7, 30], [7, 30]],
        ["everything replaced", "abc", "xy", [3, 3], [2, 2]],
        ["emptied", "abc", "", [1, 2], [0, 0]],
    ];
    for (const [name, from, to, [start, end], expected] of cases) {
        assert.deepEqual(carriedSelection(from, to, start, end), expected, name);
    }
});

test("console and footer show a long record cut, with an ellipsis, and never half a character", () => {
    const long = "x".repeat(LOG_TEXT_MAX + 5);
    const cases = [
        ["short", "hello", "hello"],
        ["exactly at the limit", "y".repeat(LOG_TEXT_MAX), "y".repeat(LOG_TEXT_MAX)],
        ["over the limit", long, `${"x".repeat(LOG_TEXT_MAX)}…`],
        ["a pair across the cut", `${"z".repeat(LOG_TEXT_MAX - 1)}😀tail`, `${"z".repeat(LOG_TEXT_MAX - 1)}…`],
        ["missing", undefined, ""],
    ];
    for (const [name, text, expected] of cases) assert.equal(clippedLogText(text), expected, name);
    assert.equal(clippedLogText("m".repeat(10_000_000)).length, LOG_TEXT_MAX + 1);
});
