// Saving, creating, renaming, trashing and importing notes, and storing pasted images.
#include "vault/changes.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/text.h"
#include "logger/logger.h"
#include "markdown/note_text.h"
#include "platform/platform.h"
#include "vault/listing.h"
#include "vault/note_file.h"
#include "vault/path_text.h"
#include "vault/paths.h"

namespace fs = std::filesystem;

namespace tavelo {

namespace {

void log_change(const std::string& message) { log_message("info", "vault", message); }

// "Work/a.md" is written through "Work/a.md.tmp": the extension is replaced by "md.tmp", as for any
// other path the caller names.
fs::path temporary_path(const fs::path& note) {
    std::string name = note.filename().native();
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return note.parent_path() / (name + ".md.tmp");
}

// Category texts are trimmed of white space, then of slashes; "" and "Uncategorized" mean the root.
std::string trim_category(std::string_view category) { return trim_slashes(trim_white_space(category)); }
bool is_root_category(std::string_view category) { return category.empty() || category == "Uncategorized"; }

bool same_path(const fs::path& a, const fs::path& b) {
    return vault_detail::path_parts(a) == vault_detail::path_parts(b);
}

// The listing follows links, so a note that is a link is saved into the file it leads to, and the link
// stays. A link that leads nowhere names no file to keep: it is replaced, so the text lands where the
// caller named it and nothing is created outside the vault on a link's say.
fs::path file_to_replace(const fs::path& note) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(note, ec))) return note;
    fs::path resolved = fs::canonical(note, ec);
    return ec ? note : resolved;
}

// One source copied into the root as a note: its vault-relative path, or nothing with `failure` filled in.
std::optional<std::string> import_one_file(const fs::path& root, const fs::path& source, ImportFailure& failure) {
    std::string last = vault_detail::final_part(source);
    if (last.empty()) {
        failure.file = platform::path_to_text(source);
        failure.reason = "no file name";
        failure.message = msg("invalid file: {}", failure.file);
        return std::nullopt;
    }
    std::string file_name = to_valid_utf8(last);
    auto refuse = [&](std::string reason) {
        failure.file = file_name;
        failure.message = msg("import {}: {}", file_name, reason);
        failure.reason = std::move(reason);
        return std::nullopt;
    };
    // A note is UTF-8 text; anything else (a picture, a file in another encoding) would become a note that
    // no listing shows and no editor opens. The read also answers for a missing or unreadable file.
    if (auto text = platform::read_text_file(source, vault_detail::not_utf8_note_text); !text)
        return refuse(text.error());

    std::string stem = sanitize_note_name(file_name);
    fs::path target = root / msg("{}.md", stem);
    for (unsigned counter = 1; vault_detail::entry_exists(target); ++counter)
        target = root / msg("{}-{}.md", stem, counter);

    auto copied = platform::copy_file(source, target);
    if (!copied) {
        // The target was free before the copy, so whatever stands there now is a partial copy.
        std::error_code ec;
        fs::remove(target, ec);
        return refuse(copied.error());
    }
    return relative_path(root, target);
}

}  // namespace

Result<NoteWithBody> save_note(const fs::path& root, std::string_view rel, std::string_view content) {
    auto path = resolve_note_file(root, rel);
    if (!path) return path.take_error();
    if (!vault_detail::entry_exists(*path)) return fail(msg("note not found: {}", rel));
    // Such a text would replace the note with one that no reader accepts, and the save would only be
    // reported as failed once the old text was gone.
    if (!is_valid_utf8(content)) return fail(msg("cannot save {}: the text is not valid UTF-8", rel));

    ParsedNote parsed = parse_note(content);
    std::string text;
    if (parsed.has_frontmatter && !parsed.frontmatter_unreadable) {
        parsed.frontmatter.updated = today();
        text = compose_note(parsed.frontmatter, parsed.body, front_matter_line_end(content));
    } else {
        text = std::string(content);
    }

    fs::path file = file_to_replace(*path);
    auto written = platform::replace_file_durably(file, temporary_path(file), text);
    if (!written) return written.take_error();
    log_change(msg("saved {}", rel));
    return read_note_meta(root, rel);
}

Result<NoteWithBody> create_note(const fs::path& root, std::string_view name, std::string_view category) {
    // Bytes that are not UTF-8 would make a file that no listing names the same way and a front matter
    // that cannot be read back, both after the disk has changed; they are repaired first, as the command
    // line repairs its arguments.
    std::string cleaned = sanitize_note_name(to_valid_utf8(name));
    if (cleaned.empty()) return fail("note name is empty");
    std::string folder = trim_category(to_valid_utf8(category));
    std::string rel;
    if (is_root_category(folder)) {
        rel = msg("{}.md", cleaned);
    } else {
        if (folder.front() == '.' || folder.front() == '_' || vault_detail::has_part(folder, {".."}))
            return fail(msg("invalid category: {}", folder));
        rel = msg("{}/{}.md", folder, cleaned);
    }
    auto path = resolve_note_path(root, rel);
    if (!path) return path.take_error();
    if (vault_detail::entry_exists(*path)) return fail(msg("note already exists: {}", rel));

    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return fail(ec.message());

    Frontmatter frontmatter;
    frontmatter.title = cleaned;
    frontmatter.created = today();
    frontmatter.updated = frontmatter.created;
    auto written = vault_detail::write_whole_file(*path, compose_note(frontmatter, msg("# {}\n\n", cleaned)),
                                                  vault_detail::WriteMode::create_new);
    if (!written) return written.take_error();
    log_change(msg("created {}", rel));
    return read_note_meta(root, rel);
}

Result<NoteWithBody> rename_note(const fs::path& root, std::string_view rel, std::string_view new_name,
                                 std::string_view new_category) {
    auto current = resolve_note_file(root, rel);
    if (!current) return current.take_error();
    // Repaired before anything is moved, for the same reason as in create_note.
    std::string cleaned = sanitize_note_name(to_valid_utf8(new_name));
    if (cleaned.empty()) return fail("new name is empty");

    std::string category = trim_category(to_valid_utf8(new_category));
    fs::path folder = root;
    if (!is_root_category(category)) {
        std::string forward = vault_detail::slashes_forward(category);
        if (forward.front() == '.' || forward.front() == '_' || forward.front() == '/' ||
            vault_detail::has_drive_prefix(forward) || vault_detail::has_part(forward, {".."}))
            return fail(msg("invalid category: {}", category));
        folder = root / forward;
    }
    // A zero byte would cut the new path short at the file system, moving the note to another name.
    if (cleaned.find('\0') != std::string::npos || category.find('\0') != std::string::npos) {
        std::string new_rel = is_root_category(category) ? msg("{}.md", cleaned) : msg("{}/{}.md", category, cleaned);
        return fail(msg("invalid note path: {}", new_rel));
    }

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    fs::path target = folder / msg("{}.md", cleaned);
    if (!same_path(target, *current) && vault_detail::entry_exists(target))
        return fail(msg("a note named {} already exists in that category", cleaned));

    fs::rename(*current, target, ec);
    if (ec) return fail(ec.message());

    // Only a real folder is removed, never a folder link, and only when nothing is left in it.
    fs::path old_folder = current->parent_path();
    if (!same_path(old_folder, root) && fs::is_directory(fs::symlink_status(old_folder, ec)) &&
        fs::is_empty(old_folder, ec) && !ec)
        fs::remove(old_folder, ec);

    std::string new_rel = relative_path(root, target);
    log_change(msg("renamed {} -> {}", rel, new_rel));
    return read_note_meta(root, new_rel);
}

Result<void> trash_note(const fs::path& root, std::string_view rel) {
    auto path = resolve_note_file(root, rel);
    if (!path) return path.take_error();
    std::error_code ec;
    fs::path absolute = fs::absolute(*path, ec);
    if (ec) absolute = *path;
    auto trashed = platform::move_to_trash(absolute);
    if (!trashed) return trashed;
    log_change(msg("moved to trash: {}", rel));
    return {};
}

Result<std::vector<std::string>> import_files(const fs::path& root, const std::vector<fs::path>& sources) {
    std::vector<std::string> imported;
    for (const auto& source : sources) {
        ImportFailure failure;
        std::optional<std::string> note = import_one_file(root, source, failure);
        if (!note) return fail(failure.message);
        imported.push_back(std::move(*note));
    }
    log_change(msg("imported {} file(s)", imported.size()));
    return imported;
}

ImportReport import_each_file(const fs::path& root, const std::vector<fs::path>& sources) {
    ImportReport report;
    for (const auto& source : sources) {
        ImportFailure failure;
        if (std::optional<std::string> note = import_one_file(root, source, failure))
            report.imported.push_back(std::move(*note));
        else
            report.failed.push_back(std::move(failure));
    }
    if (!report.imported.empty()) log_change(msg("imported {} file(s)", report.imported.size()));
    return report;
}

Result<std::string> save_attachment(const fs::path& root, std::string_view bytes, std::string_view ext) {
    while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    std::string cleaned = ascii_lower(ext);
    constexpr std::array<std::string_view, 7> allowed = {"png", "jpg", "gif", "bmp", "svg", "jpeg", "webp"};
    if (std::find(allowed.begin(), allowed.end(), cleaned) == allowed.end())
        return fail(msg("unsupported attachment type: {}", cleaned));

    std::string file_name = msg("img-{}.{}", platform::format_local_time("%Y%m%d-%H%M%S%3f"), cleaned);
    std::string rel = msg("_attachements/{}", file_name);
    auto written = vault_detail::write_whole_file(root / "_attachements" / file_name, bytes,
                                                  vault_detail::WriteMode::replace);
    if (!written) return written.take_error();
    log_change(msg("attachment saved: {}", rel));
    return rel;
}

}  // namespace tavelo
