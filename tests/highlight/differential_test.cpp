// Tokens of real files against the reference TextMate engine (npm vscode-textmate on vscode-oniguruma, run by
// scripts/tokenize-reference): every line must give the same texts with the same scope stacks.
//
// The reference engine is a test-only npm dependency; without node or the packages the test is skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "highlight/embedded.h"
#include "highlight/library.h"
#include "highlight/tokenizer.h"
#include "test_support/temp_dir.h"

using namespace tavelo::highlight;
using tavelo::test_support::read_file;
using tavelo::test_support::TempDir;
using tavelo::test_support::write_file;

namespace {

using Tokens = std::vector<std::pair<std::string, std::string>>;

class Collect final : public detail::TokenSink {
public:
    void token(std::string_view line, std::size_t begin, std::size_t end, const detail::ScopeNode* scopes) override {
        std::string_view text = line.substr(begin, end - begin);
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (text.empty()) return;
        std::string names;
        std::vector<const detail::ScopeNode*> chain;
        for (const auto* n = scopes; n; n = n->parent) chain.push_back(n);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) names += (names.empty() ? "" : " ") + std::string((*it)->name);
        tokens.emplace_back(std::string(text), names);
    }
    Tokens tokens;
};

std::string source_dir() {
    const char* dir = std::getenv("TAVELO_SOURCE_DIR");
    return dir ? dir : ".";
}

bool reference_available() {
    return std::system("node -e \"require('vscode-textmate'); require('vscode-oniguruma')\" >/dev/null 2>&1") == 0;
}

std::string describe(const Tokens& tokens) {
    std::string s;
    for (const auto& [text, scopes] : tokens) s += "  [" + text + "] " + scopes + "\n";
    return s;
}

}  // namespace

TEST(Differential, SameTokensAsTheReferenceEngine) {
    const std::string src = source_dir();
    // Let node find the packages in the repository's node_modules as well as any NODE_PATH already set.
    std::string node_path = src + "/node_modules";
    if (const char* old = std::getenv("NODE_PATH")) node_path += std::string(":") + old;
    tavelo::test_support::ScopedEnv env("NODE_PATH", node_path.c_str());
    // scripts/deps installs the reference from the lock file, so its absence is a broken set-up, not a skip.
    ASSERT_TRUE(reference_available()) << "node with vscode-textmate and vscode-oniguruma is not installed";

    std::vector<std::pair<std::string, std::string>> samples{
        {"py", "/usr/lib/python3.11/argparse.py"},
        {"json", src + "/package-lock.json"},
        {"c", "/usr/include/stdio.h"},
        {"cpp", "/usr/include/c++/12/bits/stl_vector.h"},
        {"js", src + "/scripts/tokenize-reference"},
        {"sh", src + "/tests/highlight/samples/sample.sh"},
        {"yaml", src + "/tests/highlight/samples/sample.yaml"},
        {"html", src + "/tests/highlight/samples/sample.html"},
        {"md", src + "/node_modules/commonmark-spec/README.md"},
    };
    // More files for a local run: TAVELO_DIFFERENTIAL_FILES="rb:/path/a.rb ts:/path/b.ts" (they replace the list).
    if (const char* extra = std::getenv("TAVELO_DIFFERENTIAL_FILES")) {
        samples.clear();
        std::string list = extra;
        for (std::size_t p = 0; p < list.size();) {
            auto space = list.find(' ', p);
            std::string item = list.substr(p, space == std::string::npos ? std::string::npos : space - p);
            if (auto colon = item.find(':'); colon != std::string::npos) samples.emplace_back(item.substr(0, colon), item.substr(colon + 1));
            p = space == std::string::npos ? list.size() : space + 1;
        }
    }
    TempDir tmp;
    std::string scopes;
    for (std::size_t i = 0; i < detail::kEmbeddedGrammarCount; ++i) scopes += std::string(detail::kEmbeddedGrammars[i].scope) + "\n";
    write_file(tmp.path() / "scopes.txt", scopes);

    int compared = 0;
    for (const auto& [lang, file] : samples) {
        SCOPED_TRACE(lang + " " + file);
        std::string code = read_file(file);
        if (code.empty()) continue;  // a system file this machine lacks
        const SyntaxInfo& syntax = find_syntax(lang);
        auto out = tmp.path() / (lang + ".json");
        std::string cmd = "node " + src + "/scripts/tokenize-reference --grammars " + src +
                          "/node_modules/tm-grammars/grammars --own " + src + "/src/highlight/data --scopes " +
                          (tmp.path() / "scopes.txt").string() + " --scope " + syntax.scope + " --file " + file +
                          " > " + out.string();
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        auto expected = nlohmann::json::parse(read_file(out))["lines"];

        // Each way of searching on its own, so that no path goes untested whatever the timing would pick.
        for (auto [strategy, how] : {std::pair{detail::SearchStrategy::probe, "probe"},
                                     std::pair{detail::SearchStrategy::each_pattern, "each pattern"},
                                     std::pair{detail::SearchStrategy::regex_set, "regex set"}}) {
            SCOPED_TRACE(how);
            Collect sink;
            detail::Tokenizer tokenizer(*detail::library_grammar(syntax), sink, strategy);
            std::size_t pos = 0, line_no = 0;
            while (pos < code.size()) {
                auto nl = code.find('\n', pos);
                std::size_t end = nl == std::string::npos ? code.size() : nl + 1;
                sink.tokens.clear();
                ASSERT_TRUE(tokenizer.feed(std::string_view(code).substr(pos, end - pos))) << "line " << line_no + 1;
                ASSERT_LT(line_no, expected.size());
                Tokens want;
                for (const auto& t : expected[line_no]) want.emplace_back(t[0], t[1]);
                ASSERT_EQ(sink.tokens, want) << "line " << line_no + 1 << ": " << code.substr(pos, end - pos)
                                             << "ours:\n" << describe(sink.tokens) << "reference:\n" << describe(want);
                pos = end;
                ++line_no;
            }
            EXPECT_EQ(line_no, expected.size());
        }
        ++compared;
    }
    EXPECT_GE(compared, std::min<int>(7, static_cast<int>(samples.size())));
}
