#pragma once
// The verbs behind cli_run_command, one function each. Internal to src/cli.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "search/search.h"
#include "vault/listing.h"
#include "vault/scan.h"

namespace tavelo {
struct Profile;
}

namespace tavelo::cli {

// What the opening's read of the vault does for the verb after it, so that the verb reads no note again:
// the listing for "list", the search for "search"; the other verbs need no more than the notes' names.
struct OpeningWork {
    std::optional<ListingPass> listing;
    std::optional<SearchPass> search;
    NoteVisitor visitor;  // empty when there is nothing to do
};
std::unique_ptr<OpeningWork> opening_work(std::string_view verb, const std::vector<std::string>& args);

// What every verb receives: the arguments after the verb (for flags), its positionals, the vault root,
// the loaded profile, and the scan that opening the vault made (with what it did for the verb), while no
// verb has taken it.
struct VerbCall {
    const std::vector<std::string>& args;
    const std::vector<std::string>& positionals;
    const std::filesystem::path& root;
    const Profile& profile;
    std::optional<NoteScan>& opening;
    OpeningWork* work;

    // The vault's notes as they are now, without their texts. Opening the vault has just read them all, so
    // the first verb to ask takes that scan instead of reading every note a second time.
    NoteScan notes_now() const;
    // The listing and a search as the vault is now, made by the opening's read where it made them. The
    // listing points into the opening's work, or into `storage` when it had to be made anew.
    NoteOrder listing(std::vector<NoteMeta>& storage) const;
    std::vector<SearchHit> search(std::string_view query) const;

    // The positional at `index`, none when there are fewer.
    std::optional<std::string> positional(std::size_t index) const {
        if (index >= positionals.size()) return std::nullopt;
        return positionals[index];
    }
};

Result<void> verb_list(const VerbCall& call);
Result<void> verb_show(const VerbCall& call);
Result<void> verb_new(const VerbCall& call);
Result<void> verb_edit(const VerbCall& call);
Result<void> verb_rename(const VerbCall& call);
Result<void> verb_delete(const VerbCall& call);
Result<void> verb_import(const VerbCall& call);
Result<void> verb_search(const VerbCall& call);
Result<void> verb_plugins(const VerbCall& call);
Result<void> verb_run(const VerbCall& call);
Result<void> verb_settings(const VerbCall& call);
Result<void> verb_mcp(const VerbCall& call);

// An unsigned 32-bit decimal: an optional "+", then one or more digits 0-9 and nothing else.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// A search snippet for the terminal: <mark> as bold blue, entities decoded.
std::string snippet_for_terminal(std::string_view snippet);

// The failure for a malformed call.
inline Error usage_error() { return fail("usage"); }

}  // namespace tavelo::cli
