// The syntax library and the class-based HTML generator.
//
// The library is built on first use from the tables compiled into the program; a syntax's grammar (with every
// grammar it includes) is decompressed, parsed and compiled the first time a block uses it, and its regexes are
// compiled the first time a search needs them. All of this is shared read-only between threads afterwards.

#include "highlight/highlight.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>
#include <oniguruma.h>

#include "common/text.h"
#include "highlight/embedded.h"
#include "highlight/grammar.h"
#include "highlight/library.h"
#include "highlight/tokenizer.h"

namespace tavelo::highlight {

namespace {

using detail::Grammar;
using detail::ScopeNode;

struct LazyGrammar {
    std::once_flag once;
    std::unique_ptr<Grammar> grammar;
};

struct RawGrammar {
    std::once_flag once;
    std::unique_ptr<nlohmann::ordered_json> json;
};

// Builds the parsed grammar as the library's own DOM parser would, but gives each object its final size before its
// members go in: the library's ordered objects are vectors of pairs with a const key, which copy every member deeply
// whenever they grow, and a large grammar's repository then costs more to parse than everything else.
class GrammarJsonBuilder final : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    using Json = nlohmann::ordered_json;

    std::unique_ptr<Json> take() { return std::move(root_); }

    bool null() override { return value(Json(nullptr)); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t& v) override { return value(Json(std::move(v))); }
    bool binary(binary_t& v) override { return value(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override {
        stack_.emplace_back().is_object = true;
        return true;
    }
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override {
        Level level = std::move(stack_.back());
        stack_.pop_back();
        Json object = Json::object();
        auto& members = object.get_ref<Json::object_t&>();
        members.reserve(level.members.size());
        for (auto& [k, v] : level.members) {
            // A repeated key keeps its first place and its last value, as the library's parser leaves it.
            auto it = members.find(k);
            if (it != members.end()) it->second = std::move(v);
            else members.emplace_back(std::move(k), std::move(v));
        }
        return value(std::move(object));
    }
    bool start_array(std::size_t) override {
        stack_.emplace_back().is_object = false;
        return true;
    }
    bool end_array() override {
        Level level = std::move(stack_.back());
        stack_.pop_back();
        Json array = Json::array();
        auto& items = array.get_ref<Json::array_t&>();
        items.reserve(level.items.size());
        for (auto& v : level.items) items.push_back(std::move(v));
        return value(std::move(array));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Level {
        bool is_object = false;
        string_t key;
        std::vector<std::pair<string_t, Json>> members;
        std::vector<Json> items;
    };

    bool value(Json v) {
        if (stack_.empty()) root_ = std::make_unique<Json>(std::move(v));
        else if (stack_.back().is_object) stack_.back().members.emplace_back(std::move(stack_.back().key), std::move(v));
        else stack_.back().items.push_back(std::move(v));
        return true;
    }

    std::vector<Level> stack_;
    std::unique_ptr<Json> root_;
};

struct Library {
    std::vector<SyntaxInfo> syntaxes;
    std::deque<LazyGrammar> grammars;  // one per syntax, same order
    std::map<std::string, RawGrammar, std::less<>> raw;  // every embedded grammar by scope name

    Library() {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
        for (std::size_t i = 0; i < detail::kEmbeddedSyntaxCount; ++i) {
            const auto& s = detail::kEmbeddedSyntaxes[i];
            SyntaxInfo info{s.name, s.scope, {}};
            std::string_view exts = s.extensions;
            while (!exts.empty()) {
                auto space = exts.find(' ');
                if (space != 0) info.extensions.emplace_back(exts.substr(0, space));
                if (space == std::string_view::npos) break;
                exts.remove_prefix(space + 1);
            }
            syntaxes.push_back(std::move(info));
            grammars.emplace_back();
        }
        for (std::size_t i = 0; i < detail::kEmbeddedGrammarCount; ++i) raw[detail::kEmbeddedGrammars[i].scope];
    }

    const nlohmann::ordered_json* raw_grammar(std::string_view scope) {
        auto it = raw.find(scope);
        if (it == raw.end()) return nullptr;
        RawGrammar& r = it->second;
        std::call_once(r.once, [&] {
            auto text = detail::embedded_grammar_text(scope);
            if (!text) return;
            GrammarJsonBuilder builder;
            if (nlohmann::ordered_json::sax_parse(*text, &builder)) r.json = builder.take();
        });
        return r.json.get();
    }

    // nullptr for "Plain Text" and for a syntax whose grammar is missing: both are written as one top-level span.
    const Grammar* grammar(const SyntaxInfo& syntax) {
        std::size_t index = 0;
        std::less<const SyntaxInfo*> before;
        if (!before(&syntax, syntaxes.data()) && before(&syntax, syntaxes.data() + syntaxes.size())) {
            index = static_cast<std::size_t>(&syntax - syntaxes.data());
        } else {
            // A copy of a library entry: find the entry itself.
            while (index < syntaxes.size() && (syntaxes[index].name != syntax.name || syntaxes[index].scope != syntax.scope))
                ++index;
            if (index == syntaxes.size()) return nullptr;
        }
        LazyGrammar& lazy = grammars[index];
        std::call_once(lazy.once, [&] {
            if (raw.find(syntax.scope) == raw.end()) return;
            try {
                lazy.grammar = detail::compile_grammar(
                    syntax.scope, [this](std::string_view scope) -> const void* { return raw_grammar(scope); });
            } catch (const std::exception&) {
                lazy.grammar.reset();  // written as plain text then, like a syntax without grammar
            }
        });
        return lazy.grammar.get();
    }
};

Library& library() {
    static Library* lib = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { lib = new Library(); });  // never destroyed: other threads may still be highlighting
    return *lib;
}

void append_escaped(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* rep = nullptr;
        switch (text[i]) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '\'': rep = "&#39;"; break;
            case '"': rep = "&quot;"; break;
            default: continue;
        }
        out.append(text.substr(run, i - run));
        out += rep;
        run = i + 1;
    }
    out.append(text.substr(run));
}

void append_open_tag(std::string& out, std::string_view scope) {
    out += "<span class=\"";
    bool first = true;
    while (true) {
        auto dot = scope.find('.');
        if (!first) out += ' ';
        out += "hl-";
        append_escaped(out, scope.substr(0, dot));
        first = false;
        if (dot == std::string_view::npos) break;
        scope.remove_prefix(dot + 1);
    }
    out += "\">";
}

// Opens and closes spans as scope occurrences begin and end: spans follow the tokenizer's scope nodes, so two
// adjacent tokens of equal name but separate occurrences get separate spans.
class HtmlWriter final : public detail::TokenSink {
public:
    explicit HtmlWriter(std::string& out) : out_(out) {}

    void token(std::string_view line, std::size_t begin, std::size_t end, const ScopeNode* scopes) override {
        if (open_.empty() || open_.back() != scopes) switch_to(scopes);
        append_escaped(out_, line.substr(begin, end - begin));
    }

    void close_all() {
        for (std::size_t i = 0; i < open_.size(); ++i) out_ += "</span>";
        open_.clear();
    }

private:
    // Walks up from the new scope only to the first node that is already open (its depth says where it would be
    // in open_), so deep nesting costs nothing per token.
    void switch_to(const ScopeNode* scopes) {
        chain_.clear();
        const ScopeNode* n = scopes;
        while (n && (static_cast<std::size_t>(n->depth) >= open_.size() || open_[static_cast<std::size_t>(n->depth)] != n)) {
            chain_.push_back(n);
            n = n->parent;
        }
        std::size_t common = n ? static_cast<std::size_t>(n->depth) + 1 : 0;
        for (std::size_t i = common; i < open_.size(); ++i) out_ += "</span>";
        open_.resize(common);
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
            append_open_tag(out_, (*it)->name);
            open_.push_back(*it);
        }
    }

    std::string& out_;
    std::vector<const ScopeNode*> open_;
    std::vector<const ScopeNode*> chain_;
};

}  // namespace

const Grammar* detail::library_grammar(const SyntaxInfo& syntax) { return library().grammar(syntax); }

const std::vector<SyntaxInfo>& syntax_library() { return library().syntaxes; }

const SyntaxInfo& find_syntax(std::string_view token) {
    const auto& lib = syntax_library();
    token = trim_white_space(token);
    if (!token.empty()) {
        for (auto it = lib.rbegin(); it != lib.rend(); ++it)
            for (const auto& ext : it->extensions)
                if (ascii_iequals(ext, token)) return *it;
        for (auto it = lib.rbegin(); it != lib.rend(); ++it)
            if (ascii_iequals(it->name, token)) return *it;
    }
    for (const auto& s : lib)
        if (s.name == "Plain Text") return s;
    return lib.front();
}

Result<std::string> highlight_code(const SyntaxInfo& syntax, std::string_view code) {
    std::string out;
    if (code.empty()) return out;
    const Grammar* grammar = library().grammar(syntax);
    if (!grammar) {
        // Plain Text: one span for the top-level scope around the escaped code.
        append_open_tag(out, syntax.scope);
        append_escaped(out, code);
        out += "</span>";
        return out;
    }
    HtmlWriter writer(out);
    detail::Tokenizer tokenizer(*grammar, writer);
    std::size_t pos = 0;
    while (pos < code.size()) {
        auto nl = code.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? code.size() : nl + 1;
        if (!tokenizer.feed(code.substr(pos, end - pos))) return fail(msg("cannot highlight line {} as {}",
                                                                              std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(pos), '\n') + 1,
                                                                              syntax.name));
        pos = end;
    }
    writer.close_all();
    return out;
}

}  // namespace tavelo::highlight
