#pragma once
// The verbs behind cli_run_command, one function each. Internal to src/cli.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tavelo {
struct Profile;
}

namespace tavelo::cli {

// What every verb receives: the arguments after the verb (for flags), its positionals, the vault root
// and the loaded profile.
struct VerbCall {
    const std::vector<std::string>& args;
    const std::vector<std::string>& positionals;
    const std::filesystem::path& root;
    const Profile& profile;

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
