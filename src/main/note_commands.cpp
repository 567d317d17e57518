// The eight note commands: the vault operation under the vault lock, then the index brought in step.

#include <mutex>

#include "logger/logger.h"
#include "main/command_set.h"
#include "markdown/note_text.h"
#include "markdown/render.h"
#include "vault/vault.h"

namespace tavelo {

namespace {

// "html" and "frontmatter" (and "meta" when given) after the members `object` already holds.
Result<std::string> rendered_reply(nlohmann::ordered_json object, const ParsedNote& parsed, const std::string& html,
                                   const NoteMeta* meta) {
    object["html"] = html;
    Result<void> frontmatter = serialize_frontmatter_entry(object, parsed.frontmatter);
    if (!frontmatter) return fail(msg("JSON error: {}", frontmatter.error()));
    if (meta) object["meta"] = note_meta_to_json(*meta);
    return json_compact(object);
}

// The vault change and its index update under one hold of the vault lock, so no other change comes
// between them. `stale` is the path whose documents go before the note's own.
template <class Change>
void change_note(CommandCall& call, Change change, const std::string* stale) {
    std::lock_guard vault_lock(call.state.vault_mutex);
    Result<NoteWithBody> note = change(call.state.vault);
    if (!note) return call.reply.reject(note.error());
    NoteMeta meta = note->meta;
    {
        std::lock_guard index_lock(call.state.index_mutex);
        if (stale) index_remove(call.state.index, *stale);
        index_remove(call.state.index, meta.path);
        index_add(call.state.index, std::move(note).value());
    }
    call.reply.resolve(serialize_note_meta(meta));
}

}  // namespace

void note_list(CommandCall& call) {
    std::vector<NoteMeta> notes;
    {
        std::lock_guard lock(call.state.vault_mutex);
        notes = list_vault_notes(call.state.vault);
    }
    call.reply.resolve(json_compact(note_list_to_json(notes)));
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
    call.reply.resolve(json_compact(note_list_to_json(metas)));
}

void note_read(CommandCall& call) {
    Result<std::string> path = call.args.string("path");
    if (!path) return call.reply.reject(path.error());
    std::string raw;
    ParsedNote parsed;
    NoteMeta meta;
    std::string html;
    {
        std::lock_guard lock(call.state.vault_mutex);
        Result<std::string> text = read_note_raw(call.state.vault, *path);
        if (!text) return call.reply.reject(text.error());
        raw = std::move(text).value();
        parsed = parse_note(raw);
        Result<NoteWithBody> note = read_note_meta(call.state.vault, *path);
        if (!note) return call.reply.reject(note.error());
        meta = std::move(note->meta);
        html = markdown_to_html(parsed.body);
    }
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["raw"] = std::move(raw);
    answer(call.reply, rendered_reply(std::move(object), parsed, html, &meta));
}

void render_markdown(CommandCall& call) {
    Result<std::string> content = call.args.string("content");
    if (!content) return call.reply.reject(content.error());
    ParsedNote parsed = parse_note(*content);
    answer(call.reply,
           rendered_reply(nlohmann::ordered_json::object(), parsed, markdown_to_html(parsed.body), nullptr));
}

void note_save(CommandCall& call) {
    Result<std::vector<std::string>> args = call.args.strings({"path", "content"});
    if (!args) return call.reply.reject(args.error());
    const std::string& path = (*args)[0];
    const std::string& content = (*args)[1];
    change_note(
        call, [&](const std::filesystem::path& root) { return save_note(root, path, content); }, nullptr);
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
    Result<void> trashed = [&] {
        std::lock_guard lock(call.state.vault_mutex);
        return trash_note(call.state.vault, *path);
    }();
    if (!trashed) return call.reply.reject(trashed.error());
    {
        std::lock_guard lock(call.state.index_mutex);
        index_remove(call.state.index, *path);
    }
    call.reply.resolve("null");
}

}  // namespace tavelo
