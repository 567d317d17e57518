// Opening the vault folder and seeding an empty vault.
#include "vault/seeding.h"

#include "common/text.h"
#include "logger/logger.h"
#include "markdown/note_text.h"
#include "platform/platform.h"
#include "vault/listing.h"
#include "vault/note_file.h"

namespace fs = std::filesystem;

namespace tavelo {

namespace {

// Nineteen lines, LF only; the file ends with a line feed.
constexpr std::string_view welcome_body = R"WELCOME(# Welcome to Tavelo

Tavelo is your vault-based markdown editor for the LLM era.

## Quick tour

- **Notes** live as plain `.md` files; every folder is a **category**.
- Paste an image straight into the editor — it lands in `_attachements/`.
- Drop executable tools into `_plugins/<Name>/` with a `plugin.json` and run them from the **Plugins** menu.
- Search from the top-right box: `"exact phrase"`, `tag:dev`, `category:Projects`, `-excluded`.
- Everything also works from the terminal: `tavelo list`, `tavelo search "query"`, `tavelo run WordCount`…

| Shortcut | Action |
|---|---|
| Ctrl+N | New note |
| Ctrl+S | Save |
| Ctrl+R | Refresh vault |

Happy writing! ✍️
)WELCOME";

constexpr std::string_view plugin_entrypoint_name = "entrypoint.bat";

// Written as fixed text rather than by the JSON writer: the one-line "args" array is part of its look.
constexpr std::string_view plugin_manifest =
    "{\n"
    "  \"name\": \"WordCount\",\n"
    "  \"description\": \"Counts words across the vault\",\n"
    "  \"version\": \"1.0.0\",\n"
    "  \"entrypoint\": \"entrypoint.bat\",\n"
    "  \"args\": [\"{vault}\", \"{note}\"]\n"
    "}\n";

// A batch file keeps CRLF line ends.
constexpr std::string_view plugin_entrypoint =
    "@echo off\r\n"
    "echo Word count for vault: %1\r\n"
    "for /R \"%~1\" %%f in (*.md) do @echo   %%~nxf\r\n"
    "exit /b 0\r\n";

fs::path expand_home(std::string_view vault_path) {
    // An empty path is the current folder, as any relative path is taken from it. Left empty, the notes
    // would be made there while no listing could ever open "" to find them.
    if (vault_path.empty()) return fs::path(".");
    if (vault_path.front() != '~') return fs::path(std::string(vault_path));
    auto home = platform::home_dir();
    if (!home) return fs::path(std::string(vault_path));
    std::string_view rest = vault_path.substr(1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    if (rest.empty()) return *home;
    return *home / std::string(rest);
}

// Whether the note was written: the opening's scan then no longer shows the vault as it is.
bool seed_welcome_note(const fs::path& root, const NoteScan& scan) {
    scan.log_unreadable();
    if (scan.has_readable_note()) return false;
    Frontmatter frontmatter;
    frontmatter.title = "Welcome to Tavelo";
    frontmatter.tags = {"welcome"};
    frontmatter.created = today();
    frontmatter.updated = frontmatter.created;
    // A Welcome.md that the scan found unreadable is somebody's text: it is never overwritten.
    (void)vault_detail::write_whole_file(root / "Welcome.md", compose_note(frontmatter, welcome_body),
                                         vault_detail::WriteMode::create_new);
    log_message("info", "vault", "seeded Welcome note");
    return true;
}

void seed_sample_plugin(const fs::path& plugins) {
    std::error_code ec;
    fs::directory_iterator it(plugins, ec);
    if (ec || it != fs::directory_iterator()) return;
    fs::path dir = plugins / "WordCount";
    fs::create_directories(dir, ec);
    (void)vault_detail::write_whole_file(dir / "plugin.json", plugin_manifest, vault_detail::WriteMode::replace);
    (void)vault_detail::write_whole_file(dir / plugin_entrypoint_name, plugin_entrypoint,
                                         vault_detail::WriteMode::replace);
    log_message("info", "vault", "seeded WordCount sample plugin");
}

}  // namespace

std::string_view welcome_note_body() { return welcome_body; }
std::string_view sample_plugin_manifest() { return plugin_manifest; }
std::string_view sample_plugin_entrypoint() { return plugin_entrypoint; }

Result<OpenedVault> vault_open(std::string_view vault_path, const NoteVisitor* visit) {
    OpenedVault vault{expand_home(vault_path), std::nullopt};
    std::error_code ec;
    fs::create_directories(vault.root / "_attachements", ec);
    if (ec) return fail(ec.message());
    fs::create_directories(vault.root / "_plugins", ec);
    if (ec) return fail(ec.message());
    NoteScan scan = scan_vault(vault.root, visit);
    if (!seed_welcome_note(vault.root, scan)) vault.scan = std::move(scan);
    // The sample plugin is no note: the scan still stands after it.
    seed_sample_plugin(vault.root / "_plugins");
    return vault;
}

Result<fs::path> vault_init(std::string_view vault_path) {
    auto vault = vault_open(vault_path, nullptr);
    if (!vault) return vault.take_error();
    return std::move(vault->root);
}

}  // namespace tavelo
