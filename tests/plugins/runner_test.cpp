/*
 * Tests the plugin runner from entry path to finished run. plugin_command turns an entry path into
 * a program and arguments, and substitute_plugin_args fills the {vault} and {note} placeholders.
 * execute_plugin starts the entry in the plugin folder, hands each line of stdout and stderr to a
 * sink, logs one line at start and one at finish, and returns the exit code with the duration. The
 * helpers write a one-file "#!/bin/sh" plugin and collect lines per stream under a mutex, because
 * both reader threads call the sink. The console and task wrappers are checked on the same runs,
 * and the end_plugin_runs test must stay last because after it no run can start in this process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "platform/platform.h"
#include "plugins/plugins.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace tavelo;
using namespace std::string_literals;
using plugins_test::LogCapture;
using plugins_test::write_executable;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Lines per stream, as the runner delivers them from both reader threads.
struct Collected {
    // Guards lines, since the stdout and stderr readers may call the sink at the same time.
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> lines;

    // The callback captures this, so the Collected must outlive every run that was given its sink.
    PluginLineSink sink() {
        return [this](std::string_view stream, std::string_view line) {
            std::lock_guard lock(mutex);
            // operator[] creates a stream's vector on its first line, and the tests use operator[]
            // too, so a stream that printed nothing compares as an empty vector.
            lines[std::string(stream)].emplace_back(line);
        };
    }
};

// Writes the script as an executable "run" inside dir and names it as the entry, relative to dir
// as the plugin folder, with "Shell" as the plugin name.
PluginMeta shell_plugin(const fs::path& dir, std::string_view script, std::vector<std::string> args = {}) {
    write_executable(dir / "run", "#!/bin/sh\n" + std::string(script));
    return PluginMeta{"Shell", "", "", "run", std::move(args), dir.string()};
}

// Only the last path component is compared, so the checks hold whether cmd or python is named by a
// bare name or a full path.
std::string base_name(const std::string& program) { return fs::path(program).filename().string(); }

}  // namespace

TEST(PluginCommand, LaunchRuleByLowerCasedExtension) {
    struct Case {
        const char* entry;
        const char* via;  // "cmd", "python" or "" for started directly
    } cases[] = {
        {"/p/entrypoint.bat", "cmd"}, {"/p/RUN.BAT", "cmd"},    {"/p/tool.Cmd", "cmd"},
        {"/p/script.Py", "python"},   {"/p/a.tar.py", "python"}, {"/p/tool.exe", ""},
        {"/p/tool", ""},              {"/p/.py", ""},            {"/p/name.", ""},
        {"/p/script.pyw", ""},        {"/p/x.bat/..", ""},
    };
    // The rule reads only the last extension of the file name, lower-cased: "a.tar.py" goes to
    // python, while ".py" alone, "name." and "x.bat/.." (whose file name is "..") have no usable
    // extension and start directly, as does ".pyw".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        PluginCommand command = plugin_command(c.entry);
        std::string via = c.via;
        // A batch entry is run as "cmd /C entry", with the entry as one argument after "/C".
        if (via == "cmd") {
            EXPECT_EQ(base_name(command.program), "cmd");
            EXPECT_EQ(command.args, (std::vector<std::string>{"/C", c.entry}));
        } else if (via == "python") {
            EXPECT_TRUE(base_name(command.program).starts_with("python")) << command.program;
            EXPECT_EQ(command.args, (std::vector<std::string>{c.entry}));
        } else {
            EXPECT_EQ(command.program, c.entry);
            EXPECT_TRUE(command.args.empty());
        }
    }
}

TEST(PluginCommand, PythonFallsBackToPython3) {
    TempDir bin;
    // PATH holds only this folder: with python3 alone it is chosen, and once "python" appears
    // beside it that name wins.
    write_executable(bin.path() / "python3", "#!/bin/sh\n");
    ScopedEnv path("PATH", bin.path().string().c_str());
    EXPECT_EQ(plugin_command("/p/s.py").program, (bin.path() / "python3").string());
    write_executable(bin.path() / "python", "#!/bin/sh\n");
    EXPECT_EQ(plugin_command("/p/s.py").program, (bin.path() / "python").string());
}

TEST(PluginArgs, PlaceholdersAreReplacedAsPlainText) {
    // An empty note still yields an element, so the argument count never changes.
    EXPECT_EQ(substitute_plugin_args({"{vault}", "{note}"}, "/v", ""), (std::vector<std::string>{"/v", ""}));
    // Only the exact lower-case placeholders are replaced, every occurrence within one argument
    // and text around them kept; "{Vault}" and the unclosed "{note" stay as they are.
    EXPECT_EQ(substitute_plugin_args({"--note=<{note}>!", "{vault}|{vault}", "{Vault}{note"}, "/v", "/v/n.md"),
              (std::vector<std::string>{"--note=</v/n.md>!", "/v|/v", "{Vault}{note"}));
    // The vault text is put in first, so a "{note}" it brings along is replaced as well.
    EXPECT_EQ(substitute_plugin_args({"{vault}"}, "/odd{note}", "N"), (std::vector<std::string>{"/oddN"}));
}

TEST(PluginRun, DeliversLinesLogsAndReportsTheCode) {
    TempDir dir;
    // Stdout holds a CRLF line, an LF line, a blank line and a last line with no newline: "\r\n"
    // ends a line like "\n", the blank line arrives as "", and the unterminated tail is still
    // delivered. Stderr echoes each argument on its own line.
    PluginMeta plugin = shell_plugin(dir.path(), "printf 'a\\r\\nb\\n\\nc'\nprintf '%s\\n' \"$@\" >&2\n",
                                     {"{vault}", "x {note} y", "{note}"});
    LogCapture& log = LogCapture::begin();
    Collected got;
    Result<PluginRunResult> run = execute_plugin(plugin, "/vault", "", got.sink());
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->code, 0);
    EXPECT_EQ(got.lines["stdout"], (std::vector<std::string>{"a", "b", "", "c"}));
    // An empty "{note}" is still passed, as an empty argument.
    EXPECT_EQ(got.lines["stderr"], (std::vector<std::string>{"/vault", "x  y", ""}));
    std::string entry = (dir.path() / "run").string();
    ASSERT_EQ(log.lines().size(), 2u);
    // The log joins the entry and every argument, each preceded by one space, so the empty last
    // argument leaves a trailing space.
    EXPECT_EQ(log.lines()[0], "info plugins: running Shell " + entry + " /vault x  y ");
    // The logged duration is the same number the result reports.
    EXPECT_EQ(log.lines()[1], msg("info plugins: Shell finished with code 0 in {} ms", std::to_string(run->durationMs)));
}

TEST(PluginRun, NoArgumentsLeaveATrailingBlankAndWorkInThePluginFolder) {
    TempDir dir;
    // The script prints its working directory, which shows the child runs inside the plugin
    // folder.
    PluginMeta plugin = shell_plugin(dir.path(), "pwd\n");
    LogCapture& log = LogCapture::begin();
    Collected got;
    ASSERT_TRUE(execute_plugin(plugin, "/v", "", got.sink()).ok());
    // Compared with the canonical form because pwd reports the resolved folder, which may differ
    // from the temp path as spelled.
    EXPECT_EQ(got.lines["stdout"], (std::vector<std::string>{fs::canonical(dir.path()).string()}));
    // With no arguments the log still ends with the single space that follows the entry.
    EXPECT_EQ(log.lines().at(0), "info plugins: running Shell " + (dir.path() / "run").string() + " ");
}

TEST(PluginRun, RelativePluginFolderStillStarts) {
    TempDir dir;
    PluginMeta plugin = shell_plugin(dir.path(), "echo ran\n");
    // The folder is given relative to the test's own working directory; the run must still find
    // its entry and start.
    plugin.dir = fs::relative(dir.path(), fs::current_path()).string();
    ASSERT_FALSE(fs::path(plugin.dir).is_absolute());
    Collected got;
    Result<PluginRunResult> run = execute_plugin(plugin, "/v", "", got.sink());
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(got.lines["stdout"], (std::vector<std::string>{"ran"}));
}

TEST(PluginRun, RelativeVaultAndNoteStillNameTheirPlacesFromThePluginFolder) {
    TempDir dir;
    PluginMeta plugin = shell_plugin(dir.path(), "printf '%s\\n' \"$@\"\n", {"{vault}", "{note}", "--in={vault}"});
    LogCapture& log = LogCapture::begin();
    Collected got;
    // Both texts contain a space and are relative: each is made absolute against the test's
    // current directory and passed as one argument, also when it sits inside a larger argument
    // such as "--in={vault}".
    ASSERT_TRUE(execute_plugin(plugin, "rel vault", "rel vault/n.md", got.sink()).ok());
    std::string here = fs::current_path().string();
    std::vector<std::string> want{here + "/rel vault", here + "/rel vault/n.md", "--in=" + here + "/rel vault"};
    EXPECT_EQ(got.lines["stdout"], want);
    EXPECT_EQ(log.lines().at(0), "info plugins: running Shell " + (dir.path() / "run").string() + " " + want[0] + " " +
                                     want[1] + " " + want[2]);
    // Absolute texts, and an empty note, pass unchanged.
    got.lines.clear();
    ASSERT_TRUE(execute_plugin(plugin, "/v", "", got.sink()).ok());
    EXPECT_EQ(got.lines["stdout"], (std::vector<std::string>{"/v", "", "--in=/v"}));
}

TEST(PluginRun, LongLineArrivesWhole) {
    TempDir dir;
    // One line of 100000 bytes with no newline must reach the sink as a single line, not cut at
    // some read size.
    PluginMeta plugin = shell_plugin(dir.path(), "head -c 100000 /dev/zero | tr '\\0' 'x'\n");
    Collected got;
    ASSERT_TRUE(execute_plugin(plugin, "/v", "", got.sink()).ok());
    ASSERT_EQ(got.lines["stdout"].size(), 1u);
    EXPECT_EQ(got.lines["stdout"][0], std::string(100000, 'x'));
}

TEST(PluginRun, InvalidUtf8StopsOnlyThatStream) {
    TempDir dir;
    // The child goes on writing to stderr after the bad line: it must neither be delivered nor kill
    // the child with a broken pipe.
    PluginMeta plugin = shell_plugin(dir.path(),
                                     "printf 'e1\\n' >&2\nprintf 'bad\\377\\n' >&2\nsleep 0.2\n"
                                     "printf 'e2\\n' >&2\nprintf 'o1\\no2\\n'\nexit 5\n");
    LogCapture& log = LogCapture::begin();
    Collected got;
    Result<PluginRunResult> run = execute_plugin(plugin, "/v", "", got.sink());
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->code, 5);
    EXPECT_EQ(got.lines["stderr"], (std::vector<std::string>{"e1"}));
    EXPECT_EQ(got.lines["stdout"], (std::vector<std::string>{"o1", "o2"}));
    // A non-zero code moves the finish log from info to error level.
    EXPECT_TRUE(log.lines().back().starts_with("error plugins: Shell finished with code 5 in "));
}

TEST(PluginRun, NonZeroAndSignalExitsAreResultsNotErrors) {
    struct Case {
        const char* script;
        int code;
    } cases[] = {{"exit 3\n", 3}, {"kill -TERM $$\n", 128 + 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        PluginMeta plugin = shell_plugin(dir.path(), c.script);
        LogCapture& log = LogCapture::begin();
        // The sink ignores every line; only the result and the log matter here.
        Result<PluginRunResult> run = execute_plugin(plugin, "/v", "", [](auto, auto) {});
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(run->code, c.code);
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[1], msg("error plugins: Shell finished with code {} in {} ms", std::to_string(c.code),
                                      std::to_string(run->durationMs)));
    }
}

TEST(PluginRun, EntryPointThatCannotStart) {
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {{"missing", "No such file or directory"}, {"not-executable", "Permission denied"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // write_file leaves the file without execute permission, unlike write_executable; the
        // "missing" case creates nothing.
        if (std::string(c.name) == "not-executable") write_file(dir.path() / c.name, "#!/bin/sh\n");
        PluginMeta plugin{"Broken", "", "", c.name, {}, dir.path().string()};
        LogCapture& log = LogCapture::begin();
        Result<PluginRunResult> run = execute_plugin(plugin, "/v", "", [](auto, auto) {});
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error(), msg("cannot start Broken: {}", c.reason));
        ASSERT_EQ(log.lines().size(), 1u);
        // The "running" line is logged before the launch, so a failed start leaves that line but
        // no finish line.
        EXPECT_TRUE(log.lines()[0].starts_with("info plugins: running Broken "));
    }
}

TEST(PluginRun, ArgumentWithAZeroByteIsNotCutShort) {
    TempDir dir;
    // The "s" literal keeps the zero byte inside the argument; the runner refuses to start rather
    // than pass a shortened "a".
    PluginMeta plugin = shell_plugin(dir.path(), "echo \"$1\"\n", {"a\0b"s});
    Result<PluginRunResult> run = execute_plugin(plugin, "/v", "", [](auto, auto) {});
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "cannot start Shell: Invalid argument");
}

TEST(PluginRun, MissingPythonScriptIsReportedByPython) {
    if (!platform::find_program_on_path("python") && !platform::find_program_on_path("python3"))
        GTEST_SKIP() << "no python on PATH";
    TempDir dir;
    // absent.py is never created: python itself starts and fails, so the run counts as ok with a
    // non-zero code and python's message naming the script on stderr.
    PluginMeta plugin{"Py", "", "", "absent.py", {}, dir.path().string()};
    Collected got;
    Result<PluginRunResult> run = execute_plugin(plugin, "/v", "", got.sink());
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_NE(run->code, 0);
    ASSERT_FALSE(got.lines["stderr"].empty());
    EXPECT_NE(got.lines["stderr"].back().find("absent.py"), std::string::npos);
}

TEST(PluginRun, MegabytesOnBothStreamsDoNotDeadlock) {
    TempDir dir;
    // Each stream alone is far beyond a pipe's buffer; stderr is filled first while stdout waits.
    PluginMeta plugin = shell_plugin(dir.path(),
                                     "yes err-line | head -n 400000 >&2\nyes out-line | head -n 400000\n");
    std::size_t out_lines = 0, err_lines = 0;
    std::mutex m;
    // Only exact lines are counted, so a line split or merged anywhere would make a count fall
    // short.
    Result<PluginRunResult> run = execute_plugin(plugin, "/v", "", [&](std::string_view stream, std::string_view line) {
        std::lock_guard lock(m);
        if (stream == "stdout" && line == "out-line") ++out_lines;
        if (stream == "stderr" && line == "err-line") ++err_lines;
    });
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(out_lines, 400000u);
    EXPECT_EQ(err_lines, 400000u);
}

TEST(PluginRun, ConsoleSinkWritesEachStreamToItsOwn) {
    TempDir dir;
    // The console sink ends each line with "\n": the CRLF of stdout and the missing newline on
    // stderr both come out as "\n".
    PluginMeta plugin = shell_plugin(dir.path(), "printf 'out\\r\\n'\nprintf 'err' >&2\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Result<PluginRunResult> run = run_plugin_console(plugin, "/v", "");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(err, "err\n");
}

TEST(PluginRun, TaskSinkNamesThePlugin) {
    // The task sink receives the plugin name with every line; the lock is there because both
    // reader threads emit.
    struct Window : PluginOutputSink {
        std::mutex m;
        std::vector<std::string> events;
        void emit_plugin_output(const std::string& plugin, std::string_view stream, std::string_view line) override {
            std::lock_guard lock(m);
            events.push_back(plugin + "|" + std::string(stream) + "|" + std::string(line));
        }
    } window;
    TempDir dir;
    PluginMeta plugin = shell_plugin(dir.path(), "echo hi\n");
    Result<PluginRunResult> run = run_plugin_task(window, "Shell", plugin, "/v", "");
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(window.events, (std::vector<std::string>{"Shell|stdout|hi"}));
}

TEST(PluginRunResult, JsonKeysInOrder) {
    // Keys come out in the order code then durationMs, and a code of -1 is written unchanged.
    EXPECT_EQ(plugin_run_result_to_json({-1, 12}).dump(), R"({"code":-1,"durationMs":12})");
}

TEST(PluginRun, ChildStartsWithDefaultBrokenPipeHandling) {
    // The faces ignore SIGPIPE for themselves; a plugin must not inherit that.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    // The status line reads "SigIgn:" followed by white space and a hexadecimal mask of the
    // signals the shell ignores.
    PluginMeta plugin = shell_plugin(dir.path(), "grep SigIgn /proc/$$/status\n");
    Collected got;
    Result<PluginRunResult> run = execute_plugin(plugin, "/v", "", got.sink());
    std::signal(SIGPIPE, previous);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(got.lines["stdout"].size(), 1u);
    // substr(7) skips the seven characters of "SigIgn:", and the trim removes the tab before the
    // digits.
    std::string mask = std::string(trim_white_space(got.lines["stdout"][0].substr(7)));
    unsigned long long ignored = std::stoull(mask, nullptr, 16);
    // Signal n sits at bit n-1 of the mask, so this bit clear means SIGPIPE is back at its default
    // action.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << mask;
}

namespace {

// Whether the process has ended; one that nobody has reaped yet counts as ended.
bool process_gone(int pid) {
    // A missing or unreadable stat file reads as empty text, which counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state letter follows the last ')' because the command name inside the parentheses may
    // itself hold ')' or spaces.
    const std::size_t name_end = text.rfind(')');
    return text.empty() || (name_end != std::string::npos && text.compare(name_end, 3, ") Z") == 0);
}

// Yields 0 while the file is missing or still empty; callers poll until it is non-zero.
int pid_in(const fs::path& file) {
    std::ifstream in(file);
    int pid = 0;
    in >> pid;
    return pid;
}

// Discards all output; this test looks only at processes and results.
struct QuietWindow final : PluginOutputSink {
    void emit_plugin_output(const std::string&, std::string_view, std::string_view) override {}
};

}  // namespace

// Last in this file: once the runs have been ended, the process starts no more of them.
TEST(PluginRunEnd, EndsEveryWindowRunWithWhatItStartedThenStartsNothing) {
    TempDir dir;
    const fs::path at = dir.path();
    struct Run {
        const char* name;
        std::string script;
    };
    const Run runs[] = {
        // Stops when asked, and so does its child.
        {"polite", "sleep 300 &\necho $! > kid\necho $$ > pid\nwait\n"},
        // Ignores the request, and so does everything it starts: only the kill ends them.
        {"stubborn", "trap '' TERM\n(while :; do sleep 1; done) &\necho $! > kid\necho $$ > pid\n"
                     "while :; do sleep 1; done\n"},
        // Ends at once, leaving a child that no longer writes where the runner reads.
        {"leaver", "(trap '' TERM; sleep 300) >/dev/null 2>&1 &\necho $! > kid\necho $$ > pid\n"},
    };
    QuietWindow window;
    std::vector<std::thread> running;
    // Sized before any thread starts, so no reallocation can move a slot another thread is
    // writing; a slot a run never fills still reads as failure.
    std::vector<Result<PluginRunResult>> results(std::size(runs), fail("not run"));
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        fs::create_directories(at / runs[i].name);
        PluginMeta plugin = shell_plugin(at / runs[i].name, runs[i].script);
        // runs, results and window are captured by reference and outlive the threads; i and plugin
        // are copied for each thread.
        running.emplace_back([&, i, plugin] { results[i] = run_plugin_task(window, runs[i].name, plugin, "/v", ""); });
    }
    std::vector<int> pids;
    for (const Run& run : runs) {
        for (const char* file : {"pid", "kid"}) {
            const fs::path path = at / run.name / file;
            // Waits up to 500 rounds of 10 ms for each file.
            for (int tries = 0; tries < 500 && pid_in(path) == 0; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_NE(pid_in(path), 0) << run.name << " " << file;
            pids.push_back(pid_in(path));
        }
    }
    // The leaver's shell exits at once, so its run returns while its child, cut off from the
    // pipes, keeps running.
    running[2].join();  // the leaver's run is over; its child is not
    ASSERT_TRUE(results[2].ok()) << results[2].error();
    ASSERT_FALSE(process_gone(pid_in(at / "leaver" / "kid")));

    const auto asked = std::chrono::steady_clock::now();
    // The polite run must end with SIGTERM and the stubborn one with SIGKILL, all within three
    // seconds, and every recorded pid must then be gone, including the leaver's child from a run
    // that had already returned.
    end_plugin_runs();
    running[0].join();
    running[1].join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    ASSERT_TRUE(results[0].ok() && results[1].ok());
    EXPECT_EQ(results[0]->code, 128 + SIGTERM);
    EXPECT_EQ(results[1]->code, 128 + SIGKILL);
    for (int pid : pids) {
        // Each pid gets up to 200 rounds of 10 ms; a zombie counts as gone.
        for (int tries = 0; tries < 200 && !process_gone(pid); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(process_gone(pid)) << pid;
    }

    // Once runs are ended every new start is refused; the message names the plugin meta's "Shell",
    // not the task name "polite".
    Result<PluginRunResult> late = run_plugin_task(window, "polite", shell_plugin(at / "polite", "echo hi\n"), "/v", "");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "cannot start Shell: the program is ending");
}
