// The tokenizer on small grammars of our own, one rule kind or guard per case: what each line's tokens and scope
// stacks are, the way the reference TextMate engine gives them.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "highlight/embedded.h"
#include "highlight/grammar.h"
#include "highlight/regex_reading.h"
#include "highlight/tokenizer.h"

using namespace tavelo::highlight::detail;
using Json = nlohmann::ordered_json;

namespace {

class Dump final : public TokenSink {
public:
    void token(std::string_view line, std::size_t begin, std::size_t end, const ScopeNode* scopes) override {
        std::vector<std::string_view> names;
        for (const ScopeNode* n = scopes; n; n = n->parent) names.insert(names.begin(), n->name);
        std::string s = "[" + std::string(line.substr(begin, end - begin)) + "]";
        for (std::size_t i = 1; i < names.size(); ++i) s += " " + std::string(names[i]);  // top-level scope left out
        out.push_back(s);
    }
    std::vector<std::string> out;
};

struct Fixture {
    std::map<std::string, Json, std::less<>> grammars;
    std::unique_ptr<Grammar> grammar;

    explicit Fixture(std::vector<Json> gs) {
        for (auto& g : gs) {
            std::string scope = g["scopeName"];
            grammars.emplace(scope, std::move(g));
        }
        grammar = compile_grammar("source.t", [this](std::string_view scope) -> const void* {
            auto it = grammars.find(scope);
            return it == grammars.end() ? nullptr : &it->second;
        });
    }

    // Tokens of each line joined by " ", lines by " | "; "FAILED" when the engine gives up. Every way of searching
    // must give the same.
    std::string run(const std::vector<std::string>& lines) {
        const std::string probed = run_with(SearchStrategy::probe, lines);
        EXPECT_EQ(run_with(SearchStrategy::each_pattern, lines), probed) << "searching each pattern";
        EXPECT_EQ(run_with(SearchStrategy::regex_set, lines), probed) << "searching as a regex set";
        return probed;
    }

    std::string run_with(SearchStrategy strategy, const std::vector<std::string>& lines) {
        Dump dump;
        Tokenizer tokenizer(*grammar, dump, strategy);
        std::string result;
        for (const auto& line : lines) {
            dump.out.clear();
            if (!tokenizer.feed(line)) return result + (result.empty() ? "" : " | ") + "FAILED";
            if (!result.empty()) result += " | ";
            for (std::size_t i = 0; i < dump.out.size(); ++i) result += (i ? " " : "") + dump.out[i];
        }
        return result;
    }
};

Json grammar(Json patterns, Json repository = Json::object()) {
    return Json{{"scopeName", "source.t"}, {"patterns", std::move(patterns)}, {"repository", std::move(repository)}};
}

}  // namespace

TEST(Tokenizer, RuleKindsAndTheirScopes) {
    struct Case {
        const char* what;
        Json grammar;
        std::vector<std::string> lines;
        const char* expected;
    } cases[] = {
        {"match with nested captures",
         grammar(R"J([{"match": "(a(b))c", "name": "m", "captures": {"1": {"name": "one"}, "2": {"name": "two"}}}])J"_json),
         {"xabcx\n"},
         "[x] [a] m one [b] m one two [c] m [x\n]"},
        {"begin/end over lines with content name",
         grammar(R"J([{"begin": "<", "end": ">", "name": "tag", "contentName": "inner",
                      "beginCaptures": {"0": {"name": "open"}}, "endCaptures": {"0": {"name": "close"}}}])J"_json),
         {"a<b\n", "c>d\n"},
         "[a] [<] tag open [b\n] tag inner | [c] tag inner [>] tag close [d\n]"},
        {"end with a back reference",
         grammar(R"J([{"begin": "(['\"])", "end": "\\1", "name": "str"}])J"_json),
         {"'a\"b' c\n"},
         "['] str [a\"b] str ['] str [ c\n]"},
        {"name from captures",
         grammar(R"J([{"match": "(\\w+)!", "name": "kw.$1.${1:/upcase}"}])J"_json),
         {"Go!\n"},
         "[Go!] kw.Go.GO [\n]"},
        {"while rule continues while its condition holds",
         grammar(R"J([{"begin": "^>", "while": "^>", "name": "quote", "patterns": [{"match": "x", "name": "ex"}]}])J"_json),
         {"> x\n", "> y\n", "x\n"},
         "[>] quote [ ] quote [x] quote ex [\n] quote | [>] quote [ y\n] quote | [x\n]"},
        // Each line start checks the while rules alone, outermost first, past the other rules between them.
        {"while rules nested in other rules, each ending its own part of the stack",
         grammar(R"J([{"include": "#quote"}, {"include": "#paren"}])J"_json,
                 R"J({"quote": {"begin": "^>", "while": "^>", "name": "quote", "patterns": [{"include": "#paren"}, {"include": "#bang"}]},
                     "paren": {"begin": "\\(", "end": "\\)", "name": "p", "patterns": [{"include": "#paren"}, {"include": "#bang"}]},
                     "bang": {"begin": "!", "while": "\\G!", "name": "bang", "patterns": [{"include": "#paren"}]}})J"_json),
         {">((!(\n", ">!x)\n", ">y\n", "z\n"},
         "[>] quote [(] quote p [(] quote p p [!] quote p p bang [(] quote p p bang p [\n] quote p p bang p"
         " | [>] quote [!] quote p p bang [x] quote p p bang p [)] quote p p bang p [\n] quote p p bang"
         " | [>] quote [y\n] quote p p | [z\n]"},
        {"capture with patterns retokenized up to the capture's end",
         grammar(R"J([{"match": "\\((.*?)\\)", "captures": {"1": {"name": "args", "patterns": [{"match": "\\d+$", "name": "num"}]}}}])J"_json),
         {"(a 12) 3\n"},
         "[(] [a ] args [12] args num [)] [ 3\n]"},
        // Only a rule without begin or match brings its own repository into scope.
        {"repository, $self and a rule-local repository",
         grammar(R"J([{"include": "#block"}])J"_json,
                 R"J({"block": {"begin": "\\{", "end": "\\}", "name": "block", "patterns": [{"include": "#inner"}],
                               "repository": {"local": {"match": "y", "name": "ignored"}}},
                     "inner": {"patterns": [{"include": "$self"}, {"include": "#local"}],
                               "repository": {"local": {"match": "z", "name": "local"}}},
                     "local": {"match": "z", "name": "outer"}})J"_json),
         {"z{z{}}\n"},
         "[z] [{] block [z] block local [{] block block [}] block block [}] block [\n]"},
        {"\\G anchors at the end of the begin match only",
         grammar(R"J([{"begin": "#", "end": "$", "name": "c", "patterns": [{"match": "\\Gx", "name": "first"}, {"match": "x", "name": "other"}]}])J"_json),
         {"#xx\n"},
         "[#] c [x] c first [x] c other [\n]"},
        {"\\A only on the first line",
         grammar(R"J([{"match": "\\Aa", "name": "start"}])J"_json),
         {"aa\n", "a\n"},
         "[a] start [a\n] | [a\n]"},
        {"empty match does not loop",
         grammar(R"J([{"match": "(?=x)", "name": "empty"}, {"match": "y", "name": "why"}])J"_json),
         {"ayxy\n", "y\n"},
         "[a] [y] why [xy\n] | [y] why [\n]"},
        {"empty end where the rule began stays in the rule for the line",
         grammar(R"J([{"begin": "(?=a)", "end": "(?=a)", "name": "r"}])J"_json),
         {"ab\n"},
         "[ab\n] r"},
        {"unknown includes are dropped",
         grammar(R"J([{"include": "#missing"}, {"include": "source.none"}, {"match": "q", "name": "q"}])J"_json),
         {"aq\n"},
         "[a] [q] q [\n]"},
        {"applyEndPatternLast lets the patterns win a tie",
         grammar(R"J([{"begin": "<", "end": "(?=x)|>", "applyEndPatternLast": 1, "name": "t", "patterns": [{"match": "x", "name": "x"}]}])J"_json),
         {"<x>\n"},
         "[<] t [x] t x [>] t [\n]"},
    };
    for (auto& c : cases) {
        Fixture f(std::vector<Json>{c.grammar});
        ASSERT_TRUE(f.grammar) << c.what;
        EXPECT_EQ(f.run(c.lines), c.expected) << c.what;
    }
}

TEST(Tokenizer, IncludesAnotherGrammarWithBaseMeaningTheTopLevelOne) {
    Json outer = grammar(R"J([{"begin": "\\[", "end": "\\]", "name": "emb", "patterns": [{"include": "source.u"}]},
                             {"match": "o", "name": "outer-o"}])J"_json);
    Json inner = {{"scopeName", "source.u"},
                  {"patterns", R"J([{"match": "i", "name": "inner-i"}, {"include": "$base"}, {"include": "source.u#r"}])J"_json},
                  {"repository", R"J({"r": {"match": "r", "name": "inner-r"}})J"_json}};
    Fixture f(std::vector<Json>{outer, inner});
    EXPECT_EQ(f.run({"o[ior]\n"}), "[o] outer-o [[] emb [i] emb inner-i [o] emb outer-o [r] emb inner-r []] emb [\n]");
}

TEST(Tokenizer, InjectionsWithSelectorsAndPriorities) {
    Json g = grammar(R"J([{"begin": "\"", "end": "\"", "name": "string"}, {"begin": "#", "end": "$", "name": "comment"},
                         {"match": "@", "name": "normal-at"}])J"_json);
    g["injections"] = R"J({"source.t - comment": {"patterns": [{"match": "!", "name": "bang"}]},
                          "L:source.t string": {"patterns": [{"match": "@", "name": "left-at"}]},
                          "R:source.t": {"patterns": [{"match": "@", "name": "right-at"}]}})J"_json;
    Fixture f(std::vector<Json>{g});
    // "!" everywhere but in comments; "@" in a string goes to the L: injection, where the grammar has no rule for it
    // to the R: one, and where both match at the same place the grammar's own rule wins over R:.
    EXPECT_EQ(f.run({"!\"!@\"#!@\n", "@\n"}),
              "[!] bang [\"] string [!] string bang [@] string left-at [\"] string [#] comment [!] comment "
              "[@] comment right-at [\n] | [@] normal-at [\n]");
}

TEST(Tokenizer, EngineFailuresFailTheLine) {
    // Catastrophic backtracking runs into the retry limit.
    Fixture slow(std::vector<Json>{grammar(R"J([{"match": "(x+x+)+y", "name": "x"}])J"_json)});
    EXPECT_EQ(slow.run({"ok\n", std::string(5000, 'x') + "\n"}), "[ok\n] | FAILED");
    // A pattern that does not compile fails every line that searches with it.
    Fixture broken(std::vector<Json>{grammar(R"J([{"match": "(unclosed", "name": "x"}])J"_json)});
    EXPECT_EQ(broken.run({"a\n"}), "FAILED");
    // Invalid UTF-8 never reaches the regex engine.
    Fixture plain(std::vector<Json>{grammar(R"J([{"match": "\"[^\"]*\"", "name": "s"}])J"_json)});
    EXPECT_EQ(plain.run({"\xe2\x82\"x\"\n"}), "FAILED");
}

TEST(Tokenizer, PatternsThatCanOnlyMatchAtTheLineStartOrTheAnchor) {
    struct Case {
        const char* source;
        bool anchored;
    } cases[] = {
        {"^abc", true},
        {"\\Gx", true},
        {"\\Ax|^y", true},
        {"(^|\\G)(\\s*)(`{3,}|~{3,})\\s*$", true},
        {"(?:^|\\G)[ ]{0,3}(>) ?", true},
        {"(?<lead>^|\\G)a", true},
        {"((^|\\G)a|\\Gb)c", true},
        {"^a|b", false},                  // the second alternative matches anywhere
        {"(^|b)c", false},
        {"(^|\\G)?x", false},             // an optional anchor
        {"^*x", false},
        {"(?=^)x", false},                // a look-ahead is not looked into
        {"(?i:^a)", false},
        {"[|]^", false},
        {"^[)|(]x", true},
        {"^[]|]x", true},
        {"\\\\Gx", false},                // an escaped backslash, then G
        {"(?x) ^ a", false},
        {"(^", false},
        {"^a)|b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(starts_at_anchor(c.source), c.anchored) << c.source;
    // Nested unclosed-looking groups used to be read again for every alternative around them.
    std::string repeated;
    for (int i = 0; i < 200; ++i) repeated += "(?<)>|";
    EXPECT_FALSE(starts_at_anchor(repeated));

    // Such a pattern matches where the search starts only while \G is allowed there, and at the line start.
    Fixture f(std::vector<Json>{grammar(R"J([{"begin": "#", "end": "$", "name": "c",
        "patterns": [{"match": "(^|\\G)x", "name": "first"}, {"match": "x", "name": "other"}]},
        {"match": "(?:^|\\G)y", "name": "why"}])J"_json)});
    EXPECT_EQ(f.run({"#xx\n", "yy#x\n"}), "[#] c [x] c first [x] c other [\n] | [y] why [y] [#] c [x] c first [\n]");
}

TEST(Tokenizer, FirstBytesOfPatternMatches) {
    // The bytes listed must be possible first bytes; "-" means no set is known (the search is never skipped).
    struct Case {
        const char* source;
        const char* expected;  // the ASCII bytes of the set, in order, then "+" when bytes above 0x7F are in it too
    } cases[] = {
        {"abc", "a"},
        {"\\bif\\b|(?<!\\.)else", "ei"},
        {"(?=x)y", "y"},
        {"a?b*c", "abc"},
        {"a{0,2}b", "ab"},
        {"a{2}b", "a"},
        {"x{,3}y", "xy"},
        {"[-+]?\\d", "+-0123456789+"},
        {"[a-c_]|\\.", "._abc"},
        {"\\$\\{", "$"},
        {"(\"|')", "\"'"},
        {"\\x41|\\u0042", "AB"},
        {"\\x{41}", "*"},         // a braced code point is not read: any byte
        {"\\x{||}", "-"},         // not a code point: Oniguruma reads \x, a "{" and two empty alternatives
        {"(?<name>#)", "#"},
        {"[^a]", "*"},
        {"[[:alpha:]]x", "*"},
        {"[[:a]]|y?|[:b:]]z", "-"},  // "[:a]" is a nested class, not a POSIX bracket ending at ":]" later
        {"\\s*=", "\t\n\v\f\r =+"},
        {"a|", "-"},              // may match empty
        {"(?=a)", "-"},
        {"\\1x", "-"},            // a back reference may be empty
        {"(?i)a", "Aa+"},         // Unicode case folding: the Kelvin sign matches k, "ß" matches ss
        {"(?i:<)(a|b)", "<"},
        {"x(?i:a)", "Xx+"},
        {"(?-i:a)b", "a"},
        {"(?m:.)", "*"},
        {"(?x) a", "-"},
        {"[]a]", "-"},
        {"(a", "-"},
        {"a)", "-"},
        {"\\Kx", "-"},
        {"$", "-"},
    };
    for (const auto& c : cases) {
        std::bitset<256> set;
        std::string got;
        if (!first_bytes(c.source, set)) {
            got = "-";
        } else if (set.all()) {
            got = "*";
        } else {
            for (int b = 0; b < 0x80; ++b)
                if (set[static_cast<std::size_t>(b)]) got += static_cast<char>(b);
            for (int b = 0x80; b < 0x100; ++b)
                if (set[static_cast<std::size_t>(b)]) {
                    got += '+';
                    break;
                }
        }
        EXPECT_EQ(got, c.expected) << c.source;
    }
}

TEST(Tokenizer, EmbeddedGrammarsCompiledOnFirstUseFromManyThreads) {
    // Markdown's fenced blocks name their languages' grammars, which are only compiled when a block reaches them;
    // threads that reach them together must all see the same complete rules.
    std::map<std::string, std::unique_ptr<Json>, std::less<>> parsed;
    std::mutex parsed_mutex;
    auto lookup = [&](std::string_view scope) -> const void* {
        std::lock_guard lock(parsed_mutex);
        auto it = parsed.find(scope);
        if (it == parsed.end()) {
            auto text = embedded_grammar_text(scope);
            it = parsed.emplace(std::string(scope), text ? std::make_unique<Json>(Json::parse(*text)) : nullptr).first;
        }
        return it->second.get();
    };
    const std::vector<std::string> lines = {
        "```python\n", "def f(x): return x  # c\n", "```\n", "```js\n", "let a = `t${1}`;\n", "```\n",
        "```css\n", "a > b { color: red; }\n", "```\n", "```sh\n", "echo \"$HOME\"\n", "```\n", "*done*\n"};
    auto run = [&](const Grammar& grammar) {
        Dump dump;
        Tokenizer tokenizer(grammar, dump);
        for (const auto& line : lines)
            if (!tokenizer.feed(line)) return std::string("FAILED");
        std::string all;
        for (const auto& t : dump.out) all += t + "\n";
        return all;
    };
    auto reference = compile_grammar("text.html.markdown", lookup);
    ASSERT_TRUE(reference);
    const std::string expected = run(*reference);
    EXPECT_NE(expected.find("meta.embedded.block.python"), std::string::npos);
    EXPECT_NE(expected.find("keyword.operator.combinator.css"), std::string::npos) << expected;

    auto shared = compile_grammar("text.html.markdown", lookup);
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) threads.emplace_back([&, t] { results[t] = run(*shared); });
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(Tokenizer, KeptMatchesOfAnchoredPatternsAreReusedOnlyWhereTheyHold) {
    // \G holds only where a search starts right after a begin match (here: "<"); \A only on the first line before
    // anything was read. A look-behind may see \G at the search start from a later position. Matches kept from one search must not leak to a start where they differ.
    // Every way of searching gives the same tokens (Fixture::run), the regex set keeping nothing between searches.
    Fixture g(std::vector<Json>{grammar(R"J([{"begin": "<", "end": ">", "name": "tag", "patterns": [
        {"match": "\\Ga", "name": "first-a"},
        {"match": "(?!\\G)b", "name": "later-b"},
        {"match": "(?<=\\Gx)y", "name": "y-after-start-x"},
        {"match": "c", "name": "c"}]},
        {"match": "\\Az|q", "name": "start-z"}])J"_json)});
    EXPECT_EQ(g.run({"z<aab ba>z<xy>\n", "z<bcxy b>\n"}),
              "[z] start-z [<] tag [a] tag first-a [a] tag [b] tag later-b [ ] tag [b] tag later-b [a] tag [>] tag "
              "[z] [<] tag [x] tag [y] tag y-after-start-x [>] tag [\n] | "
              "[z] [<] tag [b] tag [c] tag c [xy ] tag [b] tag later-b [>] tag [\n]");
}

TEST(Tokenizer, LinesOverTheLengthCapArePassedOnUnderTheOpenScopes) {
    Fixture g(std::vector<Json>{grammar(R"J([{"begin": "/\\*", "end": "\\*/", "name": "comment"},
        {"match": "\\bint\\b", "name": "type"}])J"_json)});
    const std::string over(kMaxTokenizedLineChars + 1, 'x');
    const std::string at_cap = "int" + std::string(kMaxTokenizedLineChars - 3, ' ');
    // Characters count, not bytes: two-byte characters up to the cap are tokenized.
    std::string wide;
    for (std::size_t i = 0; i + 4 < kMaxTokenizedLineChars; ++i) wide += "\xc3\xa9";
    wide = "int " + wide;
    struct Case {
        std::vector<std::string> lines;
        std::string expected;
    } cases[] = {
        // inside an open comment the line stays in it, and the comment goes on after it
        {{"/* a\n", "int " + over + "\n", "*/ int\n"},
         "[/*] comment [ a\n] comment | [int " + over + "\n] comment | [*/] comment [ ] [int] type [\n]"},
        // outside, it is plain; the state before it (the first line, here) carries on
        {{over + "int\n", "int\n"}, "[" + over + "int\n] | [int] type [\n]"},
        {{at_cap + "\n"}, "[int] type [" + std::string(kMaxTokenizedLineChars - 3, ' ') + "\n]"},
        {{wide + "\n"}, "[int] type [" + wide.substr(3) + "\n]"},
        // a last line without its line feed
        {{"int\n", over}, "[int] type [\n] | [" + over + "]"},
    };
    for (const auto& c : cases) EXPECT_EQ(g.run(c.lines), c.expected) << c.lines.front().substr(0, 8);
}
