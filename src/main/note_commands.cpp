// The eight note commands: the vault operation under the vault lock, then the index brought in step.

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/json_write.h"
#include "common/text.h"
#include "logger/logger.h"
#include "main/command_set.h"
#include "main/commands.h"
#include "markdown/note_text.h"
#include "markdown/render.h"
#include "platform/platform.h"
#include "vault/vault.h"

namespace tavelo {

namespace {

// The page edits a note above this size in parts, without a preview: rendering 20 MB holds the window for
// seconds, and the page would not show the result. The page draws the same line.
constexpr std::size_t kLargeNoteBytes = std::size_t{1} << 20;

// A JSON string member, the way the document writer would write it. Text that is not valid UTF-8 goes through
// that writer, which replaces the bad bytes.
void append_member(std::string& out, std::string_view key, std::string_view text) {
    out += '"';
    out += key;
    out += "\":";
    if (is_valid_utf8(text)) {
        append_json_string(out, text);
    } else {
        out += json_compact(nlohmann::json(std::string(text)));
    }
}

// "raw" (when given), "html", "frontmatter" and "meta" (when given), written into one buffer of the right size:
// a note of many megabytes is copied once, not built into a document first and written out of it after.
Result<std::string> rendered_reply(const std::string* raw, const Frontmatter& frontmatter, const std::string& html,
                                   const NoteMeta* meta) {
    nlohmann::ordered_json front = nlohmann::ordered_json::object();
    Result<void> written = serialize_frontmatter_entry(front, frontmatter);
    if (!written) return fail(msg("JSON error: {}", written.error()));
    const std::string front_member = json_compact(front);  // {"frontmatter":...}
    const std::string meta_json = meta ? serialize_note_meta(*meta) : std::string();
    std::string out;
    // Escapes make it longer: a little room for them, and the buffer grows for notes full of them.
    out.reserve((raw ? raw->size() : 0) + html.size() + front_member.size() + meta_json.size() +
                (raw ? raw->size() / 16 : 0) + html.size() / 16 + 64);
    out += '{';
    if (raw) {
        append_member(out, "raw", *raw);
        out += ',';
    }
    append_member(out, "html", html);
    out += ',';
    out.append(front_member, 1, front_member.size() - 2);
    if (meta) {
        out += ",\"meta\":";
        out += meta_json;
    }
    out += '}';
    return out;
}

// The vault change and its index update under one hold of the vault lock, so no other change comes
// between them. `stale` names the note whose documents go before the note's own: the index knows it by
// the path the lookup resolved, not as the caller wrote it ("Work\a.md", "a.md/").
template <class Change>
void change_note(CommandCall& call, Change change, const std::string* stale) {
    std::lock_guard vault_lock(call.state.vault_mutex);
    std::optional<std::string> stale_path;
    if (stale) {
        if (Result<std::string> normal = normal_note_path(call.state.vault, *stale)) stale_path = *normal;
    }
    Result<NoteWithBody> note = change(call.state.vault);
    if (!note) return call.reply.reject(note.error());
    NoteMeta meta = note->meta;
    {
        std::lock_guard index_lock(call.state.index_mutex);
        if (stale_path) index_remove(call.state.index, *stale_path);
        index_remove(call.state.index, meta.path);
        index_add(call.state.index, std::move(note).value());
    }
    call.reply.resolve(serialize_note_meta(meta));
}

struct StartListing {
    NoteScan scan;
    std::shared_ptr<const std::vector<NoteMeta>> notes;
    // The notes' JSON, written on a thread of its own while the window is being made.
    std::future<std::string> json;
};

std::mutex start_listing_mutex;
std::optional<StartListing> start_listing;

std::optional<StartListing> take_start_listing() {
    std::lock_guard lock(start_listing_mutex);
    std::optional<StartListing> taken = std::move(start_listing);
    start_listing.reset();
    return taken;
}

// Every change made through the program (a save, a new vault, a refresh, an import) goes through the index,
// so an index that still holds exactly the start's notes, in the listing's order, means none came between.
bool index_holds_only(AppState& state, const std::vector<NoteMeta>& notes) {
    std::lock_guard lock(state.index_mutex);
    if (state.index.size() != notes.size()) return false;
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (!(state.index[i].meta == notes[i])) return false;
    return true;
}

}  // namespace

void keep_start_listing(NoteScan scan, std::vector<NoteMeta> notes) {
    auto shared = std::make_shared<const std::vector<NoteMeta>>(std::move(notes));
    std::future<std::string> json = std::async(std::launch::async | std::launch::deferred,
                                               [shared] { return note_list_json_compact(*shared); });
    std::lock_guard lock(start_listing_mutex);
    start_listing = StartListing{std::move(scan), std::move(shared), std::move(json)};
}

void note_list(CommandCall& call) {
    std::optional<StartListing> kept;
    std::string json;
    {
        std::lock_guard lock(call.state.vault_mutex);
        kept = take_start_listing();
        if (kept && index_holds_only(call.state, *kept->notes)) {
            // Said again, as a listing that read the disk would say them.
            kept->scan.log_unreadable();
            json = kept->json.get();
        } else {
            std::vector<NoteMeta> notes = list_vault_notes(call.state.vault);
            json = note_list_json_compact(notes);
        }
    }
    call.reply.resolve(std::move(json));
    if (!kept) return;
    // The start's reading is over once the page has its first list: what it read, and what the allocator
    // held for it, goes back on a thread of its own, since the page waits for the answer this thread hands
    // over next. Without a thread to be had, this one lets go of it.
    try {
        std::thread([kept = std::move(kept)]() mutable {
            kept.reset();
            platform::release_free_memory();
        }).detach();
    } catch (const std::system_error&) {
    }
}

void vault_refresh(CommandCall& call) {
    std::vector<NoteMeta> metas;
    {
        std::lock_guard vault_lock(call.state.vault_mutex);
        std::vector<NoteWithBody> items = list_notes_with_bodies(call.state.vault);
        metas.reserve(items.size());
        for (const NoteWithBody& item : items) metas.push_back(item.meta);
        std::vector<SearchDoc> fresh = index_build(std::move(items));
        {
            std::lock_guard index_lock(call.state.index_mutex);
            call.state.index.swap(fresh);
        }
        log_message("info", "vault", msg("refreshed: {} note(s)", metas.size()));
    }
    call.reply.resolve(note_list_json_compact(metas));
}

void note_read(CommandCall& call) {
    Result<std::string> path = call.args.string("path");
    if (!path) return call.reply.reject(path.error());
    std::string raw;
    NoteFront front;
    NoteMeta meta;
    std::string html;
    {
        std::lock_guard lock(call.state.vault_mutex);
        Result<std::string> text = read_note_raw(call.state.vault, *path);
        if (!text) return call.reply.reject(text.error());
        raw = std::move(text).value();
        front = parse_note_front(raw);
        // The text just read under the lock gives the meta: reading the file a second time and copying its
        // body twice more is what a large note pays for.
        Result<std::filesystem::path> file = resolve_note_path(call.state.vault, *path);
        if (!file) return call.reply.reject(file.error());
        meta = build_note_meta(call.state.vault, *file, front.frontmatter);
        if (raw.size() <= kLargeNoteBytes) html = markdown_to_html(std::string_view(raw).substr(front.body_start));
    }
    answer(call.reply, rendered_reply(&raw, front.frontmatter, html, &meta));
}

void render_markdown(CommandCall& call) {
    Result<std::string> content = call.args.string("content");
    if (!content) return call.reply.reject(content.error());
    // The page renders on every pause in typing, and a note of long code blocks takes a while: on a worker, so
    // that the window answers meanwhile. A reply that a later keystroke overtook is dropped by the page.
    call.app.spawn_blocking([reply = call.reply, content = std::move(content).value()] {
        guarded(reply, [&] {
            const NoteFront front = parse_note_front(content);
            const std::string html = markdown_to_html(std::string_view(content).substr(front.body_start));
            answer(reply, rendered_reply(nullptr, front.frontmatter, html, nullptr));
        });
    });
}

void note_save(CommandCall& call) {
    Result<std::vector<std::string>> args = call.args.strings({"path", "content"});
    if (!args) return call.reply.reject(args.error());
    const std::string& path = (*args)[0];
    const std::string& content = (*args)[1];
    // The page's word on what it replaces: the SHA-256 of the note's bytes as it last read or wrote them, or ""
    // for a note that went away while open. Without it the save replaces whatever is there.
    Result<std::optional<std::string>> expected = call.args.optional_string("diskSha256");
    if (!expected) return call.reply.reject(expected.error());
    change_note(
        call,
        [&](const std::filesystem::path& root) {
            return *expected ? save_note_if_unchanged(root, path, content, **expected) : save_note(root, path, content);
        },
        nullptr);
}

void note_digest(CommandCall& call) {
    Result<std::string> path = call.args.string("path");
    if (!path) return call.reply.reject(path.error());
    Result<std::optional<std::string>> digest = [&] {
        std::lock_guard lock(call.state.vault_mutex);
        return note_sha256(call.state.vault, *path);
    }();
    if (!digest) return call.reply.reject(digest.error());
    call.reply.resolve(*digest ? json_compact(nlohmann::json(**digest)) : "null");
}

void note_create(CommandCall& call) {
    Result<std::vector<std::string>> args = call.args.strings({"name", "category"});
    if (!args) return call.reply.reject(args.error());
    const std::string& name = (*args)[0];
    const std::string& category = (*args)[1];
    change_note(
        call, [&](const std::filesystem::path& root) { return create_note(root, name, category); }, nullptr);
}

void note_rename(CommandCall& call) {
    Result<std::vector<std::string>> args = call.args.strings({"path", "newName", "newCategory"});
    if (!args) return call.reply.reject(args.error());
    const std::string& path = (*args)[0];
    change_note(
        call, [&](const std::filesystem::path& root) { return rename_note(root, path, (*args)[1], (*args)[2]); },
        &path);
}

void note_delete(CommandCall& call) {
    Result<std::string> path = call.args.string("path");
    if (!path) return call.reply.reject(path.error());
    std::string indexed;
    Result<void> trashed = [&] {
        std::lock_guard lock(call.state.vault_mutex);
        // As the index knows the note; a path that resolves nowhere fails the trash below anyway.
        if (Result<std::string> normal = normal_note_path(call.state.vault, *path)) indexed = *normal;
        return trash_note(call.state.vault, *path);
    }();
    if (!trashed) return call.reply.reject(trashed.error());
    {
        std::lock_guard lock(call.state.index_mutex);
        index_remove(call.state.index, indexed);
    }
    call.reply.resolve("null");
}

}  // namespace tavelo
