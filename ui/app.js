// The page's script: client state, note view, dialogs and the program's events.
// The pure helpers at the top are exported so that node's test runner can check them without a browser;
// everything that touches the page runs only when the shell's bridge exists.

import { createLargeEditor } from "./large-editor.js";

// ---------------------------------------------------------------------------------------------------------------
// Pure helpers

export const UNCATEGORIZED = "Uncategorized";
export const CONSOLE_MAX_LINES = 500;
export const ZOOM_MIN = 50;
export const ZOOM_MAX = 250;
export const ZOOM_DEFAULT = 100;
export const SIDEBAR_MIN_PX = 180;

// A process started with the C locale gets ICU's POSIX variant ("en-US-u-va-posix"), which puts every capital
// letter before every small one; that is nobody's reading order, so the language without the variant is used.
function readersCollator() {
    const locale = new Intl.Collator().resolvedOptions().locale;
    const plain = locale.replace(/-u-va-posix$/i, "");
    return new Intl.Collator(plain === "" ? undefined : plain);
}

const localeCollator = readersCollator();

// Groups notes by category, keeping the list's order inside a group; "Uncategorized" goes last.
export function groupNotes(notes, compare = localeCollator.compare) {
    const groups = new Map();
    for (const note of notes) {
        const name = note.category || UNCATEGORIZED;
        if (!groups.has(name)) groups.set(name, []);
        groups.get(name).push(note);
    }
    const names = [...groups.keys()].filter((name) => name !== UNCATEGORIZED).sort(compare);
    if (groups.has(UNCATEGORIZED)) names.push(UNCATEGORIZED);
    return names.map((name) => ({ name, notes: groups.get(name) }));
}

// Category names other than "Uncategorized", in list order without repeats.
export function categoryNames(notes) {
    const seen = new Set();
    for (const note of notes) {
        if (note.category && note.category !== UNCATEGORIZED) seen.add(note.category);
    }
    return [...seen];
}

export function categoryLabel(notes) {
    const names = categoryNames(notes);
    return `Category (existing: ${names.length ? names.join(", ") : "none"})`;
}

// A decimal integer, or null where the text holds none.
export function parseDecimal(text) {
    const value = Number.parseInt(String(text ?? ""), 10);
    return Number.isNaN(value) ? null : value;
}

// The zoom kept between runs; anything missing, unreadable or out of range starts at 100.
export function storedZoom(text) {
    const value = parseDecimal(text);
    if (value === null || value < ZOOM_MIN || value > ZOOM_MAX) return ZOOM_DEFAULT;
    return value;
}

export function clampZoom(value) {
    return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, value));
}

// The floor comes first, so a narrow window gets 40 % of its width even below the floor.
export function clampSidebarWidth(pointerX, windowWidth) {
    return Math.min(Math.max(pointerX, SIDEBAR_MIN_PX), windowWidth * 0.4);
}

export function clampPaneShare(percent) {
    return Math.min(80, Math.max(20, percent));
}

export function paneColumns(share) {
    return `${share}% 5px 1fr`;
}

export const SIDEBAR_WIDTH_FORM = /^\d+(\.\d+)?px$/;
export const PANE_SPLIT_FORM = /^\d+(\.\d+)?% 5px 1fr$/;

// How many of the oldest console lines go once one more line is added to `count` lines.
export function consoleOverflow(count) {
    return Math.max(0, count - CONSOLE_MAX_LINES);
}

export const LOG_TEXT_MAX = 10000;

// A record's text as the console and the footer show it. Laying out one line of megabytes holds the page for
// a minute, so the rest is cut off; the log file and the log history keep the record whole.
export function clippedLogText(text) {
    const value = String(text ?? "");
    if (value.length <= LOG_TEXT_MAX) return value;
    let end = LOG_TEXT_MAX;
    // Half a surrogate pair would show as a replacement glyph.
    const last = value.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end--;
    return `${value.slice(0, end)}…`;
}

// The footer's pieces, left to right: badges, then the status text.
export function footerItems({ notes, plugins, current, noteStats }, status) {
    const items = [
        { kind: "notes", text: `${notes.length} notes` },
        { kind: "plugins", text: `${plugins.length} plugins` },
    ];
    if (current && noteStats) {
        items.push({ kind: "words", text: `${noteStats.words} words` });
        if (noteStats.created) items.push({ kind: "created", text: `created ${noteStats.created}` });
        if (noteStats.updated) items.push({ kind: "updated", text: `updated ${noteStats.updated}` });
    }
    items.push({ kind: "status", text: status });
    return items;
}

// Words of a note's text; a closed front matter block at the very start is not counted.
export function wordCount(text) {
    let body = text;
    if (text.startsWith("---")) {
        const close = text.indexOf("\n---", 3);
        if (close >= 0) {
            const lineEnd = text.indexOf("\n", close + 4);
            if (lineEnd >= 0) body = text.slice(lineEnd + 1);
        }
    }
    // Counted without a list of the words: a note of many megabytes would make one string per word.
    let words = 0;
    let inWord = false;
    for (let i = 0; i < body.length; i++) {
        const space = isJsWhiteSpace(body.charCodeAt(i));
        if (!space && !inWord) words++;
        inWord = !space;
    }
    return words;
}

// The characters of the regular expression class \s.
function isJsWhiteSpace(c) {
    if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
    if (c < 160) return false;
    return c === 160 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
        c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// Above this size (UTF-8 bytes, the note's whole text) the overlay and the live preview are off and the note is
// edited in the large-note editor: WebKit lays a text area out again in full on every keystroke, which takes
// about half a second per megabyte. The program renders no preview for such a note either.
export const LARGE_NOTE_BYTES = 1 << 20;

// A lone surrogate counts as the replacement character it is written as.
export function utf8Length(text) {
    let bytes = text.length;
    for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        if (c < 0x80) continue;
        if (c < 0x800) {
            bytes += 1;
            continue;
        }
        bytes += 2;
        // A pair of surrogates: two units, four bytes.
        const next = text.charCodeAt(i + 1);
        if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) i++;
    }
    return bytes;
}

export function isLargeNote(text) {
    if (text.length > LARGE_NOTE_BYTES) return true;
    if (text.length * 3 <= LARGE_NOTE_BYTES) return false;
    return utf8Length(text) > LARGE_NOTE_BYTES;
}

// The line end a note is saved with, and whether its text mixes several. Both editors hold line feeds only
// (a text area turns CRLF and a lone CR into LF), so the note's own end is put back into the text it saves;
// a mixed note takes the end most of its lines use, a line feed on a tie.
export function noteLineEnds(text) {
    let crlf = 0;
    let cr = 0;
    for (let at = text.indexOf("\r"); at >= 0; at = text.indexOf("\r", at + 1)) {
        if (text.charCodeAt(at + 1) === 10) crlf++;
        else cr++;
    }
    let lf = -crlf;
    for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) lf++;
    const kinds = [lf > 0, crlf > 0, cr > 0].filter(Boolean).length;
    let end = "\n";
    if (crlf > lf && crlf >= cr) end = "\r\n";
    else if (cr > lf && cr > crlf) end = "\r";
    return { end, mixed: kinds > 1 };
}

// `text` as an editor holds it (line feeds only) with `end` in place of every line feed.
export function withLineEnds(text, end) {
    return end === "\n" ? text : text.replaceAll("\n", end);
}

// The stretch [from, to) of `before` that differs from `after` when the two differ in one stretch: what lies in
// front of it and behind it is the same in both.
export function changedStretch(before, after) {
    const [head, tail] = commonEnds(before, after);
    return [head, before.length - tail];
}

// Where a selection of `before` lies in `after` when the two differ in one stretch, as after a save that
// rewrote the front matter: in front of the stretch it stays, behind it it moves by the change in length, and
// inside it it keeps its distance from the stretch's start as far as the new stretch reaches.
export function carriedSelection(before, after, start, end) {
    const [head, oldEnd] = changedStretch(before, after);
    const grown = after.length - before.length;
    const carry = (offset) => {
        if (offset <= head) return offset;
        if (offset >= oldEnd) return offset + grown;
        return Math.min(offset, oldEnd + grown);
    };
    return [carry(start), carry(end)];
}

// A text as the editors hold it: CRLF and a lone CR read as a line feed.
export function lineFeedsOnly(text) {
    return text.includes("\r") ? text.replace(/\r\n?/g, "\n") : text;
}

function span(cls, inner) {
    return `<span class="${cls}">${inner}</span>`;
}

// Applies an inline rule only to the text between tags: a tag always wins at its own position, so nothing
// inside the spans' markup is ever changed. Rule sources exclude "<" so that a match never reaches across a tag,
// and number their groups from 2 (group 1 is the tag).
function outsideTags(html, ruleSource, wrap) {
    const scan = new RegExp(`(<[^>]*>)|${ruleSource}`, "g");
    return html.replace(scan, (whole, tag, ...groups) => (tag !== undefined ? tag : wrap(...groups)));
}

const INLINE_CODE = "`([^`\\n<]+)`";
const BOLD = "(\\*\\*|__)([^\\n<]+?)\\2";
// An italic mark is a lone "*" or "_": next to its twin it is what is left of a bold pair, which would otherwise
// open a false italic run from a bold word's closing mark to the next real italic.
const ITALIC = "(?<![*_])([*_])(?![*_])([^\\n<]+?)\\2(?![*_])";
const TAG = "(^|\\s)(#[A-Za-z0-9_-]+)";

// Links and images: an optional "!", "[", the shortest run, "](", the shortest run, ")", never across a tag. A
// pattern would try every "[" against the rest of its run, which a long line of brackets makes quadratic; but a
// "[" that finds no "](" followed by a ")" before the run ends tells that no later "[" of the run will either.
export function linkRule(line) {
    let out = "";
    let done = 0;
    let at = 0;
    while (at < line.length) {
        if (line.charCodeAt(at) === 60) {
            at = line.indexOf(">", at) + 1;
            continue;
        }
        let runEnd = line.indexOf("<", at);
        if (runEnd < 0) runEnd = line.length;
        while (at < runEnd) {
            const open = line.indexOf("[", at);
            if (open < 0 || open >= runEnd) break;
            const middle = line.indexOf("](", open + 2);
            const close = middle >= 0 && middle < runEnd ? line.indexOf(")", middle + 3) : -1;
            if (close < 0 || close >= runEnd) break;
            const start = open > at && line.charCodeAt(open - 1) === 33 ? open - 1 : open;
            out += line.slice(done, start) + span("hl-md-link", line.slice(start, close + 1));
            done = close + 1;
            at = close + 1;
        }
        at = runEnd;
    }
    return done === 0 ? line : out + line.slice(done);
}

// The inline rules never reach across a line end, so they run line by line; a line seen before (the editor
// redraws the whole text on every keystroke) is taken from `cache` instead of being scanned again.
function inlineRules(line) {
    let html = outsideTags(line, INLINE_CODE, (code) => `\`${span("hl-md-code", code)}\``);
    html = outsideTags(html, BOLD, (mark, run) => `${mark}${span("hl-md-bold", run)}${mark}`);
    html = outsideTags(html, ITALIC, (mark, run) => `${mark}${span("hl-md-italic", run)}${mark}`);
    html = linkRule(html);
    return outsideTags(html, TAG, (before, tag) => `${before}${span("hl-md-tag", tag)}`);
}

const INLINE_CACHE_LIMIT = 50000;
const CACHED_LINE_LIMIT = 2000;
// A line longer than this (in the overlay's escaped text) keeps its block colours but gets no inline ones: the
// inline rules are linear, but redoing them on such a line at every keystroke costs several times what the text
// area pays to lay the line out again.
export const INLINE_LINE_LIMIT = 20000;

const FRONTMATTER = /^---\r?\n[\s\S]*?^---/m;
// What a quote line and a list item begin with once the blank space at their start is passed.
const QUOTE_MARK = /&gt;\s.*/y;
const LIST_MARK = /(?:[-*+]|\d+\.)\s/y;

function isLineEnd(c) {
    return c === 10 || c === 13 || c === 0x2028 || c === 0x2029;
}

// Wraps in `cls` every match of /^\s*MARK/gm, MARK a sticky pattern. Blank space runs over line ends, so the
// pattern would read a run of blank lines again from each of them; but every line start in the run reaches
// the same first character after it, so one reading decides for all of them.
export function afterBlankSpace(html, mark, cls) {
    let out = "";
    let done = 0;
    let start = 0;
    while (start < html.length) {
        let at = start;
        while (at < html.length && isJsWhiteSpace(html.charCodeAt(at))) at++;
        mark.lastIndex = at;
        const found = mark.exec(html);
        // A match goes on from its end; a failure from behind that first character.
        let next = found ? at + found[0].length : at + 1;
        if (found) {
            out += html.slice(done, start) + span(cls, html.slice(start, next));
            done = next;
        }
        // On to the first line start from there.
        if (!isLineEnd(html.charCodeAt(next - 1))) {
            while (next < html.length && !isLineEnd(html.charCodeAt(next))) next++;
            next++;
        }
        start = next;
    }
    return done === 0 ? html : out + html.slice(done);
}

// The editor overlay's HTML. The text is escaped first; every later rule only adds spans, so the overlay keeps
// exactly the editor's characters and every glyph stays under the caret. `frontmatter` false leaves the front
// matter rule out, for a stretch of a text whose front matter lies elsewhere.
export function highlightMarkdown(text, cache = null, frontmatter = true) {
    if (text === "") return "";
    let html = text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

    html = html.replace(/```[\s\S]*?```/g, (m) => span("hl-md-codeblock", m));
    if (frontmatter) html = html.replace(FRONTMATTER, (m) => span("hl-frontmatter", m));
    html = html.replace(/^#{1,6}\s.*$/gm, (m) => span("hl-md-header", m));
    html = afterBlankSpace(html, QUOTE_MARK, "hl-md-quote");
    html = afterBlankSpace(html, LIST_MARK, "hl-md-list");

    if (cache && cache.size > INLINE_CACHE_LIMIT) cache.clear();
    const lines = html.split("\n");
    for (let i = 0; i < lines.length; i++) {
        const line = lines[i];
        if (line.length > INLINE_LINE_LIMIT) continue;
        // Every version of a long line being typed would stay in the cache.
        const kept = cache !== null && line.length <= CACHED_LINE_LIMIT;
        let done = kept ? cache.get(line) : undefined;
        if (done === undefined) {
            done = inlineRules(line);
            if (kept) cache.set(line, done);
        }
        lines[i] = done;
    }
    return lines.join("\n");
}

// Cuts the overlay's HTML into pieces of whole lines, each a balanced fragment: the spans still open at a cut are
// closed there and opened again in the next piece. Pieces end at empty lines (and after at most 200 lines), so an
// edit changes only the piece it falls in and the page lays out just that one again.
export function overlaySegments(html) {
    return cutOverlay(html).segments;
}

// The pieces, with each one's count of line ends, whether no span is open where it starts, and whether the HTML
// ends with a cut that leaves no span open.
function cutOverlay(html) {
    const segments = [];
    const lineEnds = [];
    const clean = [];
    const open = [];
    let prefix = "";
    let start = 0;
    let lines = 0;
    let lineHasText = false;
    for (let i = 0; i < html.length; i++) {
        const c = html.charCodeAt(i);
        if (c === 60) {
            const end = html.indexOf(">", i);
            if (html.charCodeAt(i + 1) === 47) open.pop();
            else open.push(html.slice(i, end + 1));
            i = end;
        } else if (c === 10) {
            lines++;
            if (!lineHasText || lines >= 200) {
                segments.push(prefix + html.slice(start, i + 1) + "</span>".repeat(open.length));
                lineEnds.push(lines);
                clean.push(prefix === "");
                prefix = open.join("");
                start = i + 1;
                lines = 0;
            }
            lineHasText = false;
        } else if (c !== 13) {
            lineHasText = true;
        }
    }
    const endsClean = start === html.length && open.length === 0;
    if (start < html.length) {
        segments.push(prefix + html.slice(start));
        lineEnds.push(lines);
        clean.push(prefix === "");
    }
    return { segments, lineEnds, clean, endsClean };
}

// Where a code fence opens that no later fence closes, pairing fences from `text`'s start as the code block rule
// does; -1 when every fence is closed.
function openFence(text) {
    for (let at = 0; ; ) {
        const open = text.indexOf("```", at);
        if (open < 0) return -1;
        const close = text.indexOf("```", open + 3);
        if (close < 0) return open;
        at = close + 3;
    }
}

function frontmatterRange(text) {
    const found = FRONTMATTER.exec(text);
    return found ? [found.index, found.index + found[0].length] : null;
}

// The overlay of a whole text: its pieces, the offset in the text where each starts, whether each starts with no
// span open, the unclosed fence (or -1) and the front matter's stretch (or null). `overlayUpdate` carries it over
// an edit.
export function overlayOf(text, cache = null) {
    const piece = overlayPiece(text, 0, text.length, cache, true);
    return {
        text,
        segments: piece.segments,
        starts: piece.starts,
        clean: piece.clean,
        fence: openFence(text),
        frontmatter: frontmatterRange(text),
    };
}

// The pieces of text[from, to), which starts where a piece starts with no span open.
function overlayPiece(text, from, to, cache, frontmatter) {
    const part = text.slice(from, to);
    let html = highlightMarkdown(part, cache, frontmatter);
    // A text area shows an empty last line after a final line end; a pre element does not without a glyph there.
    if (to === text.length && text.endsWith("\n")) html += " ";
    const cut = cutOverlay(html);
    const starts = [];
    let at = from;
    for (const count of cut.lineEnds) {
        starts.push(at);
        for (let k = 0; k < count; k++) at = text.indexOf("\n", at) + 1;
    }
    return { ...cut, starts };
}

// The lengths of the common start and of the common end of two texts that differ, the end no longer than what
// the start leaves. Whole stretches are compared at once before single characters.
function commonEnds(before, after) {
    const shorter = Math.min(before.length, after.length);
    let head = 0;
    for (let step = 4096; step >= 1; step >>= 4) {
        while (head + step <= shorter && before.slice(head, head + step) === after.slice(head, head + step)) head += step;
    }
    let tail = 0;
    const room = shorter - head;
    for (let step = 4096; step >= 1; step >>= 4) {
        while (tail + step <= room &&
            before.slice(before.length - tail - step, before.length - tail) === after.slice(after.length - tail - step, after.length - tail)) {
            tail += step;
        }
    }
    return [head, tail];
}

// `list` with list[from, to) replaced by `items`: in place when they are few enough to pass as arguments.
function replaceRange(list, from, to, items) {
    if (items.length > 10000) return list.slice(0, from).concat(items, list.slice(to));
    list.splice(from, to - from, ...items);
    return list;
}

function lastAtOrBefore(sorted, value) {
    let low = 0;
    let high = sorted.length - 1;
    while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (sorted[middle] <= value) low = middle;
        else high = middle - 1;
    }
    return low;
}

// The overlay after an edit, redoing only the stretch of pieces around it, with the pieces of the old one that
// changed: `at`, how many went (`removed`) and what took their place (`added`). The result is the same as
// `overlayOf(text)`: the stretch is cut where no rule can reach across from either side. A rule's match that
// starts before the stretch looks into it only through blank space to the first line with text and one more
// line; a fence or a front matter block left open elsewhere, or one that the edit opens, takes the rest along.
export function overlayUpdate(prev, text, cache = null) {
    const old = prev.text;
    if (old === text) return { next: prev, at: 0, removed: 0, added: [] };
    const count = prev.segments.length;
    if (count === 0 || old === "" || text === "") {
        const next = overlayOf(text, cache);
        return { next, at: 0, removed: count, added: next.segments };
    }
    const [head, tail] = commonEnds(old, text);
    const grown = text.length - old.length;
    const oldEnd = old.length - tail;
    const newEnd = text.length - tail;
    // The stretch to redo, [low, high) in the old text's offsets.
    let low = head;
    let high = oldEnd;
    let toEnd = false;

    const before = prev.frontmatter;
    const after = before && before[1] <= head ? before : frontmatterRange(text);
    const sameBlock = (before === null && after === null) ||
        (before !== null && after !== null && before[1] <= head && after[0] === before[0] && after[1] === before[1]);
    if (!sameBlock) {
        if (before !== null) {
            low = Math.min(low, before[0]);
            high = Math.max(high, before[1]);
        }
        if (after !== null) {
            low = Math.min(low, after[0]);
            high = Math.max(high, after[1] <= head ? after[1] : after[1] >= newEnd ? after[1] - grown : oldEnd);
        }
    }
    const fence = prev.fence;
    if (fence >= 0 && fence + 3 <= head && text.indexOf("```", Math.max(fence + 3, head - 2)) >= 0) {
        low = Math.min(low, fence);
        toEnd = true;
    }

    // The first piece: it starts with no span open, and the blank space behind its start reaches no edited text.
    // A start whose blank space runs into a later start that failed fails alike, so no blank run is read twice.
    let first = lastAtOrBefore(prev.starts, low);
    let failed = head;
    for (; first > 0; first--) {
        if (!prev.clean[first]) continue;
        const start = prev.starts[first];
        let at = start;
        while (at < failed && isJsWhiteSpace(text.charCodeAt(at))) at++;
        if (at < failed) {
            const lineEnd = text.indexOf("\n", at);
            const nextEnd = lineEnd >= 0 ? text.indexOf("\n", lineEnd + 1) : -1;
            if (nextEnd >= 0 && nextEnd < head) break;
        }
        failed = start;
    }
    const from = prev.starts[first];

    // The piece behind the stretch: it starts with no span open, after a line the edit left as it was.
    const behind = (k) => {
        for (; k < count; k++) {
            const start = prev.starts[k];
            if (start >= old.length) return count;
            if (!prev.clean[k] || start < high) continue;
            if (old.lastIndexOf("\n", start - 2) + 1 < oldEnd) continue;
            return k;
        }
        return count;
    };
    let last = toEnd ? count : behind(first + 1);
    let piece;
    for (;;) {
        const to = last === count ? text.length : prev.starts[last] + grown;
        const block = after !== null && after[0] >= from && after[1] <= to;
        const split = after !== null && after[0] < to && after[1] > to;
        if (last < count && (split || openFence(text.slice(from, to)) >= 0)) {
            last = count;
            continue;
        }
        piece = overlayPiece(text, from, to, cache, block);
        if (last === count || piece.endsClean) break;
        last = behind(last + 1);
    }

    // The old overlay's lists become the new one's.
    const oldSegments = prev.segments.slice(first, last);
    for (let k = last; k < count; k++) prev.starts[k] += grown;
    const segments = replaceRange(prev.segments, first, last, piece.segments);
    const starts = replaceRange(prev.starts, first, last, piece.starts);
    const clean = replaceRange(prev.clean, first, last, piece.clean);
    let newFence = -1;
    if (fence >= 0 && fence < from) newFence = fence;
    else if (last === count) {
        const open = openFence(text.slice(from));
        if (open >= 0) newFence = from + open;
    } else if (fence >= 0 && fence >= starts[first + piece.segments.length] - grown) newFence = fence + grown;
    const next = { text, segments, starts, clean, fence: newFence, frontmatter: after };

    // Pieces redone the same as they were stay on screen.
    let same = 0;
    const room = Math.min(piece.segments.length, oldSegments.length);
    while (same < room && piece.segments[same] === oldSegments[same]) same++;
    let sameTail = 0;
    while (sameTail < room - same &&
        piece.segments[piece.segments.length - 1 - sameTail] === oldSegments[oldSegments.length - 1 - sameTail]) sameTail++;
    return {
        next,
        at: first + same,
        removed: last - first - same - sameTail,
        added: piece.segments.slice(same, piece.segments.length - sameTail),
    };
}

export const PREVIEW_PAUSE_MAX = 2000;

// The pause in typing after which the preview is rendered: 100 ms, longer the longer the note, at least twice
// the longest of the last gaps between keys (`gaps`, in ms; a gap of a second or more is a pause, not part of
// the typing) and twice what the last rendering took (`renderMs`). Rendering sends the whole text to the
// program and lays the preview out again, and the keys typed meanwhile wait: it belongs in a pause, not
// between two keys. A page that falls behind sees long gaps while it is busy and so waits longer.
export function previewPause(length, gaps = [], renderMs = 0) {
    const typing = gaps.filter((gap) => gap < 1000);
    const longest = typing.length > 0 ? Math.max(...typing) : 0;
    const pause = Math.max(100 + Math.min(900, Math.floor(length / 1000)), 2 * longest, 2 * renderMs);
    return Math.min(PREVIEW_PAUSE_MAX, Math.round(pause));
}

export function searchSummary(count, query) {
    return `${count} result${count === 1 ? "" : "s"} for \u201c${query}\u201d`;
}

// The profile the settings form describes; a font size that is no number, or 0, becomes 14.
export function profileFromForm(values) {
    return {
        vaultPath: values.vaultPath,
        theme: values.theme,
        editorFontSize: parseDecimal(values.editorFontSize) || 14,
        logLevel: values.logLevel,
        themeMode: values.themeMode,
    };
}

// What the settings form holds that the profile cannot: the font size is an unsigned 32-bit number there.
// Field keys to their problem, or null when the form can be saved.
export function settingsFormProblems(values) {
    const size = parseDecimal(values.editorFontSize);
    if (size === null || (size >= 0 && size <= 0xffffffff)) return null;
    return { editorFontSize: "Enter the font size as a whole number of pixels, such as 14." };
}

export function pastedImageExtension(type) {
    const ext = type.slice(type.indexOf("/") + 1) || "png";
    return ext === "jpeg" ? "jpg" : ext;
}

function isAbsolutePath(path) {
    return path.startsWith("/") || path.startsWith("\\\\") || /^[A-Za-z]:[\\/]/.test(path);
}

// The vault root that pasted images live under. The profile may hold "~/Notes" or a relative path, which only
// the program expands; every plugin folder sits at "{root}/_plugins/{name}", so an absolute plugin folder whose
// root ends like the profile's path gives the absolute root. Without one the profile's path is the best guess.
export function vaultRoot(vaultPath, plugins) {
    if (isAbsolutePath(vaultPath)) return vaultPath;
    const tail = vaultPath.replace(/^~/, "").replace(/^(\.?[\\/])+/, "").replace(/[\\/]+$/, "");
    for (const plugin of plugins) {
        const m = /^(.*?)[\\/]+_plugins[\\/]+[^\\/]+[\\/]*$/.exec(plugin.dir ?? "");
        if (!m || !isAbsolutePath(m[1])) continue;
        const root = m[1].replace(/[\\/]+$/, "");
        if (tail === "" || tail === "." || root.replace(/\\/g, "/").endsWith(`/${tail.replace(/\\/g, "/")}`)) {
            return root;
        }
    }
    return vaultPath;
}

// The absolute file of an attachment reference; the renderer percent-encodes the path it writes.
export function attachmentFile(root, src) {
    let rel = src;
    try {
        rel = decodeURIComponent(src);
    } catch {
        // A stray "%" that is no escape: the text is the file name itself.
    }
    return `${root.replace(/[\\/]+$/, "")}/${rel}`;
}

// The SHA-256 of a text's UTF-8 bytes as lower-case hex, as the program digests the note file that holds it.
export async function textSha256(text) {
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
    let hex = "";
    for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
    return hex;
}

// What a refused save says of the disk: "changed" when the note holds another text than the one the page
// replaces (or one stands where a gone note was to be written back), "gone" when nothing is left at its path.
export function diskConflictKind(message, path) {
    if (message === `note changed on disk: ${path}` || message === `note already exists: ${path}`) return "changed";
    if (message === `note not found: ${path}`) return "gone";
    return null;
}

export function errorText(err) {
    if (typeof err === "string") return err;
    if (err && typeof err.message === "string") return err.message;
    try {
        return JSON.stringify(err) ?? String(err);
    } catch {
        return String(err);
    }
}

export function timeNow(date = new Date()) {
    return date.toTimeString().slice(0, 8);
}

// ---------------------------------------------------------------------------------------------------------------
// Page

const bridge = typeof window !== "undefined" ? window.__TAVELO__ : undefined;

const state = {
    notes: [],
    plugins: [],
    profile: null,
    current: null,
    noteStats: null,
    dirty: false,
    closedCategories: new Set(),
    sidebarCollapsed: false,
};

let statusText = "";
let consoleFramePending = false;
let previewTimer = 0;
let previewRequest = 0;
let searchTimer = 0;
let searchRequest = 0;
let zoom = ZOOM_DEFAULT;

const SVG_HEAD =
    '<svg class="ic" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" ' +
    'stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">';
const ICONS = {
    chevron: '<path d="M4 6l4 4 4-4"/>',
    folder: '<path d="M1.5 4.5a1 1 0 0 1 1-1h3.5l1.5 1.5h6a1 1 0 0 1 1 1v6.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z" fill="currentColor"/>',
    sun: '<circle cx="8" cy="8" r="3"/><path d="M8 1v1.5M8 13.5V15M1 8h1.5M13.5 8H15M3 3l1 1M12 12l1 1M3 13l1-1M12 4l1-1"/>',
    moon: '<path d="M13.5 9.5A6 6 0 0 1 6.5 2.5a6 6 0 1 0 7 7z"/>',
    copy: '<rect x="5" y="5" width="9" height="9" rx="1.5"/><path d="M11 5V3a1 1 0 0 0-1-1H3a1 1 0 0 0-1 1v7a1 1 0 0 0 1 1h2"/>',
    check: '<path d="M3 8.5l3.5 3.5L13 4.5"/>',
    gear: '<circle cx="8" cy="8" r="2.2"/><path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4"/>',
    newPage: '<path d="M9 1.5H4a1 1 0 0 0-1 1v11a1 1 0 0 0 1 1h8a1 1 0 0 0 1-1V5.5z"/><path d="M9 1.5v4h4M8 8v4M6 10h4"/>',
    pencil: '<path d="M11 2l3 3-8.5 8.5H2.5v-3z"/><path d="M9.5 3.5l3 3"/>',
    trash: '<path d="M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5a1 1 0 0 0 1 .9h4.6a1 1 0 0 0 1-.9L12 4M6.5 7v4.5M9.5 7v4.5"/>',
    question: '<circle cx="8" cy="8" r="6.5"/><path d="M6.2 6.2a1.9 1.9 0 1 1 2.6 1.8c-.5.2-.8.6-.8 1.1v.4"/><circle cx="8" cy="11.6" r=".4" fill="currentColor"/>',
    page: '<path d="M9 1.5H4a1 1 0 0 0-1 1v11a1 1 0 0 0 1 1h8a1 1 0 0 0 1-1V5.5z"/><path d="M9 1.5v4h4M5.5 9h5M5.5 11.5h5"/>',
};

function icon(name) {
    return `${SVG_HEAD}${ICONS[name]}</svg>`;
}

const iconTemplates = new Map();

// An icon as an element of its own (class "ic" plus `cls`), cloned from one parsed copy per icon.
function iconNode(name, cls = "") {
    if (!iconTemplates.has(name)) {
        const holder = document.createElement("template");
        holder.innerHTML = icon(name);
        iconTemplates.set(name, holder.content.firstElementChild);
    }
    const node = iconTemplates.get(name).cloneNode(true);
    if (cls) node.classList.add(cls);
    return node;
}

const $ = (id) => document.getElementById(id);

function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
}

function storageGet(key) {
    try {
        return window.localStorage.getItem(key);
    } catch {
        return null;
    }
}

function storageSet(key, value) {
    try {
        window.localStorage.setItem(key, value);
    } catch {
        // Storage refused (private mode, quota): the setting simply does not outlive the page.
    }
}

// Handlers of clicks and events have no caller to report to; the call wrapper has already shown the failure.
function quietly(promise) {
    promise.catch(() => {});
}

// ----- bridge, toasts, console -----

async function call(command, args = {}) {
    try {
        return await bridge.invoke(command, args);
    } catch (err) {
        const message = errorText(err);
        toast(message, true);
        addConsoleLine({ ts: timeNow(), level: "error", source: "ui", message });
        throw err;
    }
}

function toast(message, isError = false) {
    let host = $("toast-host");
    if (!host) {
        host = el("div");
        host.id = "toast-host";
        document.body.appendChild(host);
    }
    const item = el("div", isError ? "toast error" : "toast", message);
    host.appendChild(item);
    setTimeout(() => item.remove(), 3500);
}

// Lines added since the console was last drawn; only the newest CONSOLE_MAX_LINES of them can ever be shown.
let consoleWaiting = [];

// A plugin may print hundreds of thousands of lines: they are gathered here and drawn once per frame, and a
// line that would be pushed out before it was drawn is never laid out at all.
function addConsoleLine(entry) {
    const level = String(entry.level ?? "");
    const source = clippedLogText(entry.source);
    const message = clippedLogText(entry.message);
    consoleWaiting.push({ ts: String(entry.ts ?? ""), level, source, message });
    if (consoleWaiting.length >= 2 * CONSOLE_MAX_LINES) consoleWaiting = consoleWaiting.slice(-CONSOLE_MAX_LINES);
    statusText = `${source}: ${message}`;
    if (!consoleFramePending) {
        consoleFramePending = true;
        requestAnimationFrame(drawConsole);
    }
}

function consoleLineNode({ ts, level, source, message }) {
    const line = el("div", "log-line");
    if (/^[a-z]+$/.test(level)) line.classList.add(level);
    line.append(el("span", "log-ts", ts), el("span", "log-src", source), el("span", "log-msg", message));
    return line;
}

function drawConsole() {
    consoleFramePending = false;
    const lines = $("console-lines");
    const fresh = consoleWaiting.slice(-CONSOLE_MAX_LINES).map(consoleLineNode);
    consoleWaiting = [];
    if (fresh.length === CONSOLE_MAX_LINES) lines.replaceChildren(...fresh);
    else lines.append(...fresh);
    for (let extra = consoleOverflow(lines.childElementCount); extra > 0; extra--) lines.firstElementChild.remove();
    lines.scrollTop = lines.scrollHeight;
    $("console").scrollTop = $("console").scrollHeight;
    drawFooterStats();
}

function clearConsole() {
    consoleWaiting = [];
    $("console-lines").replaceChildren();
}

function drawFooterStats() {
    const stats = $("footer-stats");
    const items = footerItems(state, statusText);
    stats.replaceChildren(...items.map((item) => el("span", item.kind === "status" ? "status" : `badge ${item.kind}`, item.text)));
}

function openConsole() {
    $("footer").classList.remove("collapsed");
}

// ----- profile and appearance -----

function darkInEffect() {
    const root = document.documentElement;
    const theme = root.getAttribute("data-theme");
    if (theme !== null) return theme === "dark";
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
}

function updateThemeButton() {
    const button = $("btn-theme");
    const dark = darkInEffect();
    button.innerHTML = icon(dark ? "sun" : "moon");
    button.title = `Switch to ${dark ? "light" : "dark"} theme`;
}

function applyProfile(profile) {
    state.profile = profile;
    const root = document.documentElement;
    root.style.setProperty("--editor-font-size", `${profile.editorFontSize}px`);
    if (profile.themeMode === "light" || profile.themeMode === "dark") {
        root.setAttribute("data-theme", profile.themeMode);
    } else {
        root.removeAttribute("data-theme");
    }
    updateThemeButton();
}

async function toggleTheme() {
    if (!state.profile) return;
    const themeMode = darkInEffect() ? "light" : "dark";
    const profile = { ...state.profile, themeMode };
    await call("settings_set", { profile });
    applyProfile(profile);
    toast(`Appearance set to ${themeMode}`);
}

// Code blocks are drawn on the page's own tokens, so their tokens must follow the appearance in effect (the
// data-theme attribute, else the system), not the system alone: light tokens on a dark block are unreadable.
// @scope adds no specificity, so the sheets' rules rank among themselves exactly as written.
function appendHighlightSheets(reply) {
    const scoped = (root, sheet) => `@scope (${root}) {\n${sheet}\n}\n`;
    const style = el("style");
    style.textContent =
        "@media (prefers-color-scheme: light) {\n" +
        scoped(':root:not([data-theme="dark"])', reply.light) +
        "}\n" +
        "@media (prefers-color-scheme: dark) {\n" +
        scoped(':root:not([data-theme="light"])', reply.dark) +
        "}\n" +
        "@media (prefers-color-scheme: dark) {\n" +
        scoped(':root[data-theme="light"]', reply.light) +
        "}\n" +
        "@media (prefers-color-scheme: light) {\n" +
        scoped(':root[data-theme="dark"]', reply.dark) +
        "}";
    document.head.appendChild(style);
}

// ----- sidebar -----

async function refreshNotes() {
    state.notes = await call("vault_refresh");
    drawSidebar();
}

// Rows drawn at once, a few screens: the rest of a long tree is drawn as it comes near the view, so a large
// vault neither lays out nor holds thousands of rows nobody has scrolled to.
const TREE_EAGER_ROWS = 100;
// A section header's and a row's height with the gap below it, and that gap, until drawn ones show them.
const treeRow = { header: 30, pitch: 34, gap: 2, measured: false };
let treeObserver = null;
// The spacers that stand for a section's rows not drawn yet: spacer → {section, notes, drawn}.
const pendingRows = new Map();
let drawnNotes = null;

// Whether the tree drawn for `before` shows the same categories, rows and labels in the same order.
function sameTree(before, after) {
    if (!before || before.length !== after.length) return false;
    return after.every((note, i) => {
        const old = before[i];
        return (
            old.path === note.path &&
            (old.category || UNCATEGORIZED) === (note.category || UNCATEGORIZED) &&
            (old.title || old.name) === (note.title || note.name)
        );
    });
}

// The tree is rebuilt only when what it shows changed; opening a note or a refresh that finds the same notes
// just moves the active mark, since laying out thousands of rows again is what costs.
function drawSidebar() {
    const tree = $("note-tree");
    if (!sameTree(drawnNotes, state.notes)) {
        drawnNotes = state.notes;
        if (treeObserver) treeObserver.disconnect();
        pendingRows.clear();
        let budget = TREE_EAGER_ROWS;
        const sections = groupNotes(state.notes).map((group) => {
            const section = drawCategory(group);
            hintSize(section, group.notes.length);
            const now = Math.min(budget, group.notes.length);
            drawRows(section, group.notes.slice(0, now));
            budget -= now;
            if (now < group.notes.length) addPendingRows(section, group.notes, now);
            return section;
        });
        tree.replaceChildren(...sections);
        if (pendingRows.size > 0) observePendingRows(tree);
    }
    const activePath = state.current ? state.current.path : null;
    for (const item of tree.querySelectorAll(".note-item.active")) {
        if (item.dataset.path !== activePath) item.classList.remove("active");
    }
    if (activePath !== null) {
        const item = tree.querySelector(`.note-item[data-path="${CSS.escape(activePath)}"]`);
        if (item) item.classList.add("active");
    }
    drawFooterStats();
}

function drawCategory(group) {
    const section = el("div", "category");
    section.dataset.category = group.name;
    if (state.closedCategories.has(group.name)) section.classList.add("closed");
    const header = el("button", "category-header");
    header.type = "button";
    header.append(
        iconNode("chevron", "chevron"),
        iconNode("folder", "folder"),
        el("span", "category-name", `${group.name} (${group.notes.length})`),
    );
    section.appendChild(header);
    return section;
}

// The rows of `notes`, at the end of the section or in front of `before`.
function drawRows(section, notes, before = null) {
    const activePath = state.current ? state.current.path : null;
    const rows = notes.map((note) => {
        const item = el("button", "note-item", note.title || note.name);
        item.type = "button";
        item.title = note.path;
        item.dataset.path = note.path;
        if (note.path === activePath) item.classList.add("active");
        return item;
    });
    if (before) before.before(...rows);
    else section.append(...rows);
}

function addPendingRows(section, notes, drawn) {
    const spacer = el("div", "rows-pending");
    spacer.setAttribute("aria-hidden", "true");
    section.appendChild(spacer);
    pendingRows.set(spacer, { section, notes, drawn });
    holdRoom(spacer);
}

// A spacer takes the room its rows will take, so that the tree scrolls as far as it will once they are
// drawn; in a closed section it takes none.
function holdRoom(spacer) {
    const pending = pendingRows.get(spacer);
    spacer.hidden = pending.section.classList.contains("closed");
    // The spacer has a gap of its own before it, which its last row will not.
    spacer.style.height = `${(pending.notes.length - pending.drawn) * treeRow.pitch - treeRow.gap}px`;
}

function observePendingRows(tree) {
    treeObserver = new IntersectionObserver(
        (entries) => {
            if (!treeRow.measured) measureRowPitch(tree);
            for (const entry of entries) {
                if (entry.isIntersecting && pendingRows.has(entry.target)) drawPendingRows(entry.target, entry);
            }
        },
        { root: tree, rootMargin: "100% 0px" },
    );
    for (const spacer of pendingRows.keys()) treeObserver.observe(spacer);
}

// As many rows as reach from the spacer's top to the far edge of the margin below the view.
function drawPendingRows(spacer, entry) {
    const pending = pendingRows.get(spacer);
    if (pending.section.classList.contains("closed")) return;
    const reach = entry.rootBounds ? entry.rootBounds.bottom - entry.boundingClientRect.top : 0;
    const count = Math.max(1, Math.ceil(reach / treeRow.pitch));
    const next = pending.notes.slice(pending.drawn, pending.drawn + count);
    pending.drawn += next.length;
    drawRows(pending.section, next, spacer);
    treeObserver.unobserve(spacer);
    if (pending.drawn >= pending.notes.length) {
        pendingRows.delete(spacer);
        spacer.remove();
        return;
    }
    holdRoom(spacer);
    // Observed anew: a spacer that is still in reach gives no further notice of its own.
    treeObserver.observe(spacer);
}

// A section out of view is not laid out (content-visibility): the tree is as long as their hints say, so
// they say how long each will be.
function hintSize(section, rows) {
    const height = treeRow.header + (section.classList.contains("closed") ? 0 : rows * treeRow.pitch);
    section.style.containIntrinsicHeight = `auto ${Math.round(height)}px`;
}

// A section opened or closed shows or hides its spacer; an open one is watched anew.
function refreshPendingRows(section) {
    hintSize(section, section.querySelectorAll(":scope > .note-item").length + pendingCount(section));
    const spacer = section.querySelector(":scope > .rows-pending");
    if (!spacer || !pendingRows.has(spacer)) return;
    holdRoom(spacer);
    if (treeObserver && !spacer.hidden) {
        treeObserver.unobserve(spacer);
        treeObserver.observe(spacer);
    }
}

function pendingCount(section) {
    const spacer = section.querySelector(":scope > .rows-pending");
    const pending = spacer && pendingRows.get(spacer);
    return pending ? pending.notes.length - pending.drawn : 0;
}

// Once, from the first drawn row: the fonts in use decide the heights.
function measureRowPitch(tree) {
    const row = tree.querySelector(".note-item");
    const height = row ? row.getBoundingClientRect().height : 0;
    const header = row ? row.parentElement.firstElementChild.getBoundingClientRect().height : 0;
    if (height <= 0 || header <= 0) return;
    treeRow.measured = true;
    const gap = Number.parseFloat(getComputedStyle(row.parentElement).rowGap) || 0;
    if (Math.abs(height + gap - treeRow.pitch) < 0.5 && Math.abs(header + gap - treeRow.header) < 0.5 &&
        gap === treeRow.gap) return;
    treeRow.pitch = height + gap;
    treeRow.header = header + gap;
    treeRow.gap = gap;
    for (const spacer of pendingRows.keys()) holdRoom(spacer);
    for (const section of tree.children) {
        hintSize(section, section.querySelectorAll(":scope > .note-item").length + pendingCount(section));
    }
}

// One listener for the whole tree rather than one per row.
function onTreeClick(event) {
    const item = event.target.closest(".note-item");
    if (item) {
        quietly(openNote(item.dataset.path));
        return;
    }
    const header = event.target.closest(".category-header");
    if (header) toggleCategory(header.parentElement.dataset.category, header.parentElement);
}

function toggleCategory(name, section) {
    if (state.closedCategories.has(name)) {
        state.closedCategories.delete(name);
        section.classList.remove("closed");
    } else {
        state.closedCategories.add(name);
        section.classList.add("closed");
    }
    refreshPendingRows(section);
    storageSet("closedCats", JSON.stringify([...state.closedCategories]));
}

function applySidebarState() {
    $("app").classList.toggle("sidebar-collapsed", state.sidebarCollapsed);
    const toggle = $("btn-toggle-sidebar");
    toggle.title = state.sidebarCollapsed ? "Expand sidebar (Ctrl+B)" : "Collapse sidebar (Ctrl+B)";
    toggle.classList.toggle("active", state.sidebarCollapsed);
}

function toggleSidebar() {
    state.sidebarCollapsed = !state.sidebarCollapsed;
    storageSet("sidebarCollapsed", String(state.sidebarCollapsed));
    applySidebarState();
}

// ----- splitters and zoom -----

function dragSplitter(splitter, onMove) {
    splitter.addEventListener("pointerdown", (down) => {
        down.preventDefault();
        splitter.classList.add("dragging");
        document.body.style.cursor = "col-resize";
        document.body.style.userSelect = "none";
        const move = (event) => onMove(event);
        const stop = () => {
            splitter.classList.remove("dragging");
            document.body.style.cursor = "";
            document.body.style.userSelect = "";
            document.removeEventListener("pointermove", move);
            document.removeEventListener("pointerup", stop);
        };
        document.addEventListener("pointermove", move);
        document.addEventListener("pointerup", stop);
    });
}

function paneSplit() {
    const stored = storageGet("paneSplit");
    return stored !== null && PANE_SPLIT_FORM.test(stored) ? stored : null;
}

function prepareSplitters() {
    // The width the user chose, held to the window's bounds at start and whenever the window changes: one
    // stored from a wide screen would otherwise leave a smaller window's main column no room.
    const storedWidth = storageGet("sidebarW");
    let chosenWidth = storedWidth !== null && SIDEBAR_WIDTH_FORM.test(storedWidth) ? Number.parseFloat(storedWidth) : null;
    const applySidebarWidth = () => {
        if (chosenWidth === null) return;
        const width = `${clampSidebarWidth(chosenWidth, window.innerWidth)}px`;
        document.documentElement.style.setProperty("--sidebar-w", width);
    };
    applySidebarWidth();
    window.addEventListener("resize", applySidebarWidth);
    const split = paneSplit();
    if (split) $("content").style.gridTemplateColumns = split;

    dragSplitter($("splitter-sidebar"), (event) => {
        chosenWidth = clampSidebarWidth(event.clientX, window.innerWidth);
        const width = `${chosenWidth}px`;
        document.documentElement.style.setProperty("--sidebar-w", width);
        storageSet("sidebarW", width);
    });
    dragSplitter($("splitter-panes"), (event) => {
        const content = $("content");
        const box = content.getBoundingClientRect();
        if (box.width <= 0) return;
        const columns = paneColumns(clampPaneShare(((event.clientX - box.left) / box.width) * 100));
        content.style.gridTemplateColumns = columns;
        storageSet("paneSplit", columns);
    });
}

function applyZoom(value) {
    zoom = clampZoom(value);
    storageSet("previewZoom", String(zoom));
    $("zoom-input").value = String(zoom);
    $("preview").style.zoom = String(zoom / 100);
}

function prepareZoom() {
    zoom = storedZoom(storageGet("previewZoom"));
    applyZoom(zoom);
    $("btn-zoom-out").addEventListener("click", () => applyZoom(zoom - 10));
    $("btn-zoom-in").addEventListener("click", () => applyZoom(zoom + 10));
    const input = $("zoom-input");
    const fromInput = () => applyZoom(parseDecimal(input.value) ?? ZOOM_DEFAULT);
    input.addEventListener("change", fromInput);
    input.addEventListener("keydown", (event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        fromInput();
        input.blur();
    });
}

// ----- views -----

function showView(id) {
    for (const view of ["content", "search-view", "empty-view"]) $(view).classList.toggle("hidden", view !== id);
}

function showNoteOrEmpty() {
    showView(state.current ? "content" : "empty-view");
}

function updateSaveButton() {
    $("btn-save").disabled = !(state.current && state.dirty);
}

// Edit, Rename and Delete act on the open note: with none they are off.
function updateNoteButtons() {
    for (const id of ["btn-edit", "btn-rename", "btn-delete"]) $(id).disabled = !state.current;
}

function setTitle(text) {
    const title = $("note-title");
    title.textContent = text;
    title.classList.remove("empty");
}

// ----- editor overlay -----

// The overlay's code element, drawn for the editor's text as it stands: whoever reads its layout (the caret's
// place, say) must not see the text of the frame before.
function overlayCode() {
    if (overlayFrame) redrawOverlay();
    return overlayElement();
}

function overlayElement() {
    const pre = $("editor-highlight");
    let code = pre.querySelector("code");
    if (!code) {
        code = el("code");
        pre.appendChild(code);
    }
    return code;
}

// The overlay as drawn: its text and pieces, carried over each edit so that only the pieces around it are redone.
let overlayShown = null;
const overlayLineCache = new Map();
let overlayFrame = 0;

// Keystrokes come faster than frames when the page is busy: the overlay is redrawn once per frame, for the
// text as the last of them left it.
function scheduleOverlay() {
    if (!overlayFrame) overlayFrame = requestAnimationFrame(redrawOverlay);
}

function redrawOverlay() {
    if (overlayFrame) cancelAnimationFrame(overlayFrame);
    overlayFrame = 0;
    const code = overlayElement();
    if (largeEditor) {
        overlayShown = null;
        code.replaceChildren();
        return;
    }
    const text = $("editor").value;
    const piece = (html) => {
        const div = document.createElement("div");
        div.innerHTML = html;
        return div;
    };
    // A note of many short pieces has more of them than a call takes arguments.
    const pieces = (list) => {
        const fragment = document.createDocumentFragment();
        for (const html of list) fragment.appendChild(piece(html));
        return fragment;
    };
    if (overlayShown === null || code.childElementCount !== overlayShown.segments.length) {
        overlayShown = overlayOf(text, overlayLineCache);
        code.replaceChildren(pieces(overlayShown.segments));
    } else {
        const change = overlayUpdate(overlayShown, text, overlayLineCache);
        for (let k = 0; k < change.removed; k++) code.children[change.at].remove();
        code.insertBefore(pieces(change.added), code.children[change.at] ?? null);
        overlayShown = change.next;
    }
    syncOverlayScroll();
}

// Set only when it moved: setting a scroll position, even the same one, has the engine repaint the overlay.
function syncOverlayScroll() {
    const editor = $("editor");
    const overlay = $("editor-highlight");
    if (overlay.scrollTop !== editor.scrollTop) overlay.scrollTop = editor.scrollTop;
    if (overlay.scrollLeft !== editor.scrollLeft) overlay.scrollLeft = editor.scrollLeft;
}

function prepareOverlay() {
    const editor = $("editor");
    const overlay = $("editor-highlight");
    const fitSize = () => {
        overlay.style.width = `${editor.clientWidth}px`;
        overlay.style.height = `${editor.clientHeight}px`;
        syncOverlayScroll();
    };
    overlayElement().replaceChildren();
    overlayShown = null;
    editor.addEventListener("scroll", syncOverlayScroll);
    new ResizeObserver(fitSize).observe(editor);
    fitSize();
    redrawOverlay();
}

// ----- large notes -----

// The editor of a large note (large-editor.js); null while the text area holds the note.
let largeEditor = null;
// The line end the open note is saved with, and whether its text mixes several.
let noteLineEnd = { end: "\n", mixed: false };

const LINE_END_NAMES = { "\n": "LF", "\r\n": "CRLF", "\r": "CR" };

// The open note's whole text as it is to be saved: what the editor holds, with the note's own line ends.
function editorText() {
    return withLineEnds(largeEditor ? largeEditor.text() : $("editor").value, noteLineEnd.end);
}

function countLines(text) {
    let lines = 0;
    for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) lines++;
    return lines;
}

function editorLineHeight(editor) {
    return Number.parseFloat(getComputedStyle(editor).lineHeight) || 22;
}

// Puts a note's text into the editor: the text area for a note of ordinary size, the large-note editor above.
function setEditorText(text) {
    noteLineEnd = noteLineEnds(text);
    if (noteLineEnd.mixed) {
        toast(`This note mixes line ends: it will be saved with ${LINE_END_NAMES[noteLineEnd.end]} throughout.`);
    }
    if (!isLargeNote(text)) {
        leaveLargeMode();
        $("editor").value = text;
        return;
    }
    // The text area never lays the text out: it is emptied before the other editor takes the note.
    $("editor").value = "";
    showLargeEditor(text);
}

function showLargeEditor(text) {
    largeEditor?.destroy();
    const container = $("editor-container");
    let host = $("large-editor");
    if (!host) {
        host = el("div");
        host.id = "large-editor";
        container.appendChild(host);
    }
    container.classList.add("large-note");
    largeEditor = createLargeEditor(host, { text, onChange: onEditorEdited, onPaste: onLargeEditorPaste });
}

function leaveLargeMode() {
    if (!largeEditor) return;
    largeEditor.destroy();
    largeEditor = null;
    $("editor-container").classList.remove("large-note");
}

// A note of ordinary size that grows past the size goes over to the large-note editor, the caret and the
// selection where they were. `paste`, when given, is put in place of the selection there, so the text area never
// lays out a text that big and the paste is one step of the new editor's undo history.
function enterLargeMode(paste = null) {
    const editor = $("editor");
    const focused = document.activeElement === editor;
    const { selectionStart, selectionEnd, selectionDirection } = editor;
    const text = editor.value;
    editor.value = "";
    showLargeEditor(text);
    if (selectionDirection === "backward") largeEditor.select(selectionEnd, selectionStart);
    else largeEditor.select(selectionStart, selectionEnd);
    if (paste !== null) largeEditor.insert(paste);
    if (focused || paste !== null) largeEditor.focus();
    showPreviewOff();
    announceLargeNote();
}

// A paste of text into the text area that would make the note large: true when it was taken over.
function takeLargePaste(event, text) {
    const editor = $("editor");
    const value = editor.value;
    if (value.length + text.length <= LARGE_NOTE_BYTES / 3) return false;
    if (!isLargeNote(value.slice(0, editor.selectionStart) + text + value.slice(editor.selectionEnd))) return false;
    event.preventDefault();
    enterLargeMode(text);
    return true;
}

// The large-note editor's paste, seen by the page first: true when the page took it (an image).
function onLargeEditorPaste(event) {
    const data = event.clipboardData;
    if (!state.current || !data) return false;
    const image = firstImage(data);
    if (image) {
        event.preventDefault();
        quietly(pasteImageFile(image));
        return true;
    }
    if (data.getData("text/plain") !== "") return false;
    // Text that X11 programs offer without a type reaches the editor only through the web view's own paste,
    // which this leaves running; when that inserted nothing, the clipboard is asked for an image.
    const note = state.current;
    const before = largeEditor.length();
    const editorBefore = largeEditor;
    setTimeout(() => {
        if (largeEditor === editorBefore && largeEditor.length() === before && state.current === note) {
            quietly(pasteClipboardImage());
        }
    }, 0);
    return true;
}

// After a save: the program may have rewritten the front matter (a fresh `updated`, its own form of the tags).
// The editor takes the file's text where it differs; the selection stays with the text it was in, the view does
// not move, and the rest of the editor's undo history stays.
function showSavedText(raw) {
    noteLineEnd = noteLineEnds(raw);
    const next = lineFeedsOnly(raw);
    const before = largeEditor ? largeEditor.text() : $("editor").value;
    if (before === next) return;
    const [from, to] = changedStretch(before, next);
    const stretch = next.slice(from, next.length - (before.length - to));
    if (largeEditor) {
        largeEditor.replaceText(from, to, stretch);
        return;
    }
    const editor = $("editor");
    const [start, end] = carriedSelection(before, next, editor.selectionStart, editor.selectionEnd);
    const { selectionDirection, scrollTop, scrollLeft } = editor;
    editor.setRangeText(stretch, from, to);
    editor.setSelectionRange(start, end, selectionDirection);
    editor.scrollTop = scrollTop;
    editor.scrollLeft = scrollLeft;
    redrawOverlay();
}

function showPreviewOff() {
    forgetPreview();
    $("preview").replaceChildren(el("p", "preview-off", LARGE_NOTE_PREVIEW_TEXT));
}

const LARGE_NOTE_PREVIEW_TEXT = "No preview for notes over 1 MB.";

function announceLargeNote() {
    toast("This note is over 1 MB: highlighting and the live preview are off, and its lines do not wrap.");
}

// Scrolls the caret's line into view: after an insertion made by a script (a pasted image) the text area leaves
// the view where it was, and the new line can lie below it.
function revealCaret() {
    const editor = $("editor");
    const lineHeight = editorLineHeight(editor);
    const top = caretTop(editor, lineHeight);
    if (top < editor.scrollTop) editor.scrollTop = top;
    else if (top + lineHeight > editor.scrollTop + editor.clientHeight) {
        editor.scrollTop = top + lineHeight - editor.clientHeight + lineHeight;
    }
}

// The caret's top within the editor's scrolled content. The overlay lays out the same text in the same box, so
// a point in it says where the editor wraps; without an overlay the lines are counted.
function caretTop(editor, lineHeight) {
    const at = editor.selectionEnd;
    if (!largeEditor) {
        const walker = document.createTreeWalker(overlayCode(), NodeFilter.SHOW_TEXT);
        let passed = 0;
        let target = null;
        let offset = 0;
        // A caret between two text nodes belongs to the start of the second: behind a line end is the next line.
        // At the very end it stands behind the last node's last character.
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            target = node;
            offset = Math.min(at - passed, node.length);
            if (passed + node.length > at) break;
            passed += node.length;
        }
        if (target) {
            const range = document.createRange();
            range.setStart(target, offset);
            const rect = range.getClientRects()[0] ?? range.getBoundingClientRect();
            const overlay = $("editor-highlight");
            return rect.top - overlay.getBoundingClientRect().top + overlay.scrollTop;
        }
    }
    return Number.parseFloat(getComputedStyle(editor).paddingTop) + countLines(editor.value.slice(0, at)) * lineHeight;
}

// ----- note view -----

function drawSubtitle(frontmatter, meta) {
    const subtitle = $("note-meta-subtitle");
    if (!meta) {
        subtitle.replaceChildren();
        subtitle.classList.add("hidden");
    } else {
        const parts = [];
        const hasChip = Boolean(meta.category) && meta.category !== UNCATEGORIZED;
        if (hasChip) parts.push(el("span", "meta-cat", meta.category));
        const tags = Array.isArray(frontmatter?.tags) ? frontmatter.tags : [];
        if (tags.length > 0) {
            if (hasChip) parts.push(el("span", "meta-sep", "·"));
            parts.push(el("span", "meta-tags", tags.map((tag) => `#${tag}`).join(" ")));
        }
        subtitle.replaceChildren(...parts);
        subtitle.classList.toggle("hidden", parts.length === 0);
    }
    const dateOf = (key) => {
        const value = frontmatter ? frontmatter[key] : undefined;
        return value === undefined || value === null || value === "" ? null : String(value);
    };
    state.noteStats = meta ? { words: wordCount(editorText()), created: dateOf("created"), updated: dateOf("updated") } : null;
    drawFooterStats();
}

function attachmentBase() {
    return vaultRoot(state.profile.vaultPath, state.plugins);
}

function addCopyButton(pre) {
    const button = el("button", "copy-code");
    button.type = "button";
    button.title = "Copy Code";
    button.innerHTML = icon("copy");
    button.addEventListener("click", async () => {
        const code = pre.querySelector("code") ?? pre;
        try {
            await copyText(code.textContent);
        } catch {
            toast("Failed to copy code", true);
            return;
        }
        button.innerHTML = icon("check");
        button.classList.add("success");
        setTimeout(() => {
            button.innerHTML = icon("copy");
            button.classList.remove("success");
        }, 2000);
    });
    pre.appendChild(button);
}

// The asynchronous clipboard exists only in secure contexts, which a custom page scheme may not count as.
async function copyText(text) {
    if (navigator.clipboard && navigator.clipboard.writeText) {
        await navigator.clipboard.writeText(text);
        return;
    }
    const scratch = el("textarea");
    scratch.value = text;
    scratch.style.position = "fixed";
    scratch.style.opacity = "0";
    document.body.appendChild(scratch);
    scratch.select();
    const copied = document.execCommand("copy");
    scratch.remove();
    if (!copied) throw new Error("copy refused");
}

// A link in the preview never replaces the page, which holds the user's unsaved text: web links go on to
// the shell, which hands them to the system's browser; a fragment scrolls the preview; anything else (other
// notes, the page's own files, queries, empty or neutralised links) does nothing.
function onPreviewClick(event) {
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link || !event.currentTarget.contains(link)) return;
    const href = link.getAttribute("href");
    if (/^https?:/i.test(href)) return;
    event.preventDefault();
    if (href.startsWith("#")) scrollPreviewTo(href.slice(1));
}

function scrollPreviewTo(fragment) {
    const preview = $("preview");
    let name = fragment;
    try {
        name = decodeURIComponent(fragment);
    } catch {
        // Not percent-encoded text: the fragment as written.
    }
    if (name === "") {
        $("preview-pane").scrollTo({ top: 0 });
        return;
    }
    // Only the preview's own elements: an id written by a note may equal one of the page's.
    const target = [...preview.querySelectorAll("[data-note-id], a[name]")].find(
        (element) => element.dataset.noteId === name || element.getAttribute("name") === name,
    );
    target?.scrollIntoView({ block: "start" });
}

// The preview shares one document with the page, where the first of two equal ids wins and the page's
// styles for its own ids apply: a note's ids (footnote definitions are named by their labels) never enter
// it as ids. They are kept as data-note-id, which a fragment link in the preview scrolls to.
function setPreview(html) {
    const preview = $("preview");
    const parsed = document.createElement("template");
    parsed.innerHTML = html;
    for (const element of parsed.content.querySelectorAll("[id]")) {
        element.dataset.noteId = element.id;
        element.removeAttribute("id");
    }
    const added = placePreviewNodes(preview, [...parsed.content.childNodes]);
    if (state.profile) {
        const base = attachmentBase();
        for (const img of within(added, "img")) {
            const src = img.getAttribute("src");
            if (src && src.startsWith("_attachements/")) img.src = bridge.assetUrl(attachmentFile(base, src));
        }
    }
    for (const pre of within(added, "pre")) {
        if (!pre.querySelector(":scope > .copy-code")) addCopyButton(pre);
    }
}

// The top-level nodes of the last rendering as they came, before images and copy buttons were added: the next
// rendering is compared with them. Laying out a long preview anew took longer than the keystrokes around it,
// so only the nodes that changed are replaced. Empty when the preview shows something else.
let previewSource = [];

function forgetPreview() {
    previewSource = [];
}

// Puts `incoming` into the preview, keeping the shown nodes of the equal first and last ones; returns the nodes
// added.
function placePreviewNodes(preview, incoming) {
    const shown = previewSource;
    const live = [...preview.childNodes];
    previewSource = incoming;
    if (live.length !== shown.length || shown.length === 0) {
        const fresh = incoming.map((node) => node.cloneNode(true));
        preview.replaceChildren(...fresh);
        return fresh;
    }
    const room = Math.min(incoming.length, shown.length);
    let head = 0;
    while (head < room && incoming[head].isEqualNode(shown[head])) head++;
    let tail = 0;
    while (tail < room - head && incoming[incoming.length - 1 - tail].isEqualNode(shown[shown.length - 1 - tail])) tail++;
    const fresh = incoming.slice(head, incoming.length - tail).map((node) => node.cloneNode(true));
    for (const node of live.slice(head, live.length - tail)) node.remove();
    const before = tail > 0 ? live[live.length - tail] : null;
    for (const node of fresh) preview.insertBefore(node, before);
    // A picture is asked for again at every rendering, as when the whole preview was new: one that was missing
    // (its file written after the reference) shows once it is there.
    const kept = [...live.slice(0, head), ...live.slice(live.length - tail)];
    const keptSource = [...incoming.slice(0, head), ...incoming.slice(incoming.length - tail)];
    kept.forEach((node, k) => {
        if (within([node], "img").length === 0) return;
        const again = keptSource[k].cloneNode(true);
        node.replaceWith(again);
        fresh.push(again);
    });
    return fresh;
}

function within(nodes, selector) {
    const found = [];
    for (const node of nodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        if (node.matches(selector)) found.push(node);
        found.push(...node.querySelectorAll(selector));
    }
    return found;
}

// The typist's last gaps between edits, when the last edit came, how many edits there were, and what the last
// rendering took from the request to the drawn preview.
const typingGaps = [];
let lastEditAt = 0;
let edits = 0;
let lastRenderMs = 0;

function schedulePreview() {
    const now = performance.now();
    if (lastEditAt > 0) typingGaps.push(now - lastEditAt);
    if (typingGaps.length > 8) typingGaps.shift();
    lastEditAt = now;
    edits++;
    clearTimeout(previewTimer);
    const pause = previewPause($("editor").value.length, typingGaps, lastRenderMs);
    previewTimer = setTimeout(() => quietly(renderPreview()), pause);
}

async function renderPreview() {
    if (!state.current || largeEditor) return;
    const request = ++previewRequest;
    const note = state.current;
    const started = performance.now();
    const editsBefore = edits;
    const reply = await call("render_markdown", { content: $("editor").value });
    lastRenderMs = performance.now() - started;
    // A reply that an open, a close or a later keystroke overtook would put stale text on screen.
    if (request !== previewRequest || note !== state.current) return;
    // Typed on meanwhile: the rendering scheduled for that text follows, and drawing this one would hold up
    // the keys.
    if (edits !== editsBefore) return;
    setPreview(reply.html);
    drawSubtitle(reply.frontmatter, state.current);
    lastRenderMs = performance.now() - started;
}

function onEditorEdited() {
    state.dirty = true;
    updateSaveButton();
    if (!largeEditor && isLargeNote($("editor").value)) enterLargeMode();
    if (largeEditor) return;
    scheduleOverlay();
    schedulePreview();
}

function insertAtCursor(text) {
    if (largeEditor) {
        largeEditor.focus();
        largeEditor.insert(text);
        return;
    }
    const editor = $("editor");
    editor.focus();
    let inserted = false;
    try {
        inserted = document.execCommand("insertText", false, text);
    } catch {
        inserted = false;
    }
    if (!inserted) editor.setRangeText(text, editor.selectionStart, editor.selectionEnd, "end");
    onEditorEdited();
    revealCaret();
}

async function confirmDiscard() {
    if (!state.dirty) return true;
    const title = (state.current && state.current.title) || "This note";
    const answer = await confirmDialog("Unsaved changes", `"${title}" has unsaved changes. Discard them?`, "Discard");
    return answer === true;
}

async function openNote(path, force = false) {
    if (!force && !(await confirmDiscard())) return;
    const reply = await call("note_read", { path });
    showReadNote(reply, false);
    clearSearch();
    showView("content");
}

// Puts a note as the disk holds it on screen, clean. The open note read again (`keep`) leaves the caret, the
// selection and the view where they were, carried over the stretch that changed, and stays in the editor it is
// in; another note starts at its top.
function showReadNote(reply, keep) {
    clearTimeout(previewTimer);
    previewRequest++;
    const editor = $("editor");
    const wasLarge = largeEditor !== null;
    state.current = reply.meta;
    state.dirty = false;
    rememberDiskText(reply.meta.path, reply.raw);
    updateSaveButton();
    updateNoteButtons();
    if (keep && (wasLarge || !isLargeNote(reply.raw))) {
        showSavedText(reply.raw);
    } else {
        setEditorText(reply.raw);
        editor.setSelectionRange(0, 0);
        editor.scrollTop = 0;
        editor.scrollLeft = 0;
        redrawOverlay();
    }
    const previewPane = $("preview-pane");
    const previewPlace = keep ? [previewPane.scrollTop, previewPane.scrollLeft] : [0, 0];
    forgetPreview();
    if (largeEditor) showPreviewOff();
    else setPreview(reply.html);
    [previewPane.scrollTop, previewPane.scrollLeft] = previewPlace;
    if (largeEditor && !(keep && wasLarge)) announceLargeNote();
    setTitle(reply.meta.title);
    drawSubtitle(reply.frontmatter, reply.meta);
    drawSidebar();
}

function closeNote() {
    clearTimeout(previewTimer);
    previewRequest++;
    state.current = null;
    state.dirty = false;
    updateSaveButton();
    updateNoteButtons();
    setEditorText("");
    forgetPreview();
    $("preview").replaceChildren();
    redrawOverlay();
    const title = $("note-title");
    title.textContent = "No note selected";
    title.classList.add("empty");
    drawSubtitle(null, null);
    showView("empty-view");
    drawSidebar();
}

// A save asked for while one is under way follows it; one asked for while the disk question is open is that save.
let saveUnderWay = null;
let diskQuestionOpen = false;

function saveNote() {
    if (diskQuestionOpen) return saveUnderWay;
    // Nothing to write, but the user asked for the note as it stands: as it stands on disk, then.
    if (state.current && !state.dirty && !saveUnderWay) return checkOpenNoteOnDisk();
    const before = saveUnderWay;
    const run = (async () => {
        if (before) await before.catch(() => {});
        await saveOnce();
    })();
    saveUnderWay = run;
    const settle = () => {
        if (saveUnderWay === run) saveUnderWay = null;
    };
    run.then(settle, settle);
    return run;
}

async function saveOnce() {
    if (!state.current || !state.dirty) return;
    const note = state.current;
    const sent = editorText();
    const expected = await knownDigest(note.path);
    let args = expected === null ? { path: note.path, content: sent } : { path: note.path, content: sent, diskSha256: expected };
    let meta;
    for (;;) {
        try {
            meta = await bridge.invoke("note_save", args);
            break;
        } catch (err) {
            const message = errorText(err);
            const kind = diskConflictKind(message, note.path);
            if (!kind) {
                toast(message, true);
                addConsoleLine({ ts: timeNow(), level: "error", source: "ui", message });
                throw err;
            }
            const answer = await askAboutDisk(note, kind);
            if (answer === "overwrite") args = { path: note.path, content: sent };
            else if (answer === "write-back") args = { path: note.path, content: sent, diskSha256: "" };
            else if (answer === "reload") return reloadOpenNote(note);
            else return;
        }
    }
    state.current = meta;
    // Typing while the save was under way is not in the file yet.
    state.dirty = editorText() !== sent;
    updateSaveButton();
    if (await diskHoldsSent(meta.path, sent)) {
        setTitle(meta.title);
        drawSubtitle({}, meta);
        await refreshNotes();
        toast("Saved");
        return;
    }
    const reply = await call("note_read", { path: meta.path });
    rememberDiskText(meta.path, reply.raw);
    if (editorText() === sent) showSavedText(reply.raw);
    setTitle(meta.title);
    drawSubtitle(reply.frontmatter, meta);
    await refreshNotes();
    toast("Saved");
}

function toggleEditor() {
    const content = $("content");
    const hide = !content.classList.contains("editor-hidden");
    content.classList.toggle("editor-hidden", hide);
    // The stored split is inline and would outrank the style sheet's full-width preview.
    content.style.gridTemplateColumns = hide ? "" : paneSplit() ?? "";
}

// ----- the open note and the disk -----

// The open note's text as the page last read or wrote it: its path and the SHA-256 of its bytes, a promise (a
// large note is digested while the user goes on). A save replaces that text only; any other text the disk
// holds then came from another writer, and the user decides which one the note keeps.
let diskText = null;

function rememberDiskText(path, raw) {
    const digest = textSha256(raw);
    digest.catch(() => {});
    diskText = { path, digest };
}

// The digest of the note's text as last read or written, or null when the page has none for that path.
async function knownDigest(path) {
    return diskText && diskText.path === path ? diskText.digest.catch(() => null) : null;
}

// A text without front matter is written as it was sent: when the disk holds it, reading it back would only copy
// it across again, which a large note pays for in seconds. The disk's digest decides, as another writer may
// have come in between.
async function diskHoldsSent(path, sent) {
    if (/^\ufeff?---/.test(sent)) return false;
    const [disk, own] = await Promise.all([
        bridge.invoke("note_digest", { path }).catch(() => null),
        textSha256(sent).catch(() => undefined),
    ]);
    if (disk !== own) return false;
    diskText = { path, digest: Promise.resolve(own) };
    return true;
}

// The question a refused save asks: "overwrite", "reload" or "write-back", or null to go on editing.
async function askAboutDisk(note, kind) {
    diskQuestionOpen = true;
    try {
        return await diskQuestion(note, kind);
    } finally {
        diskQuestionOpen = false;
    }
}

function diskQuestion(note, kind) {
    const named = `"${note.title || note.name}" (${note.path})`;
    if (kind === "gone") {
        return showDialog("Note deleted on disk", (body) => {
            body.appendChild(
                el("p", "modal-message", `${named} was deleted or moved on disk while you edited it. Write your text back as this note, or cancel and keep editing?`),
            );
            return [
                ["Cancel", "btn", null],
                ["Write back", "btn primary", () => "write-back"],
            ];
        });
    }
    return showDialog("Note changed on disk", (body) => {
        body.appendChild(
            el(
                "p",
                "modal-message",
                `${named} was changed on disk by another program since it was opened or saved here. Overwrite it with your text, reload the text on disk and drop your changes, or cancel and keep editing?`,
            ),
        );
        return [
            ["Cancel", "btn", null],
            ["Reload from disk", "btn", () => "reload"],
            ["Overwrite", "btn danger-solid", () => "overwrite"],
        ];
    });
}

async function reloadOpenNote(note) {
    const reply = await call("note_read", { path: note.path });
    if (state.current !== note) return;
    showReadNote(reply, true);
    toast(`Reloaded "${reply.meta.title || reply.meta.name}" from disk`);
}

// A clean open note takes the text another writer left on disk; a dirty one keeps the user's text, and its save
// asks. A check asked for while one runs runs once more after it, since the disk may have changed since it read.
let diskCheck = null;
let diskCheckAgain = false;

function checkOpenNoteOnDisk() {
    if (diskCheck) {
        diskCheckAgain = true;
        return diskCheck;
    }
    diskCheck = (async () => {
        do {
            diskCheckAgain = false;
            await compareWithDisk();
        } while (diskCheckAgain);
    })().finally(() => {
        diskCheck = null;
    });
    return diskCheck;
}

async function compareWithDisk() {
    const note = state.current;
    const untouched = () => state.current === note && !state.dirty && !saveUnderWay;
    if (!note || !untouched()) return;
    // The digest first: the note itself crosses over only when it changed.
    const disk = await bridge.invoke("note_digest", { path: note.path }).catch(() => undefined);
    if (disk === undefined || !untouched()) return;
    if (disk === null) {
        // Gone: a clean note closes, as when the program tells of the change.
        await refreshNotes();
        if (untouched() && !state.notes.some((item) => item.path === note.path)) closeNote();
        return;
    }
    const known = await knownDigest(note.path);
    if (!untouched() || known === disk) return;
    const reply = await bridge.invoke("note_read", { path: note.path }).catch(() => null);
    if (!reply || !untouched()) return;
    showReadNote(reply, true);
    toast(`"${reply.meta.title || reply.meta.name}" changed on disk and was reloaded`);
}

// The window coming back to the front is when another program's change is most likely waiting.
function watchTheDisk() {
    window.addEventListener("focus", () => quietly(checkOpenNoteOnDisk()));
    document.addEventListener("visibilitychange", () => {
        if (document.visibilityState === "visible") quietly(checkOpenNoteOnDisk());
    });
}

// ----- image paste -----

function firstImage(data) {
    for (const item of data.items ?? []) {
        if (item.type.startsWith("image/")) {
            const file = item.getAsFile();
            if (file) return file;
        }
    }
    for (const file of data.files ?? []) {
        if (file.type.startsWith("image/")) return file;
    }
    return null;
}

// The file's bytes as base64 text, made by the web view away from the page's thread: as a list of numbers, a
// picture of megabytes held the page for a second on its way to the program.
function readAsBase64(file) {
    return new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => {
            const url = String(reader.result);
            resolve(url.slice(url.indexOf(",") + 1));
        };
        reader.onerror = () => reject(reader.error ? reader.error.message : "the pasted file cannot be read");
        reader.readAsDataURL(file);
    });
}

async function pasteImageFile(file) {
    try {
        const base64 = await readAsBase64(file);
        const path = await call("attachment_save", { base64, ext: pastedImageExtension(file.type) });
        insertAtCursor(`![](${path})`);
        toast("Image saved to _attachements/");
    } catch (err) {
        toast(`Failed to save image attachment: ${errorText(err)}`, true);
    }
}

async function pasteClipboardImage() {
    let path;
    try {
        path = await call("clipboard_image_save");
    } catch (err) {
        toast(`Clipboard image save failed: ${errorText(err)}`, true);
        return;
    }
    if (path === null || path === undefined) {
        toast("No image found in clipboard", true);
        return;
    }
    insertAtCursor(`![](${path})`);
    toast("Image saved to _attachements/");
}

// The shell's word that Ctrl+V (or Shift+Insert) met a clipboard holding a picture and no text: the web view's
// own paste would have found nothing to insert.
function onPastePicture() {
    if (!state.current || document.activeElement !== $("editor")) return;
    quietly(pasteClipboardImage());
}

function onPaste(event) {
    if (!state.current || !event.clipboardData) return;
    const data = event.clipboardData;
    const image = firstImage(data);
    if (image) {
        event.preventDefault();
        quietly(pasteImageFile(image));
        return;
    }
    const text = data.getData("text/plain");
    if (text !== "" && takeLargePaste(event, text)) return;
    if ([...data.types].includes("text/plain")) return;
    // X11 programs offer text as UTF8_STRING or STRING, which reaches this event without a type while the
    // editor's own paste still inserts it. So that paste runs first, and the clipboard is asked for an
    // image only when it inserted nothing (it then still reports an empty insertion).
    const editor = event.currentTarget;
    const note = state.current;
    const before = editor.value;
    setTimeout(() => {
        if (editor.value === before && state.current === note) quietly(pasteClipboardImage());
    }, 0);
}

// ----- quitting -----

let quitQuestion = null;

// The shell asks before the window closes (Ctrl+Q, File › Quit, the window's close button) and ends the
// program only when the page says so: unsaved changes are asked about first, as before leaving a note.
async function onQuitRequested() {
    // Asked again while the question is up: the question stands.
    if (quitQuestion) return;
    quitQuestion = confirmDiscard();
    let leave = false;
    try {
        leave = await quitQuestion;
    } finally {
        quitQuestion = null;
    }
    if (leave) await call("app_quit");
}

// ----- dialogs -----

function dialogIcon(title) {
    const lower = title.toLowerCase();
    if (lower.includes("about")) {
        const logo = el("img", "dialog-logo");
        logo.src = "logo.png";
        logo.alt = "";
        logo.width = 16;
        logo.height = 16;
        logo.style.borderRadius = "4px";
        return logo;
    }
    let name = "page";
    if (lower.includes("settings")) name = "gear";
    else if (lower.includes("new note")) name = "newPage";
    else if (lower.includes("rename")) name = "pencil";
    else if (lower.includes("delete")) name = "trash";
    else if (lower.includes("help")) name = "question";
    return iconNode(name, "dialog-icon");
}

const openDialogs = [];

// A button's answer that keeps its dialog open (a form whose values are being checked).
const STAY_OPEN = Symbol("stay open");

// Tab and Shift+Tab go round the controls of the topmost dialog: behind its scrim, Enter would act on the page.
function cycleFocus(dialog, event) {
    event.preventDefault();
    const stops = [...dialog.querySelectorAll("input, select, textarea, button, a[href], [tabindex]")].filter(
        (node) => !node.disabled && node.tabIndex >= 0 && node.getClientRects().length > 0,
    );
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement);
    const step = event.shiftKey ? -1 : 1;
    const next = at < 0 ? (event.shiftKey ? stops.length - 1 : 0) : (at + step + stops.length) % stops.length;
    stops[next].focus();
}

// Shows a dialog; `build` fills the body and returns the buttons as [label, class, answer-maker] rows.
// Resolves with the pressed button's answer, or null when the dialog is cancelled in any way.
function showDialog(title, build) {
    return new Promise((resolve) => {
        const scrim = el("div", "modal-scrim");
        const dialog = el("div", "modal");
        dialog.setAttribute("role", "dialog");
        dialog.setAttribute("aria-modal", "true");
        const header = el("div", "modal-header");
        header.append(dialogIcon(title), el("span", "modal-title", title));
        const body = el("div", "modal-body");
        const footer = el("div", "modal-footer");
        // A dialog opened over another gives the focus back to it when it closes, or the focus would fall to
        // the page behind both.
        const opener = document.activeElement;
        let done = false;
        const finish = (answer) => {
            if (done) return;
            done = true;
            openDialogs.splice(openDialogs.indexOf(finish), 1);
            document.removeEventListener("keydown", onKey, true);
            scrim.remove();
            if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
            resolve(answer);
        };
        const onKey = (event) => {
            // With dialogs stacked (a shortcut pressed while one is open), keys belong to the topmost only.
            if (openDialogs.at(-1) !== finish) return;
            // WebKitGTK gives Shift+Tab (ISO_Left_Tab) the key "Unidentified"; its code is still "Tab".
            if (event.key === "Tab" || event.code === "Tab") {
                cycleFocus(dialog, event);
                return;
            }
            if (event.key !== "Escape") return;
            event.preventDefault();
            event.stopPropagation();
            finish(null);
        };
        const rows = build(body, finish);
        for (const [label, cls, answer] of rows) {
            const button = el("button", cls, label);
            button.type = "button";
            button.addEventListener("click", () => {
                const value = answer ? answer() : null;
                if (value !== STAY_OPEN) finish(value);
            });
            footer.appendChild(button);
        }
        dialog.append(header, body, footer);
        scrim.appendChild(dialog);
        scrim.addEventListener("mousedown", (event) => {
            if (event.target === scrim) finish(null);
        });
        openDialogs.push(finish);
        document.addEventListener("keydown", onKey, true);
        $("modal-root").appendChild(scrim);
        const first = dialog.querySelector("input, select, button");
        if (first) first.focus();
    });
}

function infoDialog(title, content) {
    return showDialog(title, (body) => {
        body.classList.add("markdown-body");
        if (typeof content === "string") body.innerHTML = content;
        else body.appendChild(content);
        return [["Close", "btn primary", () => true]];
    });
}

function confirmDialog(title, message, okLabel = "Delete") {
    return showDialog(title, (body) => {
        body.appendChild(el("p", "modal-message", message));
        return [
            ["Cancel", "btn", null],
            [okLabel, "btn danger-solid", () => true],
        ];
    });
}

// Fields are {key, label, value, kind: "text" | "number" | "select", options}. `check`, when given, sees the
// values on OK or Enter and answers null to accept them, or an object from field keys to what is wrong with
// each: the form then stays open with the user's values and says so beside each field (an empty object keeps it
// open without a word, for a question asked over the form and cancelled).
function formDialog(title, fields, okLabel = "Save", check = null) {
    return showDialog(title, (body, finish) => {
        const inputs = new Map();
        const anchors = new Map();
        const errors = new Map();
        const values = () => Object.fromEntries([...inputs].map(([key, input]) => [key, input.value]));
        const showProblems = (problems) => {
            let first = null;
            for (const [key, input] of inputs) {
                errors.get(key)?.remove();
                errors.delete(key);
                input.removeAttribute("aria-invalid");
                input.removeAttribute("aria-describedby");
                if (!problems[key]) continue;
                const note = el("div", "field-error", problems[key]);
                note.id = `${input.id}-error`;
                note.setAttribute("role", "alert");
                anchors.get(key).after(note);
                errors.set(key, note);
                input.setAttribute("aria-invalid", "true");
                input.setAttribute("aria-describedby", note.id);
                first ??= input;
            }
            if (first) first.focus();
        };
        let checking = false;
        const submit = async () => {
            if (checking) return;
            checking = true;
            try {
                const answer = values();
                const problems = check ? await check(answer) : null;
                if (problems) showProblems(problems);
                else finish(answer);
            } finally {
                checking = false;
            }
        };
        for (const field of fields) {
            const id = `field-${field.key}`;
            const row = el("div", "field");
            const label = el("label", "field-label", field.label);
            label.htmlFor = id;
            let input;
            if (field.kind === "select") {
                input = el("select", "field-input");
                // A stored value the list does not know stays choosable, so saving the form does not blank it.
                const known = field.value === undefined || field.options.includes(field.value);
                for (const option of known ? field.options : [...field.options, field.value]) {
                    const node = el("option", "", option);
                    node.value = option;
                    input.appendChild(node);
                }
            } else {
                input = el("input", "field-input");
                input.type = field.kind === "number" ? "number" : "text";
                input.addEventListener("keydown", (event) => {
                    if (event.key !== "Enter") return;
                    event.preventDefault();
                    quietly(submit());
                });
            }
            input.id = id;
            input.value = field.value ?? "";
            inputs.set(field.key, input);
            anchors.set(field.key, input);
            row.appendChild(label);
            if (field.key === "vaultPath") {
                const line = el("div", "field-with-button");
                // The page's dialog inputs take the full width; beside the button the field takes what is left.
                Object.assign(line.style, { display: "flex", gap: "8px", alignItems: "center" });
                input.style.flex = "1";
                const browse = el("button", "btn icon");
                browse.type = "button";
                browse.title = "Browse folder…";
                browse.innerHTML = icon("folder");
                browse.addEventListener("click", () =>
                    quietly(
                        call("pick_vault_directory").then((picked) => {
                            if (picked !== null && picked !== undefined) input.value = picked;
                        }),
                    ),
                );
                line.append(input, browse);
                anchors.set(field.key, line);
                const reveal = el("button", "link-button", "Reveal in File Explorer");
                reveal.type = "button";
                reveal.addEventListener("click", () => quietly(call("open_vault_folder")));
                row.append(line, reveal);
            } else {
                row.appendChild(input);
            }
            body.appendChild(row);
        }
        return [
            ["Cancel", "btn", null],
            [
                okLabel,
                "btn primary",
                () => {
                    quietly(submit());
                    return STAY_OPEN;
                },
            ],
        ];
    });
}

const HELP_HTML =
    "<p><strong>Notes</strong> are markdown files in your vault; folders are categories.</p>" +
    "<p><strong>Search:</strong> terms are ANDed · <code>\"exact phrase\"</code> · <code>tag:dev</code> · " +
    "<code>category:Projects</code> · <code>title:x</code> · <code>-excluded</code></p>" +
    "<p><strong>Plugins:</strong> drop <code>&lt;Name&gt;/plugin.json</code> + an entrypoint into " +
    "<code>_plugins/</code>, then Plugins → Refresh.</p>" +
    "<p><strong>CLI:</strong> <code>tavelo list · show · new · edit · rename · delete · import · " +
    "search · plugins · run · settings</code></p>" +
    "<p><strong>Shortcuts:</strong> Ctrl+N new · Ctrl+S save · Ctrl+R refresh · Ctrl+Z undo · " +
    "Esc closes search/modal</p>" +
    "<p><strong>Images:</strong> copy any image and paste it into the editor — it is saved to " +
    "<code>_attachements/</code> and referenced automatically.</p>";

const ABOUT_HTML =
    '<div style="display:flex;flex-direction:column;align-items:center;text-align:center;gap:8px">' +
    '<img src="logo.png" alt="Tavelo" width="72" height="72" style="border-radius:16px">' +
    '<div style="font-family:var(--font-display);font-size:18px;font-weight:600">Tavelo 0.1.0</div>' +
    '<div style="font-size:13.5px;color:var(--text-secondary)">A personal note editor for the LLM era.</div>' +
    '<p style="font-size:12.5px;line-height:1.5;color:var(--text-secondary)">Made with care by the Tavelo authors.' +
    "<br>Your notes stay yours, as plain markdown.</p></div>";

function importDoneBody(payload) {
    const holder = el("div");
    holder.appendChild(el("p", "", `Imported ${payload.count} file(s):`));
    const list = el("ul");
    for (const file of payload.files ?? []) list.appendChild(el("li", "", String(file)));
    if (list.childElementCount > 0) holder.appendChild(list);
    // Files the vault refused, each with its reason; the program sends them only when there are some.
    const failed = Array.isArray(payload.failed) ? payload.failed : [];
    if (failed.length > 0) {
        const heading = el("p", "import-failed", `Not imported: ${failed.length} file(s):`);
        heading.style.color = "var(--danger)";
        holder.appendChild(heading);
        const reasons = el("ul", "import-failed-files");
        for (const failure of failed) {
            const item = el("li");
            item.append(el("strong", "", String(failure?.file ?? "")), ` \u2014 ${String(failure?.reason ?? "")}`);
            reasons.appendChild(item);
        }
        holder.appendChild(reasons);
    }
    return holder;
}

// ----- actions -----

// New note and Rename end on another note: once a name is given, unsaved edits are asked about with the form
// still open beneath the question, so Cancel goes back to it as it was.
async function discardBeforeLeaving(values) {
    if (values.name.trim() === "") return null;
    return (await confirmDiscard()) ? null : {};
}

async function newNote() {
    const answer = await formDialog(
        "New note",
        [
            { key: "name", label: "Name", value: "" },
            { key: "category", label: categoryLabel(state.notes), value: "" },
        ],
        "Create",
        discardBeforeLeaving,
    );
    if (!answer || answer.name.trim() === "") return;
    const meta = await call("note_create", { name: answer.name, category: answer.category ?? "" });
    await refreshNotes();
    await openNote(meta.path, true);
}

async function renameNote() {
    if (!state.current) return;
    const note = state.current;
    const answer = await formDialog(
        "Rename note",
        [
            { key: "name", label: "Note name", value: note.name },
            { key: "category", label: categoryLabel(state.notes), value: note.category || UNCATEGORIZED },
        ],
        "Save",
        discardBeforeLeaving,
    );
    if (!answer || answer.name.trim() === "") return;
    const newCategory = answer.category === UNCATEGORIZED ? "" : answer.category;
    const meta = await call("note_rename", { path: note.path, newName: answer.name, newCategory });
    state.current = meta;
    await refreshNotes();
    await openNote(meta.path, true);
}

async function deleteNote() {
    if (!state.current) return;
    const note = state.current;
    const answer = await confirmDialog("Delete note", `Move "${note.title}" to the trash?`, "Delete");
    if (answer !== true) return;
    await call("note_delete", { path: note.path });
    await refreshNotes();
    closeNote();
}

async function openSettings() {
    const profile = await call("settings_get");
    const switches = (values) => values.vaultPath !== profile.vaultPath;
    const fields = [
        { key: "vaultPath", label: "Vault path", value: profile.vaultPath },
        { key: "editorFontSize", label: "Editor font size", kind: "number", value: String(profile.editorFontSize) },
        {
            key: "themeMode",
            label: "Appearance",
            kind: "select",
            options: ["system", "light", "dark"],
            value: profile.themeMode || "system",
        },
        { key: "theme", label: "Theme color", kind: "select", options: ["fluent-blue"], value: profile.theme },
        {
            key: "logLevel",
            label: "Log level",
            kind: "select",
            options: ["debug", "info", "warn", "error"],
            value: profile.logLevel,
        },
    ];
    const answer = await formDialog("Settings", fields, "Save", async (values) => {
        const problems = settingsFormProblems(values);
        if (problems) return problems;
        return switches(values) && !(await confirmDiscard()) ? {} : null;
    });
    if (!answer) return;
    const saved = profileFromForm(answer);
    // The open note belongs to the vault it came from: left open, a save would write it over the other vault's
    // note of the same path. It closes before the switch, so the "vault-changed" that comes meanwhile keeps
    // nothing of the old vault.
    const switching = switches(answer);
    const left = switching ? state.current : null;
    if (switching) closeNote();
    try {
        await call("settings_set", { profile: saved });
    } catch (err) {
        // The program still serves the old vault; its note comes back as stored (the edits were given up).
        if (left) quietly(openNote(left.path, true));
        throw err;
    }
    applyProfile(saved);
    toast("Settings saved");
    if (switching) await enterVault();
}

async function runPlugin(name) {
    openConsole();
    addConsoleLine({ ts: timeNow(), level: "info", source: "plugin", message: `▶ ${name} starting…` });
    const result = await call("plugin_run", { name, note: state.current ? state.current.path : null });
    addConsoleLine({
        ts: timeNow(),
        level: result.code === 0 ? "info" : "error",
        source: "plugin",
        message: `■ ${name} exited with code ${result.code} (${result.durationMs} ms)`,
    });
}

async function menuAction(id) {
    if (typeof id !== "string") return;
    if (id.startsWith("plugin:")) return runPlugin(id.slice("plugin:".length));
    switch (id) {
        case "new_note":
            return newNote();
        case "refresh":
            await refreshNotes();
            await checkOpenNoteOnDisk();
            state.plugins = await call("plugin_list", { refresh: false });
            drawFooterStats();
            toast("Vault refreshed");
            return;
        case "settings":
            return openSettings();
        case "plugins_refresh":
            state.plugins = await call("plugin_list", { refresh: true });
            drawFooterStats();
            toast(`${state.plugins.length} plugin(s) available`);
            return;
        case "help":
            return infoDialog("Help", HELP_HTML);
        case "about":
            return infoDialog("About Tavelo", ABOUT_HTML);
        default:
            // Items added to the menu later do nothing here until the page learns them.
            return;
    }
}

async function onVaultChanged() {
    await refreshNotes();
    const open = state.current;
    if (open && !state.notes.some((note) => note.path === open.path)) {
        // Unsaved text stays on screen: its save offers to write it back.
        if (!state.dirty) closeNote();
    } else if (open) {
        await checkOpenNoteOnDisk();
    }
    // The plugins may have changed with the vault: the footer counts them and pasted images find the root by them.
    state.plugins = await call("plugin_list", { refresh: false });
    drawFooterStats();
}

// A vault switched to starts as the first one did: its notes and plugins, then its first note.
async function enterVault() {
    await onVaultChanged();
    if (state.current) return;
    if (state.notes.length > 0) await openNote(state.notes[0].path, true);
    else closeNote();
}

// ----- search -----

function clearSearch() {
    clearTimeout(searchTimer);
    searchRequest++;
    $("search-input").value = "";
}

async function runSearch() {
    const request = ++searchRequest;
    const query = $("search-input").value.trim();
    if (query === "") {
        showNoteOrEmpty();
        return;
    }
    const hits = await call("search_query", { q: query });
    if (request !== searchRequest) return;
    const results = $("search-results");
    results.replaceChildren();
    $("search-summary").textContent = searchSummary(hits.length, query);
    for (const hit of hits) {
        const card = el("button", "result");
        card.type = "button";
        card.append(
            el("div", "result-title", hit.note.title),
            el("div", "result-meta", `${hit.note.category} · ${hit.note.path} · score ${hit.score}`),
        );
        for (const snippet of hit.snippets) {
            const part = el("div", "result-snippet");
            part.innerHTML = snippet;
            card.appendChild(part);
        }
        card.addEventListener("click", () => quietly(openNote(hit.note.path)));
        results.appendChild(card);
    }
    showView("search-view");
}

function wireSearch() {
    const input = $("search-input");
    input.addEventListener("input", () => {
        clearTimeout(searchTimer);
        searchTimer = setTimeout(() => quietly(runSearch()), 180);
    });
    input.addEventListener("keydown", (event) => {
        if (event.key !== "Escape") return;
        clearSearch();
        showNoteOrEmpty();
    });
}

// ----- start-up -----

function onShortcut(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const actions = {
        s: () => saveNote(),
        n: () => newNote(),
        r: () => menuAction("refresh"),
        b: async () => toggleSidebar(),
    };
    const action = actions[event.key.toLowerCase()];
    if (!action) return;
    event.preventDefault();
    quietly(action());
}

function wireControls() {
    const editor = $("editor");
    $("note-tree").addEventListener("click", onTreeClick);
    editor.addEventListener("input", onEditorEdited);
    editor.addEventListener("paste", onPaste);
    $("preview").addEventListener("click", onPreviewClick);
    const click = (id, action) => $(id).addEventListener("click", () => quietly(Promise.resolve().then(action)));
    click("btn-theme", toggleTheme);
    click("btn-save", saveNote);
    click("btn-rename", renameNote);
    click("btn-delete", deleteNote);
    click("btn-edit", toggleEditor);
    click("btn-toggle-sidebar", toggleSidebar);
    wireSearch();
    click("footer-toggle", () => $("footer").classList.toggle("collapsed"));
    click("console-clear", clearConsole);
    document.addEventListener("keydown", onShortcut);
    watchTheDisk();
}

function readStoredState() {
    try {
        const closed = JSON.parse(storageGet("closedCats") ?? "[]");
        if (Array.isArray(closed)) state.closedCategories = new Set(closed.filter((name) => typeof name === "string"));
    } catch {
        state.closedCategories = new Set();
    }
    state.sidebarCollapsed = storageGet("sidebarCollapsed") === "true";
}

async function start() {
    readStoredState();
    prepareOverlay();
    applyProfile(await call("settings_get"));
    call("highlight_css").then(appendHighlightSheets, () => {});
    state.notes = await call("note_list");
    state.plugins = await call("plugin_list", { refresh: false });
    drawSidebar();
    for (const entry of await call("log_history")) addConsoleLine(entry);

    const handle = (promiseOrValue) => Promise.resolve(promiseOrValue).catch(() => {});
    bridge.listen("menu-action", (id) => handle(menuAction(id)));
    bridge.listen("log-entry", (entry) => addConsoleLine(entry));
    bridge.listen("plugin-output", (payload) =>
        addConsoleLine({
            ts: timeNow(),
            level: payload.stream === "stderr" ? "warn" : "info",
            source: payload.plugin,
            message: payload.line,
        }),
    );
    bridge.listen("vault-changed", () => handle(onVaultChanged()));
    bridge.listen("import-done", (payload) => handle(infoDialog("Import complete", importDoneBody(payload))));
    bridge.listen("quit-requested", () => handle(onQuitRequested()));
    bridge.listen("paste-picture", onPastePicture);

    wireControls();
    prepareZoom();
    prepareSplitters();
    applySidebarState();
    if (state.notes.length > 0) await openNote(state.notes[0].path, true);
    else closeNote();
    drawFooterStats();
}

if (bridge) {
    start().catch((err) => {
        console.error("start-up failed:", err);
        toast(errorText(err), true);
    });
}
