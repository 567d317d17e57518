import { test } from "node:test";
import assert from "node:assert/strict";
import { LARGE_NOTE_BYTES, NOTE_PART_CHARS, isLargeNote, partCut, utf8Length, wordCount } from "../../ui/app.js";

test("word count agrees with the \\s+ runs of the text, Unicode blanks included", () => {
    const blanks = ["\u00a0", "\u1680", "\u2000", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff"];
    const texts = ["", "   ", "one", " two  words ", "a\tb\nc\rd\ve\ff", `x${blanks.join("y")}z`, "\u200bzero\u200bwidth"];
    for (const text of texts) {
        const expected = (text.match(/\S+/g) ?? []).length;
        assert.equal(wordCount(text), expected, JSON.stringify(text));
    }
});

test("UTF-8 length matches an encoder, lone surrogates as the replacement character", () => {
    const encoder = new TextEncoder();
    for (const text of ["", "abc", "é", "€", "😀", "a😀b", "\ud83d", "\ude00x", "\ud83d\ud83d\ude00", "ÿ\u07ff\u0800"]) {
        assert.equal(utf8Length(text), encoder.encode(text).length, JSON.stringify(text));
    }
});

test("a note is large only above the size in UTF-8 bytes", () => {
    const cases = [
        ["exactly the size in ASCII", "a".repeat(LARGE_NOTE_BYTES), false],
        ["one byte over", "a".repeat(LARGE_NOTE_BYTES + 1), true],
        ["fewer characters, more bytes", "é".repeat(LARGE_NOTE_BYTES / 2 + 1), true],
        ["two-byte characters up to the size", "é".repeat(LARGE_NOTE_BYTES / 2), false],
    ];
    for (const [name, text, large] of cases) assert.equal(isLargeNote(text), large, name);
});

test("parts are cut behind a line end near the place, else at the place but never inside a pair", () => {
    const line = `${"x".repeat(99)}\n`;
    const lines = line.repeat(10);
    const cases = [
        ["behind the nearest line end before", lines, 250, 200],
        ["a line end right at the place", lines, 200, 200],
        ["the start", lines, -5, 0],
        ["the end", lines, 10_000, lines.length],
    ];
    const long = "y".repeat(NOTE_PART_CHARS);
    cases.push(["no line end within a quarter part", `a\n${long}`, NOTE_PART_CHARS, NOTE_PART_CHARS]);
    const paired = `${"y".repeat(NOTE_PART_CHARS)}😀`;
    cases.push(["not between the halves of a pair", paired, NOTE_PART_CHARS + 1, NOTE_PART_CHARS]);
    for (const [name, text, at, expected] of cases) assert.equal(partCut(text, at), expected, name);
});

test("the parts of a large note put together give its text", () => {
    const text = `---\ntitle: Big\n---\n${"line with words é😀\n".repeat(40_000)}`;
    const parts = [];
    for (let from = 0; from < text.length; ) {
        const to = partCut(text, from + NOTE_PART_CHARS);
        assert.ok(to > from, "every part moves on");
        parts.push(text.slice(from, to));
        from = to;
    }
    assert.equal(parts.join(""), text);
    assert.ok(parts.slice(0, -1).every((part) => part.endsWith("\n")), "parts end behind a line end");
});
