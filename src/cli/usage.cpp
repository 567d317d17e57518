// The fixed texts of the command line: the usage text and the version line.

#include "cli/cli.h"

namespace tavelo {

// The text is a constexpr view of one string literal with static storage, so each call returns the
// same view without copying and it never dangles; the text ends without a line feed.
std::string_view usage_text() {
    static constexpr std::string_view text =
        "Tavelo \u2014 vault-based markdown notes (CLI mode)\n"
        "\n"
        "USAGE:\n"
        "  tavelo list [--category X] [--json]\n"
        "  tavelo show <note> [--html] [--raw]\n"
        "  tavelo new <name> [--category X]\n"
        "  tavelo edit <note> --content-file <file> | --stdin\n"
        "  tavelo rename <note> <newname>\n"
        "  tavelo delete <note> [--force]\n"
        "  tavelo import <file.md>...\n"
        "  tavelo search \"<query>\" [--json]\n"
        "  tavelo plugins [--json]\n"
        "  tavelo run <plugin> [--note <note>]\n"
        "  tavelo settings [get | set <key> <value>]\n"
        "  tavelo mcp [--read-write]\n"
        "  tavelo help\n"
        "\n"
        "Search syntax: terms are ANDed; \"exact phrase\"; tag:dev category:X title:Y; -excluded\n"
        "Settings keys: vaultPath, theme, themeMode, editorFontSize, logLevel";
    return text;
}

// Also a view of a string literal, valid for the whole run and without a line feed, so the version
// is written only where this line is read.
std::string_view version_line() { return "tavelo 0.1.0"; }

}  // namespace tavelo
