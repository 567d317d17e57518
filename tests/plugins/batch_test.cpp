/*
 * Tests the batch interpreter behind plugin entry points at three levels. The first level calls
 * run_batch directly on script text and captures its streams. The second starts the built cmd
 * program as a child process. The third runs the sample WordCount plugin through discover_plugins
 * and execute_plugin. Table-driven cases compare exit code, stdout and stderr exactly, and
 * SCOPED_TRACE names the failing case. ScopedEnv changes environment variables and PATH for one
 * test only.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>

#include "common/text.h"
#include "platform/platform.h"
#include "plugins/cmd/batch.h"
#include "plugins/plugins.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace tavelo;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Result of one interpreter run: the exit code and everything written to each stream.
struct Ran {
    int code;
    std::string out;
    std::string err;
};

// Runs the text as if it came from /p/run.bat, so %~0 expands to that path. The args become %1, %2
// and so on.
Ran run(std::string_view text, std::vector<std::string> args = {}) {
    std::ostringstream out, err;
    int code = batch::run_batch(text, "/p/run.bat", args, out, err);
    return {code, out.str(), err.str()};
}

// Stderr text expected when a script reaches goto, which the interpreter treats as an unknown
// command and stops on with code 9009.
const std::string kUnknownGoto =
    "'goto' is not recognized as an internal or external command, operable program or batch file.\n";

// The sample plugin exactly as the vault seeds it.
const char kSampleManifest[] =
    "{\n"
    "  \"name\": \"WordCount\",\n"
    "  \"description\": \"Counts words across the vault\",\n"
    "  \"version\": \"1.0.0\",\n"
    "  \"entrypoint\": \"entrypoint.bat\",\n"
    "  \"args\": [\"{vault}\", \"{note}\"]\n"
    "}\n";
// Uses CRLF line ends, so the interpreter must accept them. Its byte length is pinned further
// down.
const char kSampleEntrypoint[] =
    "@echo off\r\n"
    "echo Word count for vault: %1\r\n"
    "for /R \"%~1\" %%f in (*.md) do @echo   %%~nxf\r\n"
    "exit /b 0\r\n";

// Our `cmd` comes first on PATH for the duration of a test.
struct CmdOnPath {
    // Puts TAVELO_CMD_DIR first, separated by ':', so the cmd built there is found before any
    // other. If PATH is unset, only the directory and a trailing colon remain.
    std::string value = std::string(TAVELO_CMD_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    // Declared after value so that value is built first, and its c_str() stays valid for as long
    // as env lives.
    ScopedEnv env{"PATH", value.c_str()};
};

}  // namespace

TEST(Batch, Commands) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {"parameters, quoted as a command line carries them",
         "@echo off\r\necho [%1] [%~1] [%2] [%~2] [%3] [%~0]\r\n", {"/my vault", "", "plain"}, 0,
         "[\"/my vault\"] [/my vault] [\"\"] [] [plain] [/p/run.bat]\n", ""},
        {"all parameters", "@echo %*\n", {"a", "b c"}, 0, "a \"b c\"\n", ""},
        {"percent escapes and environment", "@echo 100%% %TAVELO_BATCH_TEST%%TAVELO_UNSET_VAR%! 5%\n", {}, 0,
         "100% set! 5\n", ""},
        {"echo keeps all but one blank", "@echo   two blanks kept  \n", {}, 0, "  two blanks kept  \n", ""},
        {"echo state", "@echo off\necho\necho ON\n@echo\n", {}, 0, "ECHO is off.\nECHO is on.\n", ""},
        {"comments, labels and blank lines", "@echo off\nrem echo no\nREM\n:: echo no\n:label\n\n   \necho yes\n", {},
         0, "yes\n", ""},
        {"exit /b ends the batch", "@echo off\necho a\nexit /b 3\necho b\n", {}, 3, "a\n", ""},
        {"exit without /b", "@exit 4\n", {}, 4, "", ""},
        {"exit /b without a code", "@exit /B\n", {}, 0, "", ""},
        {"no exit", "@echo done", {}, 0, "done\n", ""},
        {"unknown command stops with 9009", "@echo off\necho a\ngoto end\necho b\n:end\n", {}, 9009, "a\n",
         kUnknownGoto},
        {"unsupported for form", "@for /F %%a in (x) do echo %%a\n", {}, 9009, "",
         "'for' is not recognized as an internal or external command, operable program or batch file.\n"},
    };
    // With this set, %TAVELO_BATCH_TEST% expands to "set". The unset variable below expands to
    // nothing, and the lone trailing % is dropped. This gives "100% set! 5".
    ScopedEnv var("TAVELO_BATCH_TEST", "set");
    // nullptr makes sure the variable is absent during the test, whatever the outer environment
    // holds.
    ScopedEnv unset("TAVELO_UNSET_VAR", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ran r = run(c.text, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Echo is on by default, so each command is printed after a blank line and a prompt made of the
// current directory and '>'.
TEST(Batch, EchoOnShowsEachCommandAfterThePrompt) {
    Ran r = run("echo hi\n");
    EXPECT_EQ(r.out, "\n" + fs::current_path().string() + ">echo hi\nhi\n");
}

// The tree covers an uppercase extension that *.md still matches, a .txt file that it skips, and
// folders whose names start with '_' or '-'. It also holds a symlink loop back to the root.
TEST(Batch, ForRecursesDepthFirstInNameOrder) {
    TempDir root;
    for (const char* f : {"b.md", "a.MD", "c.txt", "sub/z.md", "sub/deeper/y.md", "_hidden/x.md", "a-dir/w.md"})
        write_file(root.path() / f, "");
    fs::create_directories(root.path() / "loop");
    // Following this link would recurse forever. The expected output lists nothing under loop, so
    // the walk does not descend through it.
    fs::create_directory_symlink(root.path(), root.path() / "loop" / "back");
    std::string r0 = root.path().string();
    // The first expectation shows each folder's files in byte order, then its subfolders: _hidden
    // sorts before a-dir because '_' < 'a'. Case two checks the ~n, ~x and ~dp modifiers, with ~dp
    // ending in '/'. Case three shows that a pattern without wildcards is yielded once per visited
    // folder, even if no such file exists. Case four shows that exit inside the loop body ends the
    // whole batch.
    struct Case {
        std::string text;
        std::string out;
    } cases[] = {
        {"@for /R \"%~1\" %%f in (*.md) do @echo %%~nxf\n", "a.MD\nb.md\nx.md\nw.md\nz.md\ny.md\n"},
        {"@for /r %1 %%v in (*.txt z.*) do @echo %%v#%%~nv#%%~xv#%%~dpv\n",
         msg("{}/c.txt#c#.txt#{}/\n{}/sub/z.md#z#.md#{}/sub/\n", r0, r0, r0, r0)},
        {"@for /R \"%~1/sub\" %%f in (none) do @echo %%~ff\n", msg("{}/sub/none\n{}/sub/deeper/none\n", r0, r0)},
        {"@for /R \"%~1\" %%f in (*.md) do @exit /b 7\n@echo not reached\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ran r = run(c.text, {r0});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // The exit code set inside the loop body becomes the batch's code. Without '@', the echoed
    // command is not checked here.
    EXPECT_EQ(run("@for /R \"%~1\" %%f in (*.md) do exit /b 7\n", {r0}).code, 7);
    // An unsupported command in the loop body stops the batch with 9009, as at top level.
    EXPECT_EQ(run("@for /R \"%~1\" %%f in (*.md) do goto x\n", {r0}).code, 9009);
}

// Runs the cmd program in dir. Both /C and /c are accepted, and codes above 255 are mapped to 255.
TEST(Batch, CmdProgramRunsAFileAndKeepsCodesMeaningful) {
    TempDir dir;
    write_file(dir.path() / "ok.bat", "@echo off\r\necho %~1\r\nexit /b 2\r\n");
    write_file(dir.path() / "bad.bat", "@frobnicate now\r\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"/C", (dir.path() / "ok.bat").string(), "a b"}, 2, "a b\n", ""},
        // 9009 does not fit a Linux exit status; it must not turn into a small, misleading number.
        {{"/c", (dir.path() / "bad.bat").string()}, 255, "",
         "'frobnicate' is not recognized as an internal or external command, operable program or batch file.\n"},
        {{"/C", "missing.bat"}, 255, "",
         "'missing.bat' is not recognized as an internal or external command, operable program or batch file.\n"},
        {{"/K"}, 1, "", "usage: cmd /C batch-file [arguments...]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Result<platform::ChildProcess> child =
            platform::start_process({std::string(TAVELO_CMD_DIR) + "/cmd", c.args, dir.path()});
        ASSERT_TRUE(child.ok()) << child.error();
        std::string out, err;
        // Each line arrives without its end, so "\n" is added back to compare like run_batch
        // output.
        read_plugin_stream(std::move(child->stdout_pipe), "stdout",
                           [&](std::string_view, std::string_view line) { out += std::string(line) + "\n"; });
        read_plugin_stream(std::move(child->stderr_pipe), "stderr",
                           [&](std::string_view, std::string_view line) { err += std::string(line) + "\n"; });
        Result<int> code = child->wait();
        ASSERT_TRUE(code.ok());
        EXPECT_EQ(*code, c.code);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

// Runs once with a plain vault name and once with a name holding a blank, to check how %1 is
// quoted.
TEST(WordCountSample, ListsEveryNoteThroughTheBatchStandIn) {
    CmdOnPath cmd;
    for (const char* vault_name : {"Vault", "My Vault"}) {
        SCOPED_TRACE(vault_name);
        TempDir home;
        fs::path vault = home.path() / vault_name;
        write_file(vault / "_plugins" / "WordCount" / "plugin.json", kSampleManifest);
        write_file(vault / "_plugins" / "WordCount" / "entrypoint.bat", kSampleEntrypoint);
        // Fails whenever the sample text is edited, for example if its CRLF ends become LF. The
        // four lines add up to 11 + 31 + 46 + 11 = 99 bytes.
        ASSERT_EQ(sizeof kSampleEntrypoint - 1, 99u);
        // x.png does not match *.md, so only the three notes are listed.
        for (const char* note : {"Welcome.md", "Work/2024/Plan.md", "Work/Ideas.md", "_attachements/x.png"})
            write_file(vault / note, "text\n");

        std::vector<PluginMeta> plugins = discover_plugins(vault);
        ASSERT_EQ(plugins.size(), 1u);
        EXPECT_EQ(plugins[0].dir, (vault / "_plugins" / "WordCount").string());

        std::mutex m;
        std::map<std::string, std::vector<std::string>> lines;
        Result<PluginRunResult> run =
            execute_plugin(plugins[0], vault.string(), "", [&](std::string_view stream, std::string_view line) {
                // The lock serializes callback access to the map of lines per stream.
                std::lock_guard lock(m);
                lines[std::string(stream)].emplace_back(line);
            });
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(run->code, 0);
        // %1 shows the vault path as a command line carries it: quoted when it holds a blank.
        std::string shown = std::string(vault_name).find(' ') != std::string::npos ? "\"" + vault.string() + "\""
                                                                                   : vault.string();
        // Depth-first with files before subfolders: Work's Ideas.md comes before Plan.md in its
        // 2024 subfolder.
        EXPECT_EQ(lines["stdout"], (std::vector<std::string>{"Word count for vault: " + shown, "  Welcome.md",
                                                             "  Ideas.md", "  Plan.md"}));
        EXPECT_TRUE(lines["stderr"].empty());
    }
}
