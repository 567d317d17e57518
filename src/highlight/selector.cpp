// Injection selectors: "L:"/"R:" priorities, "," alternatives, "|" disjunction, "-" negation and parentheses, with a
// scope path matching as a subsequence of the current scopes, each scope by dot-separated prefix.

#include <memory>

#include "highlight/selector.h"

namespace tavelo::highlight::detail {

namespace {

// A scope matches a selector equal to it or one that is a whole dot-separated prefix of it:
// "source.js" matches "source.js.embedded" but not "source.jsx".
bool scope_matches(std::string_view scope, std::string_view selector) {
    if (scope == selector) return true;
    return scope.size() > selector.size() && scope.substr(0, selector.size()) == selector &&
           scope[selector.size()] == '.';
}

// Greedy subsequence match where each identifier must match a scope after the one the previous
// identifier matched. For example, {"text.html", "comment"} against {"text.html.basic",
// "source.js", "comment.line"} succeeds at indices 0 and 2. An empty identifier list always
// matches.
bool path_matches(const std::vector<std::string>& identifiers, const std::vector<std::string_view>& scopes) {
    if (scopes.size() < identifiers.size()) return false;
    std::size_t last = 0;
    for (const auto& id : identifiers) {
        bool found = false;
        for (std::size_t i = last; i < scopes.size(); ++i) {
            if (scope_matches(scopes[i], id)) {
                last = i + 1;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':';
}

std::vector<std::string> tokenize(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        // Tested before the word case because 'L' and ':' are word characters, so "L:text.html"
        // would otherwise stay one token.
        if ((c == 'L' || c == 'R') && i + 1 < s.size() && s[i + 1] == ':') {
            out.emplace_back(s.substr(i, 2));
            i += 2;
        } else if (is_word_char(c)) {
            std::size_t j = i + 1;
            while (j < s.size() && (is_word_char(s[j]) || s[j] == '-')) ++j;
            out.emplace_back(s.substr(i, j - i));
            i = j;
        } else if (c == ',' || c == '|' || c == '-' || c == '(' || c == ')') {
            out.emplace_back(1, c);
            ++i;
        } else {
            // Spaces and any other characters are dropped, so they serve only to separate words.
            ++i;
        }
    }
    return out;
}

// Null means the tokens are exhausted; punctuation tokens such as "," or "(" hold no word
// character and so end a path.
bool is_identifier(const std::string* t) {
    if (!t) return false;
    for (char c : *t)
        if (is_word_char(c)) return true;
    return false;
}

class Parser {
public:
    explicit Parser(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}

    std::vector<std::pair<ScopeMatcher, int>> parse() {
        std::vector<std::pair<ScopeMatcher, int>> results;
        while (token()) {
            int priority = 0;
            const std::string& t = *token();
            if (t.size() == 2 && t[1] == ':') {
                priority = t[0] == 'R' ? 1 : t[0] == 'L' ? -1 : 0;
                next();
            }
            results.emplace_back(conjunction(), priority);
            // Parsing stops at the first alternative not followed by ",", and any tokens after it
            // are ignored.
            if (!token() || *token() != ",") break;
            next();
        }
        return results;
    }

private:
    const std::string* token() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
    void next() { ++pos_; }

    ScopeMatcher operand() {
        const std::string* t = token();
        if (t && *t == "-") {
            next();
            ScopeMatcher negated = operand();
            // A "-" with no operand after it leaves `negated` empty, so the result matches
            // nothing.
            return [negated](const std::vector<std::string_view>& s) { return negated && !negated(s); };
        }
        if (t && *t == "(") {
            next();
            ScopeMatcher inner = inner_expression();
            // The closing parenthesis is optional, so an unclosed group at the end of the selector
            // still parses.
            if (token() && *token() == ")") next();
            return inner;
        }
        if (is_identifier(t)) {
            std::vector<std::string> ids;
            // Consecutive identifiers form one descendant path, matched as a subsequence by
            // path_matches.
            do {
                ids.push_back(*token());
                next();
            } while (is_identifier(token()));
            return [ids](const std::vector<std::string_view>& s) { return path_matches(ids, s); };
        }
        // An empty matcher tells conjunction() that no further operand follows.
        return nullptr;
    }

    ScopeMatcher conjunction() {
        std::vector<ScopeMatcher> all;
        // With no operands, `all` stays empty and the matcher accepts every scope list.
        for (ScopeMatcher m = operand(); m; m = operand()) all.push_back(std::move(m));
        return [all](const std::vector<std::string_view>& s) {
            for (const auto& m : all)
                if (!m(s)) return false;
            return true;
        };
    }

    ScopeMatcher inner_expression() {
        std::vector<ScopeMatcher> any;
        ScopeMatcher m = conjunction();
        while (m) {
            any.push_back(std::move(m));
            // Inside parentheses, "," and "|" both separate alternatives, and runs of them count
            // as one.
            if (token() && (*token() == "|" || *token() == ",")) {
                do next();
                while (token() && (*token() == "|" || *token() == ","));
            } else {
                break;
            }
            m = conjunction();
        }
        return [any](const std::vector<std::string_view>& s) {
            for (const auto& m : any)
                if (m(s)) return true;
            return false;
        };
    }

    std::vector<std::string> tokens_;
    std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::pair<ScopeMatcher, int>> compile_selector(std::string_view selector) {
    return Parser(tokenize(selector)).parse();
}

}  // namespace tavelo::highlight::detail
