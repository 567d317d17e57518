// cli_run_command: from the verb word to the verb that runs it.

#include <array>
#include <memory>
#include <utility>

#include "cli/cli.h"
#include "cli/mcp.h"
#include "cli/verbs.h"

namespace tavelo {

namespace {

using VerbFn = Result<void> (*)(const cli::VerbCall&);

// "help" and "version" are answered by cli_main before any vault is opened; here they are unknown.
constexpr std::array<std::pair<std::string_view, VerbFn>, 12> kVerbs = {{
    {"list", &cli::verb_list},
    {"show", &cli::verb_show},
    {"new", &cli::verb_new},
    {"edit", &cli::verb_edit},
    {"rename", &cli::verb_rename},
    {"delete", &cli::verb_delete},
    {"import", &cli::verb_import},
    {"search", &cli::verb_search},
    {"plugins", &cli::verb_plugins},
    {"run", &cli::verb_run},
    {"settings", &cli::verb_settings},
    {"mcp", &cli::verb_mcp},
}};

}  // namespace

Result<void> cli_run_command(std::string_view verb, const std::vector<std::string>& args,
                             const std::filesystem::path& root, const Profile& profile,
                             std::optional<NoteScan> opening, cli::OpeningWork* work) {
    const std::vector<std::string> positionals = cli_positionals(args);
    const cli::VerbCall call{args, positionals, root, profile, opening, work};
    for (const auto& [word, run] : kVerbs)
        if (word == verb) return run(call);
    return cli::usage_error();
}

namespace cli {

std::unique_ptr<OpeningWork> opening_work(std::string_view verb, const std::vector<std::string>& args) {
    auto work = std::make_unique<OpeningWork>();
    if (verb == "list") {
        work->visitor = work->listing.emplace().visitor();
    } else if (verb == "search") {
        const std::vector<std::string> positionals = cli_positionals(args);
        if (!positionals.empty()) work->visitor = work->search.emplace(positionals.front()).visitor();
    }
    return work;
}

NoteScan VerbCall::notes_now() const {
    if (!opening) return scan_vault(root);
    NoteScan scan = std::move(*opening);
    opening.reset();
    return scan;
}

NoteOrder VerbCall::listing(std::vector<NoteMeta>& storage) const {
    if (opening && work && work->listing) return work->listing->take_order(notes_now());
    storage = list_vault_notes(root);
    return order_of(storage);
}

std::vector<SearchHit> VerbCall::search(std::string_view query) const {
    // The opening's search was made for the verb's own query, the first positional.
    if (opening && work && work->search && !positionals.empty() && positionals.front() == query)
        return work->search->take(notes_now());
    return search_vault(root, query);
}

Result<void> verb_mcp(const VerbCall& call) {
    // Each request reads the vault as it is then; the opening's scan is not kept for the server's life.
    call.opening.reset();
    return mcp_serve(call.root, cli_has_flag(call.args, "--read-write"));
}

}  // namespace cli

}  // namespace tavelo
