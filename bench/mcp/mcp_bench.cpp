// Requests per second through one `tavelo mcp` process over a 1,000-note vault, measured the way a client
// sees it: the next request goes out when the previous reply has arrived.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Owns one running `tavelo mcp` child and the temporary home it sees. The constructor writes the
// vault and starts the child with its stdin and stdout on two pipes. The destructor ends the child
// and deletes the directory.
class Server {
public:
    Server() {
        // mkdtemp rewrites the six X characters in place, so the template has to be a writable
        // array rather than a string literal.
        char templ[] = "/tmp/tavelo-bench-mcp-XXXXXX";
        home_ = mkdtemp(templ);
        const fs::path vault = home_ / "Documents" / "TaveloVault";
        const char* words[] = {"meeting", "budget", "plan", "review", "garden", "recipe", "travel", "notes"};
        // Notes spread over 10 areas times 7 topics, so 70 directories. For example, note500 lands
        // in Area0/Topic3 (500 % 10 = 0, 500 % 7 = 3) and is tagged words[500 % 8], "garden".
        for (int i = 0; i < 1000; ++i) {
            fs::path dir = vault / ("Area" + std::to_string(i % 10)) / ("Topic" + std::to_string(i % 7));
            fs::create_directories(dir);
            std::ofstream note(dir / ("note" + std::to_string(i) + ".md"));
            note << "---\ntitle: Note " << i << "\ntags:\n- " << words[i % 8] << "\nupdated: 2024-05-03\n---\n\n";
            for (int p = 0; p < 12; ++p)
                note << "Paragraph " << p << " about the " << words[(i + p) % 8]
                     << " with some ordinary words to search through, and a little more text.\n\n";
        }
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
        pid_ = fork();
        // In the child, the pipe ends become stdin and stdout. The parent's ends are closed here
        // so that the child's stdin reaches end of input once the parent closes its writing end.
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            close(to_child[1]);
            close(from_child[0]);
            // The child's home and its XDG config and data directories all point inside the
            // temporary directory, where the vault was written.
            setenv("HOME", home_.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
            setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
            execl(TAVELO_EXE, "tavelo", "mcp", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips exit handlers and stdio flushing, which
            // would otherwise run a second time on buffers copied from the parent by fork.
            _exit(127);
        }
        // The parent drops the child's ends. Without closing from_child[1], fgetc would never see
        // EOF if the child died.
        close(to_child[0]);
        close(from_child[1]);
        in_ = fdopen(to_child[1], "w");
        out_ = fdopen(from_child[0], "r");
    }
    // in_ is closed before waitpid, because that close is what gives the child end of input before
    // the parent starts waiting on it.
    ~Server() {
        fclose(in_);
        waitpid(pid_, nullptr, 0);
        fclose(out_);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // Sends one request line and waits for its reply line; returns the reply's length.
    std::size_t round_trip(const std::string& request) {
        std::fputs(request.c_str(), in_);
        std::fputc('\n', in_);
        std::fflush(in_);
        std::size_t length = 0;
        // The reply is counted byte by byte up to the newline and never stored. If the child
        // exits, EOF ends the loop early and a short length, possibly 0, is returned. Requests
        // must themselves contain no newline.
        for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) ++length;
        return length;
    }

private:
    fs::path home_;
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// Builds one JSON-RPC line whose id is always 1. name and arguments are pasted in unescaped, so
// arguments must already be JSON text.
std::string tool_call(const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" +
           arguments + "}}";
}

void run(benchmark::State& state, const std::string& request) {
    // Built on the first call, before the timing loop, so writing the vault and starting the child
    // are never timed. Both benchmarks share this one process.
    static Server server;
    std::size_t bytes = 0;
    for (auto _ : state) bytes += server.round_trip(request);
    // kIsRate divides the iteration count by elapsed time, which turns it into requests per
    // second.
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ReadNote(benchmark::State& state) { run(state, tool_call("read_note", R"({"path":"note500"})")); }
void BM_SearchNotes(benchmark::State& state) {
    run(state, tool_call("search_notes", R"({"query":"budget tag:plan"})"));
}

}  // namespace

// Real time is used because this process spends most of each request blocked on the pipe, and its
// CPU time alone would make requests look far faster.
BENCHMARK(BM_ReadNote)->UseRealTime();
BENCHMARK(BM_SearchNotes)->UseRealTime();
