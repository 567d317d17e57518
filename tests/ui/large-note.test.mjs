import { test } from "node:test";
import assert from "node:assert/strict";
import {
    LARGE_NOTE_BYTES,
    isLargeNote,
    lineFeedsOnly,
    noteLineEnds,
    utf8Length,
    withLineEnds,
    wordCount,
} from "../../ui/app.js";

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

test("a note's line end is the one most of its lines use, a line feed on a tie", () => {
    const cases = [
        ["no line end", "one line", "\n", false],
        ["all LF", "a\nb\n", "\n", false],
        ["all CRLF", "a\r\nb\r\n", "\r\n", false],
        ["all lone CR", "a\rb\r", "\r", false],
        ["CRLF outnumbers LF", "a\r\nb\r\nc\n", "\r\n", true],
        ["LF outnumbers CRLF", "a\nb\nc\r\n", "\n", true],
        ["a tie goes to LF", "a\r\nb\n", "\n", true],
        ["CR outnumbers both", "a\rb\rc\r\nd\n", "\r", true],
        ["CR before LF is one CRLF, LF before CR two ends", "a\n\rb\n\r", "\n", true],
    ];
    for (const [name, text, end, mixed] of cases) assert.deepEqual(noteLineEnds(text), { end, mixed }, name);
});

test("the saved text is the editor's text with the note's own line ends", () => {
    const crlf = "---\r\ntitle: A\r\n---\r\n\r\n# A\r\n\r\nline é😀\r\n";
    const lf = "---\ntitle: A\n---\n\n# A\n\nline\n";
    for (const [name, note] of [["CRLF", crlf], ["LF", lf], ["lone CR", "a\rb\r"], ["none", "x"]]) {
        const held = lineFeedsOnly(note);
        assert.ok(!held.includes("\r"), `${name}: the editor holds line feeds only`);
        assert.equal(withLineEnds(held, noteLineEnds(note).end), note, name);
    }
    const mixed = "a\r\nb\r\nc\nd\re\r\n";
    assert.equal(withLineEnds(lineFeedsOnly(mixed), noteLineEnds(mixed).end), "a\r\nb\r\nc\r\nd\r\ne\r\n");
});
