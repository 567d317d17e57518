// Highlighting throughput per language on real files (MB/s of code), and the first-use cost of a grammar
// (decompressing, parsing and compiling it with everything it includes, then its first line).
//
// Inputs come from the repository (samples of our own), its npm data packages and files every Debian build machine
// with Python and g++ has; a missing file skips its benchmark.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "highlight/embedded.h"
#include "highlight/grammar.h"
#include "highlight/highlight.h"
#include "highlight/tokenizer.h"

namespace {

using namespace tavelo::highlight;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// About 64 KB of a file: cut at a line end, or the file repeated when it is shorter.
std::string sample(const std::string& path) {
    std::string text = read(path);
    if (text.empty()) return text;
    std::string out;
    while (out.size() < 65536) out += text;
    auto cut = out.find('\n', 65536);
    return cut == std::string::npos ? out : out.substr(0, cut + 1);
}

const std::string src = TAVELO_SOURCE_DIR;

const std::map<std::string, std::string>& inputs() {
    static const std::map<std::string, std::string> files{
        {"py", "/usr/lib/python3.11/argparse.py"},
        {"c", "/usr/include/stdio.h"},
        {"cpp", "/usr/include/c++/12/bits/stl_vector.h"},
        {"json", src + "/package-lock.json"},
        {"js", src + "/node_modules/tm-grammars/index.js"},
        {"sh", src + "/tests/highlight/samples/sample.sh"},
        {"yaml", src + "/tests/highlight/samples/sample.yaml"},
        {"html", src + "/tests/highlight/samples/sample.html"},
        {"md", src + "/node_modules/commonmark-spec/README.md"},
    };
    return files;
}

void throughput(benchmark::State& state, const std::string& lang) {
    std::string code = sample(inputs().at(lang));
    if (code.empty()) {
        state.SkipWithError("input file missing");
        return;
    }
    const SyntaxInfo& syntax = find_syntax(lang);
    if (!highlight_code(syntax, code)) {
        state.SkipWithError("highlighting failed");
        return;
    }
    for (auto _ : state) {
        auto html = highlight_code(syntax, code);
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(code.size()));
}

// A typical code block in a note: the first 20 lines of the same input, each call a new block.
void small_block(benchmark::State& state, const std::string& lang) {
    std::string code = sample(inputs().at(lang));
    std::size_t cut = 0;
    for (int i = 0; i < 20 && cut != std::string::npos; ++i) cut = code.find('\n', cut + 1);
    if (cut != std::string::npos) code.resize(cut + 1);
    const SyntaxInfo& syntax = find_syntax(lang);
    if (code.empty() || !highlight_code(syntax, code)) {
        state.SkipWithError("input missing or highlighting failed");
        return;
    }
    for (auto _ : state) {
        auto html = highlight_code(syntax, code);
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(code.size()));
}

class NullSink final : public detail::TokenSink {
public:
    void token(std::string_view, std::size_t, std::size_t, const detail::ScopeNode*) override {}
};

// What the first block of a language pays: every grammar it reaches decoded and parsed, the rules compiled, and the
// regexes that the first line needs compiled.
void first_use(benchmark::State& state, const std::string& lang) {
    const SyntaxInfo& syntax = find_syntax(lang);
    for (auto _ : state) {
        std::map<std::string, std::unique_ptr<nlohmann::ordered_json>, std::less<>> parsed;
        auto lookup = [&](std::string_view scope) -> const void* {
            auto it = parsed.find(scope);
            if (it == parsed.end()) {
                auto text = detail::embedded_grammar_text(scope);
                std::unique_ptr<nlohmann::ordered_json> j;
                if (text) j = std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::parse(*text));
                it = parsed.emplace(std::string(scope), std::move(j)).first;
            }
            return it->second.get();
        };
        auto grammar = detail::compile_grammar(syntax.scope, lookup);
        NullSink sink;
        detail::Tokenizer tokenizer(*grammar, sink);
        benchmark::DoNotOptimize(tokenizer.feed("x = f(1, \"a\") # c\n"));
    }
}

// The reference TextMate engine (npm vscode-textmate on vscode-oniguruma) on the same input, when node and the
// packages are installed: reported as its bytes_per_second counter.
void reference(benchmark::State& state, const std::string& lang) {
    std::string code = sample(inputs().at(lang));
    auto dir = std::filesystem::temp_directory_path();
    auto input = dir / ("tavelo-bench-" + lang + ".txt");
    auto scopes = dir / "tavelo-bench-scopes.txt";
    auto result = dir / ("tavelo-bench-" + lang + ".json");
    {
        std::ofstream(input, std::ios::binary) << code;
        std::ofstream list(scopes);
        for (std::size_t i = 0; i < detail::kEmbeddedGrammarCount; ++i) list << detail::kEmbeddedGrammars[i].scope << "\n";
    }
    std::string node_path = src + "/node_modules";
    if (const char* old = std::getenv("NODE_PATH")) node_path += std::string(":") + old;
    std::string cmd = "NODE_PATH='" + node_path + "' node " + src + "/scripts/tokenize-reference --grammars " + src +
                      "/node_modules/tm-grammars/grammars --own " + src + "/src/highlight/data --scopes " +
                      scopes.string() + " --scope " + find_syntax(lang).scope + " --file " + input.string() +
                      " --time 10 > " + result.string() + " 2>/dev/null";
    double bytes_per_second = 0;
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("reference engine not installed (npm vscode-textmate, vscode-oniguruma)");
            break;
        }
        bytes_per_second = nlohmann::json::parse(read(result.string()))["bytes_per_second"].get<double>();
    }
    state.counters["bytes_per_second"] = bytes_per_second;
    std::filesystem::remove(input);
    std::filesystem::remove(result);
}

const int registered = [] {
    for (const auto& [lang, path] : inputs()) {
        benchmark::RegisterBenchmark(("Throughput/" + lang).c_str(), throughput, lang)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Reference/" + lang).c_str(), reference, lang)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("SmallBlock/" + lang).c_str(), small_block, lang)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("FirstUse/" + lang).c_str(), first_use, lang)->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
