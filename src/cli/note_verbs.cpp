// The verbs that work on notes: list, show, new, edit, rename, delete, import.

#include "cli/cli.h"
#include "cli/streams.h"
#include "cli/verbs.h"
#include "common/json_write.h"
#include "common/text.h"
#include "markdown/note_text.h"
#include "markdown/render.h"
#include "platform/platform.h"
#include "vault/vault.h"

namespace tavelo::cli {

namespace {

// The separator goes only between items: {"a","b"} with "," gives "a,b", and an empty list gives
// "".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// Columns are 20, 28, 30 and 20 wide with one space between them; the updated field comes last and
// is not padded.
std::string note_row(std::string_view category, std::string_view name, std::string_view title, std::string_view tags,
                     std::string_view updated) {
    // Each field is shown before it is padded, so that the columns count what the terminal shows.
    return pad_right(shown(category), 20) + " " + pad_right(shown(name), 28) + " " + pad_right(shown(title), 30) +
           " " + pad_right(shown(tags), 20) + " " + shown(updated);
}

}  // namespace

// When the listing is read afresh the metadata lives in storage and notes points into it, so
// storage must outlive notes.
Result<void> verb_list(const VerbCall& call) {
    std::vector<NoteMeta> storage;
    NoteOrder notes = call.listing(storage);
    // The category filter runs before either output form, so both the JSON and the table show only
    // that category.
    if (auto category = cli_flag_value(call.args, "--category")) retain_category(notes, *category);
    if (cli_has_flag(call.args, "--json")) {
        write_note_list_json_pretty(notes, [](std::string_view piece) { write_out(piece); });
        write_out("\n");
    } else if (notes.empty()) {
        write_out_line("no notes");
    } else {
        // Written in pieces through one buffer: a large vault's table is never held whole.
        std::string table = note_row("CATEGORY", "NAME", "TITLE", "TAGS", "UPDATED") + "\n";
        for (const NoteMeta* note : notes) {
            table += note_row(note->category, note->name, note->title, join(note->tags, ","), note->updated) + "\n";
            // Once the buffer holds 64 KiB (65536 bytes) it is written and cleared; what is left
            // after the loop, including the header when no row filled the buffer, is written by
            // the final call.
            if (table.size() >= 64 * 1024) {
                write_out(table);
                table.clear();
            }
        }
        write_out(table);
    }
    return {};
}

Result<void> verb_show(const VerbCall& call) {
    auto query = call.positional(0);
    if (!query) return usage_error();
    // notes_now hands over the opening's scan while it is still held, otherwise scans the vault
    // again.
    auto rel = resolve_note_query(call.notes_now(), *query);
    if (!rel) return rel.take_error();
    auto text = read_note_raw(call.root, *rel);
    if (!text) return text.take_error();
    // With --html only the body parsed out of the note is rendered; without it the file text is
    // printed exactly as read.
    if (cli_has_flag(call.args, "--html")) {
        write_out_line(markdown_to_html(parse_note(*text).body));
    } else {
        write_out_line(*text);
    }
    return {};
}

Result<void> verb_new(const VerbCall& call) {
    auto name = call.positional(0);
    if (!name) return usage_error();
    // Without --category the note is created with an empty category.
    const std::string category = cli_flag_value(call.args, "--category").value_or("");
    auto created = create_note(call.root, *name, category);
    if (!created) return created.take_error();
    write_out_line(msg("created {}", created->meta.path));
    return {};
}

Result<void> verb_edit(const VerbCall& call) {
    auto query = call.positional(0);
    if (!query) return usage_error();
    // The note is looked up before the content source, so a wrong note is reported first.
    auto rel = resolve_note_query(call.notes_now(), *query);
    if (!rel) return rel.take_error();

    std::string content;
    // --stdin takes precedence when both sources are given; with neither the call is malformed and
    // ends with the usage text.
    if (cli_has_flag(call.args, "--stdin")) {
        auto input = read_stdin_all();
        if (!input) return input.take_error();
        content = std::move(*input);
    } else if (auto file = cli_flag_value(call.args, "--content-file")) {
        // The file may be a pipe such as `<(...)`, whose writer the read waits for.
        auto read = platform::read_text_file(std::filesystem::path(*file), platform::not_utf8_stream_text,
                                             platform::ReadWait::for_writer);
        // The read error is prefixed with the path exactly as given on the command line.
        if (!read) return fail(msg("{}: {}", *file, read.error()));
        content = std::move(*read);
    } else {
        return usage_error();
    }

    auto saved = save_note(call.root, *rel, content);
    if (!saved) return saved.take_error();
    write_out_line(msg("saved {}", saved->meta.path));
    return {};
}

Result<void> verb_rename(const VerbCall& call) {
    auto query = call.positional(0);
    if (!query) return usage_error();
    auto rel = resolve_note_query(call.notes_now(), *query);
    if (!rel) return rel.take_error();
    // Asked for only now: a note that does not exist is reported before a missing new name.
    auto new_name = call.positional(1);
    if (!new_name) return usage_error();
    // The current category is read so that the renamed note stays in it.
    auto current = read_note_meta(call.root, *rel);
    if (!current) return current.take_error();
    auto renamed = rename_note(call.root, *rel, *new_name, current->meta.category);
    if (!renamed) return renamed.take_error();
    write_out_line(msg("renamed to {}", renamed->meta.path));
    return {};
}

Result<void> verb_delete(const VerbCall& call) {
    auto query = call.positional(0);
    if (!query) return usage_error();
    auto rel = resolve_note_query(call.notes_now(), *query);
    if (!rel) return rel.take_error();
    // Without --force the question goes to standard error and only a trimmed "y" or "Y" confirms;
    // any other answer, an empty line included, prints "aborted" and the verb still succeeds.
    if (!cli_has_flag(call.args, "--force")) {
        write_err(msg("delete '{}' (moves to trash)? [y/N] ", *rel));
        auto answer = read_stdin_line();
        if (!answer) return answer.take_error();
        std::string_view trimmed = trim_white_space(*answer);
        if (trimmed != "y" && trimmed != "Y") {
            write_out_line("aborted");
            return {};
        }
    }
    auto trashed = trash_note(call.root, *rel);
    if (!trashed) return trashed.take_error();
    write_out_line(msg("deleted {}", *rel));
    return {};
}

Result<void> verb_import(const VerbCall& call) {
    // Every positional is a source path; flags such as "--json" are not positionals and so are
    // never taken as files.
    if (call.positionals.empty()) return usage_error();
    std::vector<std::filesystem::path> sources(call.positionals.begin(), call.positionals.end());
    auto imported = import_files(call.root, sources);
    if (!imported) return imported.take_error();
    std::string out;
    // The report is written only after import_files succeeds as a whole, one "imported" line per
    // path it returns; on failure nothing is written.
    for (const std::string& path : *imported) out += msg("imported {}\n", path);
    write_out(out);
    return {};
}

}  // namespace tavelo::cli
