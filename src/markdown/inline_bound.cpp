// Two costs of cmark-gfm's inline parser grow with the square of a paragraph, and no library setting bounds them:
// - an unclosed "<?", "<![CDATA[", "<!" declaration or "<!--" is looked for its end up to the end of the
//   paragraph, again for every such opener ("a <?" on each of 50,000 lines took 10 s);
// - each link walks every emphasis delimiter before it that is still open ("*a* [l](u) " 20,000 times took 3 s).
// A cheap scan estimates both per paragraph; a paragraph past the bound, which no real note reaches, is parsed
// with that markup escaped. What is kept: an unclosed opener is shown as text either way, so escaping it changes
// nothing outside code spans, where the backslash then shows; escaped emphasis delimiters show as the
// characters written, and the paragraph's links stay links.

#include "markdown/inline_bound.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "markdown/prescan.h"

namespace tavelo::markdown {
namespace {

// The inline parser's work a paragraph may take: a multiple of its size, and an allowance that keeps any
// paragraph of a real note far inside.
std::uint64_t work_limit(std::size_t paragraph_size) {
    return 16 * static_cast<std::uint64_t>(paragraph_size) + (std::uint64_t{1} << 18);
}

struct Opener {
    std::string_view open;
    std::string_view close;
};
constexpr std::array<Opener, 4> kOpeners = {{{"<?", "?>"}, {"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<!", ">"}}};

// Where a line's content starts once block quote markers and indentation are passed.
std::size_t content_start(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (is_blank(line[i]) || line[i] == '>')) ++i;
    return i;
}

// A list item, or a heading, begins a block of its own.
bool starts_block(std::string_view content) {
    if (content.empty()) return false;
    const char c = content[0];
    if (c == '#') return true;
    if ((c == '-' || c == '+' || c == '*') && (content.size() == 1 || is_blank(content[1]))) return true;
    std::size_t j = 0;
    while (j < content.size() && j < 9 && content[j] >= '0' && content[j] <= '9') ++j;
    return j > 0 && j < content.size() && (content[j] == '.' || content[j] == ')') &&
           (j + 1 == content.size() || is_blank(content[j + 1]));
}

// Whether the character at `i` is taken literally already, behind an odd run of backslashes.
bool is_escaped(std::string_view text, std::size_t i) {
    std::size_t backslashes = 0;
    while (i > backslashes && text[i - backslashes - 1] == '\\') ++backslashes;
    return backslashes % 2 == 1;
}

// One paragraph's estimate, and what to escape if it is past the bound.
class Paragraph {
public:
    explicit Paragraph(std::vector<std::size_t>& escapes) : escapes_(&escapes) {}

    void add_line(std::string_view text, std::size_t line_start, std::size_t content) {
        if (!started_) begin_ = line_start;
        started_ = true;
        // A list item's marker is no delimiter.
        const bool marker = starts_block(text.substr(content)) && (text[content] == '*' || text[content] == '-');
        for (std::size_t i = content + (marker ? 1 : 0); i < text.size(); ++i) {
            const char c = text[i];
            if (!kSpecial[static_cast<unsigned char>(c)]) continue;
            if (c == '>') {
                note_closers(text, i, line_start);
                continue;
            }
            if (is_escaped(text, i)) continue;
            if (c == '<') {
                add_opener(text, i, line_start);
            } else if (c == ']') {
                ++links_;
            } else {
                // A run of them is one delimiter; each character is escaped on its own.
                if (i == content || text[i - 1] != c) ++delimiter_runs_;
                delimiters_.push_back(line_start + i);
            }
        }
    }

    // Escapes what costs too much in the paragraph that ends at `end`, then starts the next one.
    void finish(std::size_t end) {
        if (started_) {
            const std::uint64_t limit = work_limit(end - begin_);
            std::uint64_t scan = 0;
            std::vector<std::size_t> unclosed;
            for (const auto& [at, kind] : openers_)
                // Closed when its end follows it; the end of "<!" may not be inside the opener itself.
                if (last_close_[kind] == kNone || last_close_[kind] < at + kOpeners[kind].open.size()) {
                    scan += end - at;
                    unclosed.push_back(at);
                }
            if (scan > limit) escapes_->insert(escapes_->end(), unclosed.begin(), unclosed.end());
            if (static_cast<std::uint64_t>(delimiter_runs_) * links_ > limit)
                escapes_->insert(escapes_->end(), delimiters_.begin(), delimiters_.end());
        }
        started_ = false;
        openers_.clear();
        last_close_.fill(kNone);
        delimiters_.clear();
        delimiter_runs_ = 0;
        links_ = 0;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    static constexpr std::array<bool, 256> kSpecial = [] {
        std::array<bool, 256> special{};
        for (unsigned char c : {'<', '>', '*', '_', ']'}) special[c] = true;
        return special;
    }();

    // Every closer that ends with the ">" at `i`.
    void note_closers(std::string_view text, std::size_t i, std::size_t line_start) {
        for (std::size_t k = 0; k < kOpeners.size(); ++k) {
            const std::string_view close = kOpeners[k].close;
            if (i + 1 >= close.size() && text.substr(i + 1 - close.size(), close.size()) == close)
                last_close_[k] = line_start + i + 1 - close.size();
        }
    }

    void add_opener(std::string_view text, std::size_t i, std::size_t line_start) {
        for (std::size_t k = 0; k < kOpeners.size(); ++k) {
            const std::string_view open = kOpeners[k].open;
            if (text.substr(i, open.size()) != open) continue;
            // "<!" opens a declaration only before a letter.
            if (open == "<!" && (i + 2 >= text.size() || (text[i + 2] | 0x20) < 'a' || (text[i + 2] | 0x20) > 'z'))
                return;
            openers_.emplace_back(line_start + i, k);
            return;
        }
    }

    std::vector<std::size_t>* escapes_;
    bool started_ = false;
    std::size_t begin_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> openers_;  // position, kind
    std::array<std::size_t, kOpeners.size()> last_close_ = {kNone, kNone, kNone, kNone};
    std::vector<std::size_t> delimiters_;
    std::size_t delimiter_runs_ = 0;
    std::size_t links_ = 0;
};

}  // namespace

std::string_view bound_inline_work(std::string_view markdown, std::string& storage) {
    std::vector<std::size_t> escapes;
    Paragraph paragraph(escapes);
    for_each_line(markdown, [&](std::string_view line, std::size_t start) {
        const std::size_t content = content_start(line);
        // A blank line ends a paragraph, and a list item or heading starts a block of its own.
        if (content == line.size() || starts_block(line.substr(content))) paragraph.finish(start);
        if (content != line.size()) paragraph.add_line(line, start, content);
    });
    paragraph.finish(markdown.size());
    std::sort(escapes.begin(), escapes.end());
    return with_backslashes(markdown, escapes, storage);
}

}  // namespace tavelo::markdown
