// The page's script: client state, note view, dialogs and the program's events.
// The pure helpers at the top are exported so that node's test runner can check them without a browser;
// everything that touches the page runs only when the shell's bridge exists.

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
    const runs = body.match(/\S+/g);
    return runs ? runs.length : 0;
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
const LINK = "(!?\\[[^\\n<]+?\\]\\([^\\n<]+?\\))";
const TAG = "(^|\\s)(#[A-Za-z0-9_-]+)";

// The inline rules never reach across a line end, so they run line by line; a line seen before (the editor
// redraws the whole text on every keystroke) is taken from `cache` instead of being scanned again.
function inlineRules(line) {
    let html = outsideTags(line, INLINE_CODE, (code) => `\`${span("hl-md-code", code)}\``);
    html = outsideTags(html, BOLD, (mark, run) => `${mark}${span("hl-md-bold", run)}${mark}`);
    html = outsideTags(html, ITALIC, (mark, run) => `${mark}${span("hl-md-italic", run)}${mark}`);
    html = outsideTags(html, LINK, (link) => span("hl-md-link", link));
    return outsideTags(html, TAG, (before, tag) => `${before}${span("hl-md-tag", tag)}`);
}

const INLINE_CACHE_LIMIT = 50000;

// The editor overlay's HTML. The text is escaped first; every later rule only adds spans, so the overlay keeps
// exactly the editor's characters and every glyph stays under the caret.
export function highlightMarkdown(text, cache = null) {
    if (text === "") return "";
    let html = text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

    html = html.replace(/```[\s\S]*?```/g, (m) => span("hl-md-codeblock", m));
    html = html.replace(/^---\r?\n[\s\S]*?^---/m, (m) => span("hl-frontmatter", m));
    html = html.replace(/^#{1,6}\s.*$/gm, (m) => span("hl-md-header", m));
    html = html.replace(/^\s*&gt;\s.*$/gm, (m) => span("hl-md-quote", m));
    html = html.replace(/^\s*(?:[-*+]|\d+\.)\s/gm, (m) => span("hl-md-list", m));

    if (cache && cache.size > INLINE_CACHE_LIMIT) cache.clear();
    const lines = html.split("\n");
    for (let i = 0; i < lines.length; i++) {
        let done = cache ? cache.get(lines[i]) : undefined;
        if (done === undefined) {
            done = inlineRules(lines[i]);
            if (cache) cache.set(lines[i], done);
        }
        lines[i] = done;
    }
    return lines.join("\n");
}

// Cuts the overlay's HTML into pieces of whole lines, each a balanced fragment: the spans still open at a cut are
// closed there and opened again in the next piece. Pieces end at empty lines (and after at most 200 lines), so an
// edit changes only the piece it falls in and the page lays out just that one again.
export function overlaySegments(html) {
    const segments = [];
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
                prefix = open.join("");
                start = i + 1;
                lines = 0;
            }
            lineHasText = false;
        } else if (c !== 13) {
            lineHasText = true;
        }
    }
    if (start < html.length) segments.push(prefix + html.slice(start));
    return segments;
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

function addConsoleLine(entry) {
    const level = String(entry.level ?? "");
    const line = el("div", "log-line");
    if (/^[a-z]+$/.test(level)) line.classList.add(level);
    line.append(
        el("span", "log-ts", String(entry.ts ?? "")),
        el("span", "log-src", String(entry.source ?? "")),
        el("span", "log-msg", String(entry.message ?? "")),
    );
    const lines = $("console-lines");
    lines.appendChild(line);
    for (let extra = consoleOverflow(lines.childElementCount); extra > 0; extra--) lines.firstElementChild.remove();
    statusText = `${entry.source}: ${entry.message}`;
    // Scrolling reads the layout; one read per frame keeps a burst of lines from laying the page out per line.
    if (!consoleFramePending) {
        consoleFramePending = true;
        requestAnimationFrame(() => {
            consoleFramePending = false;
            lines.scrollTop = lines.scrollHeight;
            $("console").scrollTop = $("console").scrollHeight;
            drawFooterStats();
        });
    }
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

function appendHighlightSheets(reply) {
    const style = el("style");
    style.textContent =
        "@media (prefers-color-scheme: light) {\n" +
        `${reply.light}\n}\n` +
        "@media (prefers-color-scheme: dark) {\n" +
        `${reply.dark}\n}`;
    document.head.appendChild(style);
}

// ----- sidebar -----

async function refreshNotes() {
    state.notes = await call("vault_refresh");
    drawSidebar();
}

let sidebarShape = null;

// The tree is rebuilt only when what it shows changed; opening a note or a refresh that finds the same notes
// just moves the active mark, since laying out thousands of rows again is what costs.
function drawSidebar() {
    const tree = $("note-tree");
    const groups = groupNotes(state.notes);
    const shape = JSON.stringify(groups.map((g) => [g.name, g.notes.map((n) => [n.path, n.title || n.name])]));
    if (shape !== sidebarShape) {
        sidebarShape = shape;
        tree.replaceChildren(...groups.map(drawCategory));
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
    for (const note of group.notes) {
        const item = el("button", "note-item", note.title || note.name);
        item.type = "button";
        item.title = note.path;
        item.dataset.path = note.path;
        section.appendChild(item);
    }
    return section;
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
    const storedWidth = storageGet("sidebarW");
    if (storedWidth !== null && SIDEBAR_WIDTH_FORM.test(storedWidth)) {
        document.documentElement.style.setProperty("--sidebar-w", storedWidth);
    }
    const split = paneSplit();
    if (split) $("content").style.gridTemplateColumns = split;

    dragSplitter($("splitter-sidebar"), (event) => {
        const width = `${clampSidebarWidth(event.clientX, window.innerWidth)}px`;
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

function setTitle(text) {
    const title = $("note-title");
    title.textContent = text;
    title.classList.remove("empty");
}

// ----- editor overlay -----

function overlayCode() {
    const pre = $("editor-highlight");
    let code = pre.querySelector("code");
    if (!code) {
        code = el("code");
        pre.appendChild(code);
    }
    return code;
}

let overlayShown = [];
const overlayLineCache = new Map();

function redrawOverlay() {
    const text = $("editor").value;
    // A text area shows an empty last line after a final line end; a pre element does not without a glyph there.
    const segments = overlaySegments(highlightMarkdown(text, overlayLineCache) + (text.endsWith("\n") ? " " : ""));
    const code = overlayCode();
    const shown = overlayShown;
    let head = 0;
    while (head < segments.length && head < shown.length && segments[head] === shown[head]) head++;
    let tail = 0;
    const room = Math.min(segments.length, shown.length) - head;
    while (tail < room && segments[segments.length - 1 - tail] === shown[shown.length - 1 - tail]) tail++;
    for (let k = shown.length - tail - 1; k >= head; k--) code.children[k].remove();
    const before = code.children[head] ?? null;
    for (let k = head; k < segments.length - tail; k++) {
        const piece = document.createElement("div");
        piece.innerHTML = segments[k];
        code.insertBefore(piece, before);
    }
    overlayShown = segments;
    syncOverlayScroll();
}

function syncOverlayScroll() {
    const editor = $("editor");
    const overlay = $("editor-highlight");
    overlay.scrollTop = editor.scrollTop;
    overlay.scrollLeft = editor.scrollLeft;
}

function prepareOverlay() {
    const editor = $("editor");
    const overlay = $("editor-highlight");
    const fitSize = () => {
        overlay.style.width = `${editor.clientWidth}px`;
        overlay.style.height = `${editor.clientHeight}px`;
        syncOverlayScroll();
    };
    overlayCode().replaceChildren();
    editor.addEventListener("scroll", syncOverlayScroll);
    new ResizeObserver(fitSize).observe(editor);
    fitSize();
    redrawOverlay();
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
    state.noteStats = meta ? { words: wordCount($("editor").value), created: dateOf("created"), updated: dateOf("updated") } : null;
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

function setPreview(html) {
    const preview = $("preview");
    preview.innerHTML = html;
    if (state.profile) {
        const base = attachmentBase();
        for (const img of preview.querySelectorAll("img")) {
            const src = img.getAttribute("src");
            if (src && src.startsWith("_attachements/")) img.src = bridge.assetUrl(attachmentFile(base, src));
        }
    }
    for (const pre of preview.querySelectorAll("pre")) {
        if (!pre.querySelector(":scope > .copy-code")) addCopyButton(pre);
    }
}

function schedulePreview() {
    clearTimeout(previewTimer);
    previewTimer = setTimeout(() => quietly(renderPreview()), 100);
}

async function renderPreview() {
    if (!state.current) return;
    const request = ++previewRequest;
    const note = state.current;
    const reply = await call("render_markdown", { content: $("editor").value });
    // A reply that an open, a close or a later keystroke overtook would put stale text on screen.
    if (request !== previewRequest || note !== state.current) return;
    setPreview(reply.html);
    drawSubtitle(reply.frontmatter, state.current);
}

function onEditorEdited() {
    state.dirty = true;
    updateSaveButton();
    redrawOverlay();
    schedulePreview();
}

function insertAtCursor(text) {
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
    clearTimeout(previewTimer);
    previewRequest++;
    state.current = reply.meta;
    state.dirty = false;
    updateSaveButton();
    $("editor").value = reply.raw;
    redrawOverlay();
    setPreview(reply.html);
    setTitle(reply.meta.title);
    drawSubtitle(reply.frontmatter, reply.meta);
    clearSearch();
    showView("content");
    drawSidebar();
}

function closeNote() {
    clearTimeout(previewTimer);
    previewRequest++;
    state.current = null;
    state.dirty = false;
    updateSaveButton();
    $("editor").value = "";
    $("preview").replaceChildren();
    redrawOverlay();
    const title = $("note-title");
    title.textContent = "No note selected";
    title.classList.add("empty");
    drawSubtitle(null, null);
    showView("empty-view");
    drawSidebar();
}

async function saveNote() {
    if (!state.current || !state.dirty) return;
    const editor = $("editor");
    const sent = editor.value;
    const meta = await call("note_save", { path: state.current.path, content: sent });
    state.current = meta;
    // Typing while the save was under way is not in the file yet.
    state.dirty = editor.value !== sent;
    updateSaveButton();
    const reply = await call("note_read", { path: meta.path });
    if (editor.value === sent) {
        const { selectionStart, selectionEnd } = editor;
        editor.value = reply.raw;
        editor.setSelectionRange(Math.min(selectionStart, reply.raw.length), Math.min(selectionEnd, reply.raw.length));
        redrawOverlay();
    }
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

async function pasteImageFile(file) {
    try {
        const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
        const path = await call("attachment_save", { bytes, ext: pastedImageExtension(file.type) });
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

function onPaste(event) {
    if (!state.current || !event.clipboardData) return;
    const data = event.clipboardData;
    const image = firstImage(data);
    if (image) {
        event.preventDefault();
        quietly(pasteImageFile(image));
        return;
    }
    if ([...data.types].includes("text/plain")) return;
    event.preventDefault();
    quietly(pasteClipboardImage());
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
        let done = false;
        const finish = (answer) => {
            if (done) return;
            done = true;
            openDialogs.splice(openDialogs.indexOf(finish), 1);
            document.removeEventListener("keydown", onKey, true);
            scrim.remove();
            resolve(answer);
        };
        const onKey = (event) => {
            // With dialogs stacked (a shortcut pressed while one is open), Escape closes only the topmost.
            if (event.key !== "Escape" || openDialogs.at(-1) !== finish) return;
            event.preventDefault();
            event.stopPropagation();
            finish(null);
        };
        const rows = build(body, finish);
        for (const [label, cls, answer] of rows) {
            const button = el("button", cls, label);
            button.type = "button";
            button.addEventListener("click", () => finish(answer ? answer() : null));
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

// Fields are {key, label, value, kind: "text" | "number" | "select", options}.
function formDialog(title, fields, okLabel = "Save") {
    return showDialog(title, (body, finish) => {
        const inputs = new Map();
        const values = () => Object.fromEntries([...inputs].map(([key, input]) => [key, input.value]));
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
                    finish(values());
                });
            }
            input.id = id;
            input.value = field.value ?? "";
            inputs.set(field.key, input);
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
            [okLabel, "btn primary", values],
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
    holder.appendChild(list);
    return holder;
}

// ----- actions -----

async function newNote() {
    const answer = await formDialog(
        "New note",
        [
            { key: "name", label: "Name", value: "" },
            { key: "category", label: categoryLabel(state.notes), value: "" },
        ],
        "Create",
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
    const answer = await formDialog("Settings", [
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
    ]);
    if (!answer) return;
    const saved = profileFromForm(answer);
    await call("settings_set", { profile: saved });
    applyProfile(saved);
    toast("Settings saved");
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
    if (state.current && !state.notes.some((note) => note.path === state.current.path)) closeNote();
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
    const click = (id, action) => $(id).addEventListener("click", () => quietly(Promise.resolve().then(action)));
    click("btn-theme", toggleTheme);
    click("btn-save", saveNote);
    click("btn-rename", renameNote);
    click("btn-delete", deleteNote);
    click("btn-edit", toggleEditor);
    click("btn-toggle-sidebar", toggleSidebar);
    wireSearch();
    click("footer-toggle", () => $("footer").classList.toggle("collapsed"));
    click("console-clear", () => $("console-lines").replaceChildren());
    document.addEventListener("keydown", onShortcut);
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
