// The verbs beyond the notes: search, plugins, run, settings.

#include <limits>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/streams.h"
#include "cli/verbs.h"
#include "common/json_write.h"
#include "common/text.h"
#include "plugins/plugins.h"
#include "profile/profile.h"
#include "search/search.h"
#include "vault/vault.h"

namespace tavelo::cli {

namespace {

// Columns are 20, 10 and 24 wide with one space between them; the description comes last and is
// not padded.
std::string plugin_row(std::string_view name, std::string_view version, std::string_view entrypoint,
                       std::string_view description) {
    return pad_right(shown(name), 20) + " " + pad_right(shown(version), 10) + " " + pad_right(shown(entrypoint), 24) +
           " " + shown(description);
}

// Applies one "settings set" to a copy of the profile; fails for an unknown key or an unreadable number.
Result<Profile> with_setting(Profile profile, std::string_view key, const std::string& value) {
    // The profile arrives by value, so the caller's copy stays unchanged whether the key is
    // accepted or refused.
    if (key == "vaultPath") {
        profile.vaultPath = value;
    } else if (key == "theme") {
        profile.theme = value;
    } else if (key == "themeMode") {
        profile.themeMode = value;
    } else if (key == "logLevel") {
        profile.logLevel = value;
    } else if (key == "editorFontSize") {
        // Only decimal digits with at most one leading plus are accepted: "14px" and "-1" fail,
        // "+14" gives 14.
        auto size = parse_u32_decimal(value);
        if (!size) return fail("editorFontSize must be a number");
        profile.editorFontSize = *size;
    } else {
        return fail(msg("unknown setting: {}", key));
    }
    return profile;
}

}  // namespace

// The 64-bit accumulator is checked after each digit, so it never overflows: "+4294967295" gives
// 4294967295, "4294967296" fails on its last digit, and "" or "+" alone fail.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string snippet_for_terminal(std::string_view snippet) {
    // The snippet's marks become the ANSI start of bold blue and the reset sequence.
    return snippet_as_text(snippet, "\x1b[1;34m", "\x1b[0m");
}

Result<void> verb_search(const VerbCall& call) {
    auto query = call.positional(0);
    if (!query) return usage_error();
    // The opening's search is reused only for the first positional as the query, which this call
    // always passes.
    const std::vector<SearchHit> hits = call.search(*query);
    if (cli_has_flag(call.args, "--json")) {
        write_out_line(search_hits_to_json(hits));
    } else if (hits.empty()) {
        write_out_line("no results");
    } else {
        std::string out;
        for (const SearchHit& hit : hits) {
            // The score is padded on the left to four characters, so 12 prints as "[  12]".
            out += msg("[{}] {} ({})\n", pad_left(std::to_string(hit.score), 4), shown(hit.note.path),
                       shown(hit.note.title));
            // The note's own controls are made visible before the marks become colour.
            if (!hit.snippets.empty()) out += "       " + snippet_for_terminal(shown(hit.snippets.front())) + "\n";
        }
        write_out(out);
    }
    return {};
}

Result<void> verb_plugins(const VerbCall& call) {
    const std::vector<PluginMeta> plugins = discover_plugins(call.root);
    if (cli_has_flag(call.args, "--json")) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const PluginMeta& plugin : plugins) array.push_back(plugin_meta_to_json(plugin));
        write_out_line(json_pretty(array));
    } else if (plugins.empty()) {
        write_out_line(msg("no plugins in {}/_plugins", shown(platform::path_to_text(call.root))));
    } else {
        std::string table = plugin_row("NAME", "VERSION", "ENTRYPOINT", "DESCRIPTION") + "\n";
        for (const PluginMeta& plugin : plugins)
            table += plugin_row(plugin.name, plugin.version, plugin.entrypoint, plugin.description) + "\n";
        write_out(table);
    }
    return {};
}

Result<void> verb_run(const VerbCall& call) {
    auto name = call.positional(0);
    if (!name) return usage_error();
    const std::vector<PluginMeta> plugins = discover_plugins(call.root);
    const PluginMeta* plugin = nullptr;
    for (const PluginMeta& candidate : plugins) {
        // Names match ASCII case-insensitively, and the first match in discovery order wins.
        if (ascii_iequals(candidate.name, *name)) {
            plugin = &candidate;
            break;
        }
    }
    if (!plugin) return fail(msg("plugin not found: {}", *name));

    std::string note;
    if (auto query = cli_flag_value(call.args, "--note")) {
        // With --note the resolved file path is passed to the plugin as text; without it the
        // plugin gets an empty string.
        auto rel = resolve_note_query(call.notes_now(), *query);
        if (!rel) return rel.take_error();
        auto file = resolve_note_path(call.root, *rel);
        if (!file) return file.take_error();
        note = platform::path_to_text(*file);
    }

    // A plugin may run for long: the opening's scan is not held meanwhile.
    call.opening.reset();
    // Buffered output is written before the plugin writes to the same console, so lines keep their
    // order.
    flush_out();
    auto run = run_plugin_console(*plugin, platform::path_to_text(call.root), note);
    if (!run) return run.take_error();
    write_out_line(msg("-- exit code {} ({} ms)", run->code, run->durationMs));
    flush_out();
    // A nonzero plugin exit is reported after the exit line, making the whole call end with exit
    // code 1.
    if (run->code != 0) return fail(msg("plugin exited with code {}", run->code));
    return {};
}

Result<void> verb_settings(const VerbCall& call) {
    auto action = call.positional(0);
    // No action or "get" prints the profile as JSON; further positionals are ignored.
    if (!action || *action == "get") {
        write_out_line(profile_to_json(call.profile));
        return {};
    }
    if (*action != "set") return usage_error();
    auto key = call.positional(1);
    auto value = call.positional(2);
    if (!key || !value) return usage_error();
    auto changed = with_setting(call.profile, *key, *value);
    if (!changed) return changed.take_error();
    // The profile is saved only once the whole change has been accepted, so an unknown key or a
    // bad number writes nothing.
    auto saved = profile_save(*changed);
    if (!saved) return saved.take_error();
    // The value is echoed as typed, so "+14" is printed while 14 is stored.
    write_out_line(msg("{} = {}", *key, *value));
    return {};
}

}  // namespace tavelo::cli
