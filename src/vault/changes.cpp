// Saving, creating, renaming, trashing and importing notes, and storing pasted images.
#include "vault/changes.h"

#include <algorithm>
#include <array>
#include <functional>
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

// A readable front matter block is written anew with `updated` = today; any other text byte for byte.
std::string text_to_save(std::string_view content) {
    ParsedNote parsed = parse_note(content);
    if (!parsed.has_frontmatter || parsed.frontmatter_unreadable) return std::string(content);
    parsed.frontmatter.updated = today();
    return compose_note(parsed.frontmatter, parsed.body, front_matter_line_end(content));
}

std::string cannot_save_text(std::string_view rel) {
    return msg("cannot save {}: the text is not valid UTF-8", rel);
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

    // The copy takes the first name at which nothing stands when it gets there; another process that
    // takes a name first only moves it on to the next.
    std::string stem = sanitize_note_name(file_name);
    auto copied = platform::copy_to_new_file(source, [&](unsigned counter) {
        return counter == 0 ? root / msg("{}.md", stem) : root / msg("{}-{}.md", stem, counter);
    });
    if (!copied) return refuse(copied.error());
    return relative_path(root, *copied);
}

// A step that puts a file into `folder`, which is made first with all missing parents. Another process
// that renames the last note out of that folder removes it, and may do so between the making and the
// step: the folder is then made again, twice at most, instead of failing a change that nothing prevents.
Result<platform::Placed> into_folder(const fs::path& folder, const std::function<Result<platform::Placed>()>& step) {
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail(ec.message());
        auto placed = step();
        if (placed || attempt == 2 || fs::is_directory(fs::symlink_status(folder, ec))) return placed;
    }
}

// A note that went away while it was being edited, written back where it was. It appears whole or not at
// all, and only where nothing stands: a note that another writer put there in the meantime is theirs.
Result<NoteWithBody> write_back_note(const fs::path& root, std::string_view rel, const fs::path& path,
                                     std::string_view content) {
    if (!is_valid_utf8(content)) return fail(cannot_save_text(rel));
    const std::string text = text_to_save(content);
    auto placed = into_folder(path.parent_path(), [&] { return platform::write_new_file(path, text); });
    if (!placed) return placed.take_error();
    if (*placed == platform::Placed::target_exists) return fail(msg("note already exists: {}", rel));
    log_change(msg("saved {}", rel));
    return read_note_meta(root, rel);
}

// The one way a note's file gets new text, for every kind of save: through a temporary file of this
// writer's own, moved over the note whole.
Result<void> write_note_replacing(const fs::path& note, std::string_view text) {
    return platform::replace_file_durably(file_to_replace(note), text);
}

}  // namespace

Result<NoteWithBody> save_note(const fs::path& root, std::string_view rel, std::string_view content) {
    auto path = resolve_note_file(root, rel);
    if (!path) return path.take_error();
    if (!vault_detail::entry_exists(*path)) return fail(msg("note not found: {}", rel));
    // Such a text would replace the note with one that no reader accepts, and the save would only be
    // reported as failed once the old text was gone.
    if (!is_valid_utf8(content)) return fail(cannot_save_text(rel));

    std::string text = text_to_save(content);

    auto written = write_note_replacing(*path, text);
    if (!written) return written.take_error();
    log_change(msg("saved {}", rel));
    return read_note_meta(root, rel);
}

Result<NoteWithBody> save_note_if_unchanged(const fs::path& root, std::string_view rel, std::string_view content,
                                            std::string_view expected_sha256) {
    auto path = resolve_note_file(root, rel);
    if (!path) return path.take_error();
    if (expected_sha256.empty()) return write_back_note(root, rel, *path, content);
    // The bytes themselves, not the modification time: a second writer within the file system's time
    // resolution, or one that sets the time back, leaves the time as it was.
    auto digest = note_sha256(root, rel);
    if (!digest) return digest.take_error();
    if (!*digest) return fail(msg("note not found: {}", rel));
    if (**digest != ascii_lower(expected_sha256)) return fail(msg("note changed on disk: {}", rel));
    return save_note(root, rel, content);
}

Result<std::optional<std::string>> note_sha256(const fs::path& root, std::string_view rel) {
    auto path = resolve_note_file(root, rel);
    if (!path) return path.take_error();
    if (!vault_detail::entry_exists(*path)) return std::optional<std::string>();
    auto digest = vault_detail::file_sha256_hex(*path);
    if (!digest) return fail(msg("cannot read {}: {}", rel, digest.error()));
    return std::optional<std::string>(std::move(*digest));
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

    Frontmatter frontmatter;
    frontmatter.title = cleaned;
    frontmatter.created = today();
    frontmatter.updated = frontmatter.created;
    const std::string text = compose_note(frontmatter, msg("# {}\n\n", cleaned));
    // Whether the name is free is the file system's answer at the moment the note appears, not a look
    // beforehand that another process could make stale.
    auto placed = into_folder(path->parent_path(), [&] { return platform::write_new_file(*path, text); });
    if (!placed) return placed.take_error();
    if (*placed == platform::Placed::target_exists) return fail(msg("note already exists: {}", rel));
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
    fs::path target = folder / msg("{}.md", cleaned);
    if (same_path(target, *current)) {
        // Only a move that refuses to replace would refuse the note itself.
        fs::rename(*current, target, ec);
        if (ec) return fail(ec.message());
    } else {
        auto moved = into_folder(folder, [&] { return platform::move_without_replacing(*current, target); });
        if (!moved) return moved.take_error();
        if (*moved == platform::Placed::target_exists)
            return fail(msg("a note named {} already exists in that category", cleaned));
    }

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
