// Editor overlay cost: a first highlighting of a whole note, and a keystroke (one line changed, the page's line cache
// warm), as the page does on every input; the piece cutting the page lays out from is included.
// Run: node bench/ui/overlay.bench.mjs
import { highlightMarkdown, overlaySegments, wordCount } from "../../ui/app.js";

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

for (const [label, bytes, rounds] of [["100 KB", 100_000, 50], ["1 MB", 1_000_000, 10]]) {
    const text = note(bytes);
    measure(`overlay first draw ${label}`, () => overlaySegments(highlightMarkdown(text)), rounds);
    const cache = new Map();
    highlightMarkdown(text, cache);
    let typed = 0;
    measure(`overlay keystroke ${label}`, () => {
        const at = 5000 + typed++;
        overlaySegments(highlightMarkdown(`${text.slice(0, at)}x${text.slice(at)}`, cache));
    }, rounds);
    measure(`word count ${label}`, () => wordCount(text), rounds);
}
