// The batch interpreter of the `cmd` stand-in. Written by hand: no library runs batch files, and the
// rules below (percent expansion before parsing, "echo" keeping all but one blank, loop modifiers) are
// the ones batch files are written against.

#include "plugins/cmd/batch.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "common/text.h"

namespace fs = std::filesystem;

namespace tavelo::batch {

namespace {

// Ends the command word: a blank, tab, comma, semicolon or equals sign, so "echo,hi" splits into
// the word "echo" and the rest ",hi".
bool is_delim(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }
// Only spaces and tabs, for the places where commas and semicolons must stay part of the text.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

// Drops a surrounding pair of quotes, or a lone leading quote with no closing one: "\"a b\"" and
// "\"a b" both give "a b", while "a\"" stays as it is.
std::string dequote(std::string_view s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return std::string(s.substr(1, s.size() - 2));
    if (!s.empty() && s.front() == '"') return std::string(s.substr(1));
    return std::string(s);
}

// A parameter as a Windows command line carries it: quoted when it is empty or holds a blank, which is
// what %1 shows and %~1 takes off.
std::string as_passed(std::string_view arg) {
    // A non-empty argument with no blank or tab goes through unchanged; an empty one becomes a
    // pair of quotes, so %1 still shows that it was there.
    if (!arg.empty() && arg.find_first_of(" \t") == std::string_view::npos) return std::string(arg);
    // Appended piece by piece: `"\"" + std::string(arg)` sets off a false -Wrestrict in GCC 12's optimiser.
    std::string quoted;
    quoted.reserve(arg.size() + 2);
    quoted += '"';
    quoted += arg;
    quoted += '"';
    return quoted;
}

// ORing with 0x20 lowers ASCII capitals, so the modifier letters are matched in either case
// ("%~NX1" works like "%~nx1").
bool is_modifier(char c) {
    c = static_cast<char>(c | 0x20);
    return c == 'f' || c == 'd' || c == 'p' || c == 'n' || c == 'x';
}

// %~<mods>: the value without quotes; with d, p, n or x the chosen parts of its full path, always in
// the order drive, folder, name, extension; with f alone the full path. Linux has no drive letter.
std::string apply_modifiers(std::string_view value, std::string_view mods) {
    // Quotes come off first, so "%~1" alone gives the unquoted value, and an empty value returns
    // before any path work.
    std::string plain = dequote(value);
    if (mods.empty() || plain.empty()) return plain;
    std::string lower = ascii_lower(mods);
    auto has = [&](char c) { return lower.find(c) != std::string::npos; };
    std::error_code ec;
    // The value is made absolute against the current folder and normalised, so "a/../b.txt" in
    // /home/u becomes "/home/u/b.txt"; when that fails, the plain value is used as given.
    fs::path full = fs::absolute(fs::path(plain), ec).lexically_normal();
    if (ec) full = fs::path(plain);
    // With none of d, p, n and x, the modifiers can only be f, and the full path is the result.
    if (!has('d') && !has('p') && !has('n') && !has('x')) return full.string();
    std::string name = full.filename().string();
    // The last dot splits name from extension: "a.tar.gz" gives "a.tar" and ".gz", and a name
    // without a dot has no extension.
    std::size_t dot = name.rfind('.');
    std::string out;
    // p adds the parent folder with a trailing slash, so "pnx" on "/home/u/b.txt" builds
    // "/home/u/" + "b" + ".txt".
    if (has('p')) {
        out += full.parent_path().string();
        if (out.empty() || out.back() != '/') out += '/';
    }
    if (has('n')) out += dot == std::string::npos ? name : name.substr(0, dot);
    if (has('x') && dot != std::string::npos) out += name.substr(dot);
    return out;
}

// Phase one of a batch line: %% -> %, %0..%9, %~<mods>0..9, %*, %NAME% (unset names and a lone %
// vanish, as in a batch file).
std::string expand_percent(std::string_view line, std::string_view invoked_as, const std::vector<std::string>& args) {
    // %0 is the name the batch was invoked as, and %1..%9 index `args` from one. A number past the
    // end expands to nothing, and every parameter is quoted by as_passed.
    auto param = [&](int n) -> std::string {
        if (n == 0) return as_passed(invoked_as);
        if (static_cast<std::size_t>(n) <= args.size()) return as_passed(args[static_cast<std::size_t>(n) - 1]);
        return "";
    };
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A % as the very last character is dropped.
        if (i + 1 >= line.size()) break;
        char next = line[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Only one digit is read, so "%12" is %1 followed by a literal "2".
        if (next >= '0' && next <= '9') {
            out += param(next - '0');
            ++i;
            continue;
        }
        // %* joins %1 onwards with single spaces, each quoted as passed; %0 is not part of it.
        if (next == '*') {
            for (std::size_t a = 0; a < args.size(); ++a) {
                if (a) out += ' ';
                out += as_passed(args[a]);
            }
            ++i;
            continue;
        }
        // A run of modifier letters counts only when a digit ends it. For example, "%~nx1" with %1
        // = "my file.txt" gives "my file.txt" unquoted, while "%~nxq" falls through to the
        // environment-name case below.
        if (next == '~') {
            std::size_t j = i + 2;
            while (j < line.size() && is_modifier(line[j])) ++j;
            if (j < line.size() && line[j] >= '0' && line[j] <= '9') {
                out += apply_modifiers(param(line[j] - '0'), line.substr(i + 2, j - i - 2));
                i = j;
                continue;
            }
        }
        // The text up to the next % is an environment variable name, and the closing % is consumed
        // whether or not the variable is set, so "%HOME%" becomes the folder.
        std::size_t close = line.find('%', i + 1);
        if (close == std::string_view::npos) continue;  // a lone % is dropped
        std::string name(line.substr(i + 1, close - i - 1));
        if (const char* value = std::getenv(name.c_str())) out += value;
        i = close;
    }
    return out;
}

// Windows wildcard match, without regard to ASCII case.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    // Greedy with backtracking. `star` is the last * seen in the pattern, and `mark` is where in
    // the name it last stopped; on a mismatch the * takes one more character. For "*.md" against
    // "a.md", '.' fails against 'a', mark becomes 1, and ".md" then matches.
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    // Only ASCII A to Z are folded; other bytes are compared as they are.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    auto same = [&](char a, char b) { return fold(a) == fold(b); };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Once the name is used up, trailing stars match the empty rest; any other pattern character
    // left over means no match.
    return p == pattern.size();
}

// Splits at blanks, commas and semicolons outside quotes; quotes stay on the item.
std::vector<std::string> split_set(std::string_view set) {
    // The quote is toggled before the separator test, so quotes stay on the item and separators
    // between them do not split it. `*.md, "a b.txt";x` gives `*.md`, `"a b.txt"` and `x`, and
    // runs of separators make no empty items.
    std::vector<std::string> items;
    std::string cur;
    bool quoted = false;
    for (char c : set) {
        if (c == '"') quoted = !quoted;
        if (!quoted && (is_blank(c) || c == ',' || c == ';')) {
            if (!cur.empty()) items.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) items.push_back(std::move(cur));
    return items;
}

// An empty root means the current folder; `var` is the single character after %; `set` holds the
// raw items, quotes included; `body` is the command after "do".
struct ForLoop {
    fs::path root;
    char var = 0;
    std::vector<std::string> set;
    std::string body;
};

// `/R ["root"|root] %v in (set) do body`, after the word "for".
std::optional<ForLoop> parse_for(std::string_view rest) {
    ForLoop loop;
    rest = skip_blanks(rest);
    // Only "/R" or "/r" followed by a blank or the end is accepted. Any other form makes the parse
    // fail, and run_command then reports "for" as an unknown command.
    if (rest.size() < 2 || rest[0] != '/' || (rest[1] | 0x20) != 'r' || (rest.size() > 2 && !is_blank(rest[2])))
        return std::nullopt;
    rest = skip_blanks(rest.substr(2));
    // The root is optional: anything not starting with % is taken as the root, either quoted up to
    // the closing quote or up to the next blank.
    if (!rest.empty() && rest[0] != '%') {
        std::size_t end;
        if (rest[0] == '"') {
            end = rest.find('"', 1);
            if (end == std::string_view::npos) return std::nullopt;
            loop.root = fs::path(std::string(rest.substr(1, end - 1)));
            ++end;
        } else {
            end = 0;
            while (end < rest.size() && !is_blank(rest[end])) ++end;
            loop.root = fs::path(std::string(rest.substr(0, end)));
        }
        rest = skip_blanks(rest.substr(end));
    }
    // One character follows a single %. A file's "%%v" has already become "%v" by this point,
    // because percent expansion runs on the whole line before it is parsed.
    if (rest.size() < 2 || rest[0] != '%' || (rest.size() > 2 && !is_blank(rest[2]))) return std::nullopt;
    loop.var = rest[1];
    rest = skip_blanks(rest.substr(2));
    if (rest.size() < 2 || (rest[0] | 0x20) != 'i' || (rest[1] | 0x20) != 'n') return std::nullopt;
    rest = skip_blanks(rest.substr(2));
    if (rest.empty() || rest[0] != '(') return std::nullopt;
    // The set ends at the first ')', so a pattern cannot hold one.
    std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    loop.set = split_set(rest.substr(1, close - 1));
    rest = skip_blanks(rest.substr(close + 1));
    if (rest.size() < 2 || (rest[0] | 0x20) != 'd' || (rest[1] | 0x20) != 'o' || (rest.size() > 2 && !is_blank(rest[2])))
        return std::nullopt;
    loop.body = std::string(skip_blanks(rest.substr(2)));
    // A loop with nothing after "do" is rejected.
    if (loop.body.empty()) return std::nullopt;
    return loop;
}

// Replaces %v and %~<mods>v in a loop body. The variable's letter may also be a modifier letter
// ("%~nxf"), so the last letter of the run names the variable when nothing follows it.
std::string substitute_loop_var(std::string_view body, char var, std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '%' || i + 1 >= body.size()) {
            out += body[i];
            continue;
        }
        // A plain %v takes the value as it is, quotes included.
        if (body[i + 1] == var) {
            out += value;
            ++i;
            continue;
        }
        if (body[i + 1] == '~') {
            std::size_t j = i + 2;
            while (j < body.size() && is_modifier(body[j])) ++j;
            if (j < body.size() && body[j] == var) {
                out += apply_modifiers(value, body.substr(i + 2, j - i - 2));
                i = j;
                continue;
            }
            // The modifier run swallowed the variable's own letter. With variable f, "%~nxf" ends
            // the run at the f, so that f names the variable and "nx" are the modifiers.
            if (j > i + 2 && body[j - 1] == var) {
                out += apply_modifiers(value, body.substr(i + 2, j - i - 3));
                i = j - 1;
                continue;
            }
        }
        out += body[i];
    }
    return out;
}

// An entry that cannot be read ends the listing without an error. Sorting by file name makes the
// walk's order the same whatever order the folder lists in.
std::vector<fs::directory_entry> sorted_entries(const fs::path& dir) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return entries;
}

class Interpreter {
public:
    Interpreter(std::string_view invoked_as, const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
        : invoked_as_(invoked_as), args_(args), out_(out), err_(err) {}

    // Lines are split at LF and a CR before it is dropped, so CRLF files work. The run stops at
    // the first line that yields an exit code; a last line without LF still runs, and an empty
    // trailing line is skipped.
    int run(std::string_view text) {
        std::size_t pos = 0;
        while (pos <= text.size()) {
            std::size_t lf = text.find('\n', pos);
            std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (auto code = run_line(line)) return *code;
            if (lf == std::string_view::npos) break;
            pos = lf + 1;
        }
        return 0;
    }

private:
    // An exit code when the batch ends here.
    std::optional<int> run_line(std::string_view raw) {
        // Blank lines, labels and "::" are recognised on the raw text, before expansion, even
        // after leading @ signs.
        std::string_view probe = skip_blanks(raw);
        while (!probe.empty() && probe.front() == '@') probe = skip_blanks(probe.substr(1));
        if (probe.empty() || probe.front() == ':') return std::nullopt;  // blank line, label or "::" comment
        // Expansion runs once on the whole line before parsing, so expanded values become command
        // text: "echo %1" with %1 = "off" turns echo off.
        std::string line = expand_percent(raw, invoked_as_, args_);
        return run_command(line);
    }

    std::optional<int> run_command(std::string_view line) {
        std::string_view cmd = skip_blanks(line);
        bool quiet = false;
        while (!cmd.empty() && cmd.front() == '@') {
            quiet = true;
            cmd = skip_blanks(cmd.substr(1));
        }
        if (cmd.empty()) return std::nullopt;
        // With echo on, each command not marked with @ is shown like cmd's prompt: a blank line,
        // the current folder, '>' and the command. Loop bodies also pass through here, so each
        // pass is shown.
        if (echo_ && !quiet) {
            std::error_code ec;
            out_ << '\n' << fs::current_path(ec).string() << '>' << cmd << '\n' << std::flush;
        }
        std::size_t end = 0;
        while (end < cmd.size() && !is_delim(cmd[end])) ++end;
        std::string_view word = cmd.substr(0, end);
        std::string_view rest = cmd.substr(end);

        if (ascii_iequals(word, "rem")) return std::nullopt;
        if (ascii_iequals(word, "echo")) {
            echo(rest);
            return std::nullopt;
        }
        if (ascii_iequals(word, "exit")) return exit_code(rest);
        if (ascii_iequals(word, "for")) {
            // A "for" that does not parse falls through to the unknown-command message, which ends
            // the batch with 9009.
            if (auto loop = parse_for(rest)) return run_for(*loop);
        }
        err_ << unknown_command_message(word) << '\n' << std::flush;
        return kUnknownCommand;
    }

    void echo(std::string_view rest) {
        // Only the one delimiter after "echo" is dropped and the rest is printed untrimmed: "echo
        // hi" prints " hi", and "echo,x" prints "x". The on/off and empty tests use the trimmed
        // text.
        std::string_view text = rest.empty() ? rest : rest.substr(1);  // the one delimiter after "echo"
        std::string_view trimmed = trim_white_space(text);
        if (trimmed.empty()) {
            out_ << (echo_ ? "ECHO is on." : "ECHO is off.") << '\n' << std::flush;
        } else if (ascii_iequals(trimmed, "off")) {
            echo_ = false;
        } else if (ascii_iequals(trimmed, "on")) {
            echo_ = true;
        } else {
            out_ << text << '\n' << std::flush;
        }
    }

    int exit_code(std::string_view rest) {
        rest = skip_blanks(rest);
        // "/b" is skipped as a switch. atoi then reads the code, so "3x" gives 3 and text that is
        // not a number gives 0.
        if (rest.size() >= 2 && rest[0] == '/' && (rest[1] | 0x20) == 'b' && (rest.size() == 2 || is_blank(rest[2])))
            rest = skip_blanks(rest.substr(2));
        if (rest.empty()) return 0;
        return std::atoi(std::string(rest).c_str());
    }

    std::optional<int> run_for(const ForLoop& loop) {
        std::error_code ec;
        // A relative root is resolved against the current folder. If that fails, the loop does
        // nothing and the batch carries on.
        fs::path root = loop.root.empty() ? fs::current_path(ec) : fs::absolute(loop.root, ec);
        if (ec) return std::nullopt;
        std::set<fs::path> visited;
        return walk(root.lexically_normal(), loop, visited);
    }

    // The root first, then each sub-folder in name order, depth first. Folder links are followed, but
    // a folder reached twice (a link back to an ancestor) is walked once.
    std::optional<int> walk(const fs::path& dir, const ForLoop& loop, std::set<fs::path>& visited) {
        std::error_code ec;
        fs::path real = fs::canonical(dir, ec);
        // The canonical path resolves links, so a folder reached a second time through a link is
        // skipped. A folder whose canonical path cannot be had is skipped as well.
        if (ec || !visited.insert(real).second) return std::nullopt;
        // The listing is read once per folder and used both for every set item and for the
        // descent. All items run in this folder before any sub-folder is walked.
        std::vector<fs::directory_entry> entries = sorted_entries(dir);
        for (const std::string& item : loop.set) {
            std::string pattern = dequote(item);
            bool wild = pattern.find_first_of("*?") != std::string::npos;
            if (!wild) {
                // Without a wildcard the item names a file in every folder, whether or not it exists.
                if (auto code = run_body(loop, (dir / pattern).string())) return code;
                continue;
            }
            for (const auto& e : entries) {
                // Links are followed, and an error counts as not a regular file.
                if (!e.is_regular_file(ec)) continue;
                if (!wildcard_match(pattern, e.path().filename().string())) continue;
                // Any exit code from the body (an exit or an unknown command) unwinds the whole
                // walk and ends the batch.
                if (auto code = run_body(loop, e.path().string())) return code;
            }
        }
        for (const auto& e : entries) {
            if (!e.is_directory(ec)) continue;
            if (auto code = walk(e.path(), loop, visited)) return code;
        }
        return std::nullopt;
    }

    std::optional<int> run_body(const ForLoop& loop, const std::string& value) {
        return run_command(substitute_loop_var(loop.body, loop.var, value));
    }

    // Both refer to the caller's storage; run_batch builds the Interpreter as a temporary, so they
    // stay valid for its run.
    std::string_view invoked_as_;
    const std::vector<std::string>& args_;
    std::ostream& out_;
    std::ostream& err_;
    // Starts on, as in cmd. "echo off" or "echo on" then holds for the rest of the run, loop
    // bodies included.
    bool echo_ = true;
};

}  // namespace

// The command is shown as it was typed, with its case kept.
std::string unknown_command_message(std::string_view command) {
    return msg("'{}' is not recognized as an internal or external command, operable program or batch file.",
               command);
}

int run_batch(std::string_view text, std::string_view invoked_as, const std::vector<std::string>& args,
              std::ostream& out, std::ostream& err) {
    return Interpreter(invoked_as, args, out, err).run(text);
}

int run_batch_file(const fs::path& file, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened, or a folder, gets the unknown-command message with its path
    // and 9009, as cmd does for a missing batch file.
    if (!in || fs::is_directory(file, ec)) {
        err << unknown_command_message(file.string()) << '\n' << std::flush;
        return kUnknownCommand;
    }
    std::ostringstream text;
    // The file is read whole in binary, so CRs reach `run`, which strips them line by line; the
    // file's path becomes %0.
    text << in.rdbuf();
    return run_batch(text.str(), file.string(), args, out, err);
}

}  // namespace tavelo::batch
