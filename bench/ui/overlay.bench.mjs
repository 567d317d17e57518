// Editor overlay cost: a first highlighting of a whole note, and a keystroke as the page redraws it (the pieces
// around the edit redone, the line cache warm), on notes of short lines and on a note of one 900,000-character
// line, the length at which typing once held the page for minutes.
// Run: node bench/ui/overlay.bench.mjs
import { highlightMarkdown, overlayOf, overlaySegments, overlayUpdate, wordCount } from "../../ui/app.js";

const sample = [
    "---\ntitle: Bench\ntags:\n- a\n- b\n---\n",
    "# Heading with #tag\n\nSome **bold** and *italic* and `code` with a [link](http://example.com) here.\n",
    "- item one\n- item two with __strong__\n1. first\n\n> quoted text with _emphasis_\n\n",
    "```js\nconst x = 1 < 2 && 3 > 2;\n```\n\nPlain paragraph text that goes on for a while, #tagged words, more.\n\n",
].join("");

function note(bytes) {
    let text = sample;
    while (text.length < bytes) text += sample.slice(sample.indexOf("# Heading"));
    return text.slice(0, bytes);
}

function measure(name, fn, rounds) {
    fn();
    const times = [];
    for (let i = 0; i < rounds; i++) {
        const start = performance.now();
        fn();
        times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    console.log(`${name}: median ${median.toFixed(2)} ms, worst ${times.at(-1).toFixed(2)} ms over ${rounds} runs`);
}

const longLine = (chars) => `# One line\n\n${"word [x] *a* \`c\` [l](u) **b** #t ".repeat(chars / 36).slice(0, chars)}\n`;
const notes = [["100 KB", note(100_000), 50], ["1 MB", note(1_000_000), 10], ["one 900,000-character line", longLine(900_000), 10]];
for (const [label, text, rounds] of notes) {
    measure(`overlay first draw ${label}`, () => overlaySegments(highlightMarkdown(text)), Math.min(rounds, 10));
    const cache = new Map();
    let overlay = overlayOf(text, cache);
    const middle = Math.floor(text.length / 2);
    // The editor hands out its text as one flat string: the next texts are made (and flattened) beforehand.
    const texts = [];
    for (let k = 0; k <= rounds; k++) {
        const typed = `${(texts.at(-1) ?? text).slice(0, middle)}x${(texts.at(-1) ?? text).slice(middle)}`;
        typed.indexOf("\u0001");
        texts.push(typed);
    }
    let next = 0;
    measure(`overlay keystroke ${label}`, () => {
        overlay = overlayUpdate(overlay, texts[next++], cache).next;
    }, rounds);
    measure(`word count ${label}`, () => wordCount(text), rounds);
}
