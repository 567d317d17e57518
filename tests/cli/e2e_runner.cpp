// Runs one end-to-end case of the command line: the built executable in a fresh home folder, its
// output compared with the case's expected files.
//
// A case folder holds:
//   args       one argument per line (an empty line is an empty argument)
//   stdin      optional; standard input (otherwise input is already at its end)
//   stdout     expected standard output (missing: nothing)
//   stderr     expected standard error (missing: nothing)
//   exit       expected exit code (missing: 0)
//   paths      optional; lines "+ PATH" (must exist) or "- PATH" (must not exist) checked afterwards
//   home/      optional; copied into the home folder first (the process runs in the home folder)
//   vault/     optional; copied into the default vault folder first. A file `vault` instead names a
//              shared fixture folder under tests/cli/fixtures/ to copy.
//   profile.json optional; written to the settings folder first
//   then/      optional; a further step run afterwards in the same home folder, same layout
// In expected files, args and paths: {HOME}, {CONFIG} (the settings folder), {VAULT} (the default vault),
// {DATA} (XDG_DATA_HOME), {TODAY} (local date), {CASE} (the case folder) and {USAGE} (the usage text of
// fixtures/usage.txt, without its final line feed) are replaced; in expected output a {*} matches any run
// of characters within its line.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using tavelo::test_support::read_file;
using tavelo::test_support::TempDir;
using tavelo::test_support::write_file;

namespace {

struct Env {
    fs::path exe;
    fs::path home;
    std::vector<std::pair<std::string, std::string>> placeholders;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

std::string expand(const Env& env, std::string text) {
    for (const auto& [key, value] : env.placeholders) text = replace_all(std::move(text), key, value);
    return text;
}

std::string shell_quote(const std::string& text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Whole-line match where each "{*}" of the pattern stands for any run of characters.
bool line_matches(const std::string& pattern, const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t pos; (pos = pattern.find("{*}", start)) != std::string::npos; start = pos + 3)
        parts.push_back(pattern.substr(start, pos - start));
    parts.push_back(pattern.substr(start));
    if (parts.size() == 1) return pattern == line;
    if (!line.starts_with(parts.front()) || line.size() < parts.front().size() + parts.back().size() ||
        !line.ends_with(parts.back()))
        return false;
    std::size_t at = parts.front().size();
    const std::size_t limit = line.size() - parts.back().size();
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        std::size_t found = line.find(parts[i], at);
        if (found == std::string::npos || found + parts[i].size() > limit) return false;
        at = found + parts[i].size();
    }
    return at <= limit;
}

bool output_matches(const std::string& expected, const std::string& actual) {
    if (expected.find("{*}") == std::string::npos) return expected == actual;
    // Line structure, the final line feed included, must agree exactly.
    if (expected.ends_with('\n') != actual.ends_with('\n')) return false;
    auto want = split_lines(expected);
    auto got = split_lines(actual);
    if (want.size() != got.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!line_matches(want[i], got[i])) return false;
    return true;
}

void print_diff(const fs::path& work, const std::string& what, const std::string& expected,
                const std::string& actual) {
    write_file(work / "expected", expected);
    write_file(work / "actual", actual);
    std::cout << "--- " << what << " differs (expected / actual):\n" << std::flush;
    std::string command = "diff -u " + shell_quote((work / "expected").string()) + " " +
                          shell_quote((work / "actual").string());
    if (std::system(command.c_str()) == -1) std::cout << "expected:\n" << expected << "\nactual:\n" << actual << "\n";
    std::cout << std::flush;
}

std::string optional_file(const fs::path& file, std::string fallback = "") {
    return fs::exists(file) ? read_file(file) : fallback;
}

bool run_step(const Env& env, const fs::path& step, const fs::path& work, const std::string& label) {
    std::string command = "cd " + shell_quote(env.home.string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + shell_quote(env.home.string()) +
                          " XDG_CONFIG_HOME=" + shell_quote((env.home / ".config").string()) +
                          " XDG_DATA_HOME=" + shell_quote((env.home / ".local/share").string()) + " " +
                          shell_quote(env.exe.string());
    for (const std::string& arg : split_lines(expand(env, read_file(step / "args")))) command += " " + shell_quote(arg);
    fs::path input = fs::exists(step / "stdin") ? step / "stdin" : fs::path("/dev/null");
    command += " <" + shell_quote(input.string()) + " >" + shell_quote((work / "out").string()) + " 2>" +
               shell_quote((work / "err").string()) + "; echo $? >" + shell_quote((work / "rc").string());
    if (std::system(command.c_str()) != 0) {
        std::cout << label << ": could not run the shell\n";
        return false;
    }

    bool ok = true;
    const std::pair<const char*, const char*> streams[] = {{"stdout", "out"}, {"stderr", "err"}};
    for (const auto& [expected_name, actual_name] : streams) {
        std::string expected = expand(env, optional_file(step / expected_name));
        std::string actual = read_file(work / actual_name);
        if (!output_matches(expected, actual)) {
            print_diff(work, label + " " + expected_name, expected, actual);
            ok = false;
        }
    }
    std::string expected_code = optional_file(step / "exit", "0");
    std::string actual_code = read_file(work / "rc");
    if (std::stoi(expected_code) != std::stoi(actual_code)) {
        std::cout << label << ": exit code " << std::stoi(actual_code) << ", expected " << std::stoi(expected_code)
                  << "\n";
        ok = false;
    }
    for (const std::string& line : split_lines(expand(env, optional_file(step / "paths")))) {
        if (line.size() < 3 || (line[0] != '+' && line[0] != '-')) continue;
        bool want = line[0] == '+';
        fs::path path = line.substr(2);
        std::error_code ec;
        bool present = fs::exists(fs::symlink_status(path, ec));
        if (present != want) {
            std::cout << label << ": " << path.string() << (want ? " is missing" : " should not exist") << "\n";
            ok = false;
        }
    }
    if (fs::is_directory(step / "then")) ok = run_step(env, step / "then", work, label + "/then") && ok;
    return ok;
}

std::string today() {
    std::time_t now = std::time(nullptr);
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", std::localtime(&now));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: cli_e2e_tests <tavelo executable> <case folder>\n";
        return 2;
    }
    TempDir temp;
    Env env;
    env.exe = fs::absolute(argv[1]);
    const fs::path case_dir = fs::absolute(argv[2]);
    env.home = temp.path() / "home";
    const fs::path config = env.home / ".config" / "tavelo";
    const fs::path vault = env.home / "Documents" / "TaveloVault";
    const fs::path data = env.home / ".local" / "share";
    // Longer names first, so no placeholder is a prefix of an earlier one's result.
    std::string usage = read_file(case_dir.parent_path().parent_path() / "fixtures" / "usage.txt");
    if (usage.ends_with('\n')) usage.pop_back();
    env.placeholders = {{"{VAULT}", vault.string()}, {"{CONFIG}", config.string()}, {"{DATA}", data.string()},
                        {"{HOME}", env.home.string()},  {"{TODAY}", today()},         {"{CASE}", case_dir.string()},
                        {"{USAGE}", usage}};

    fs::create_directories(env.home);
    const fs::path work = temp.path() / "run";
    fs::create_directories(work);
    if (fs::is_directory(case_dir / "home"))
        fs::copy(case_dir / "home", env.home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (fs::exists(case_dir / "vault")) {
        fs::path source = case_dir / "vault";
        if (!fs::is_directory(source)) {
            std::string name = read_file(source);
            while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
            source = case_dir.parent_path().parent_path() / "fixtures" / name;
        }
        fs::create_directories(vault);
        fs::copy(source, vault, fs::copy_options::recursive);
    }
    if (fs::exists(case_dir / "profile.json"))
        write_file(config / "profile.json", expand(env, read_file(case_dir / "profile.json")));

    bool ok = run_step(env, case_dir, work, case_dir.filename().string());
    std::cout << (ok ? "passed: " : "FAILED: ") << case_dir.filename().string() << "\n";
    return ok ? 0 : 1;
}
