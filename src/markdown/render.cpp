// Markdown to HTML on cmark-gfm. The library parses; the HTML is written by our own writer below, because
// the library's writer has none of our forms (code blocks with highlighting, raw HTML shown as text, task
// checkboxes followed by a line feed, footnotes as "footnote-reference"/"footnote-definition").

#include "markdown/render.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
// Footnote labels have no public accessor in this library version (cmark_node_get_literal gives NULL for a
// definition, and a reference's literal is its number); they live in the node struct, with the reference's link
// to its definition.
#include <cmark-gfm/node.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/text.h"
#include "highlight/highlight.h"
#include "platform/platform.h"

// The extensions library exports these node types but no installed header declares them.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace tavelo {
namespace {

constexpr int kParseOptions = CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8;

struct Extensions {
    cmark_syntax_extension* table;
    cmark_syntax_extension* strikethrough;
    cmark_syntax_extension* tasklist;
};

const Extensions& extensions() {
    static const Extensions found = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return Extensions{cmark_find_syntax_extension("table"), cmark_find_syntax_extension("strikethrough"),
                          cmark_find_syntax_extension("tasklist")};
    }();
    return found;
}

// Each parse with extensions flips entries of a process-global character table, so two parses at once
// corrupt each other (strikethrough and tables get lost). Walking separate trees needs no lock.
std::mutex parse_mutex;

// Every block the parser allocates for one rendering comes from an arena that the rendering owns and drops
// whole at its end: freeing a large tree node by node cost about a quarter of the rendering, and blocks taken
// in parse order make the walks over the tree (the parser's own and the writer's) read memory in sequence.
// cmark_mem passes no context to its functions, so they find the arena through a thread-local pointer that
// markdown_to_html sets for as long as the tree lives; two renderings on two threads never share an arena.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        while (chunks_) std::free(std::exchange(chunks_, chunks_->next));
        while (large_) std::free(std::exchange(large_, large_->next));
    }

    void* allocate(std::size_t size) {
        if (size >= kLargeSize) return allocate_large(size);
        if (size != 0 && size <= kRecycledSize) {
            if (FreeBlock*& head = recycled_[size_class(size)]) {
                FreeBlock* block = std::exchange(head, head->next);
                header_of(block)->set(size, false);
                return block;
            }
        }
        const std::size_t needed = kHeader + round_up(size);
        // Small records get a region of their own: the parser walks its delimiter lists over and over on some
        // texts, and strewn between nodes every step of such a walk would be a cache miss.
        Region& region = size <= kRecycledSize ? small_ : general_;
        if (static_cast<std::size_t>(region.end - region.top) < needed) add_chunk(region, needed);
        auto* header = reinterpret_cast<Header*>(region.top);
        header->set(size, false);
        region.top += needed;
        char* block = reinterpret_cast<char*>(header) + kHeader;
        if (&region == &general_) last_ = block;
        return block;
    }

    void* allocate_zeroed(std::size_t count, std::size_t size) {
        if (size != 0 && count > SIZE_MAX / size) std::abort();
        void* block = allocate(count * size);
        std::memset(block, 0, count * size);
        return block;
    }

    void* reallocate(void* block, std::size_t size) {
        if (!block) return allocate(size);
        Header* header = header_of(block);
        if (header->large()) return reallocate_large(header, size);
        if (size != 0 && round_up(size) == round_up(header->size())) {
            header->set(size, false);
            return block;
        }
        // The buffer that grows is most often the block taken last, which then grows where it is.
        if (block == last_ && size < kLargeSize) {
            const std::size_t available = static_cast<std::size_t>(general_.end - last_);
            if (round_up(size) <= available) {
                header->set(size, false);
                general_.top = last_ + round_up(size);
                return block;
            }
        }
        void* moved = allocate(size);
        std::memcpy(moved, block, std::min(header->size(), size));
        release(block);
        return moved;
    }

    void release(void* block) {
        if (!block) return;
        Header* header = header_of(block);
        if (header->large()) {
            Link* link = link_of(header);
            unlink(link);
            std::free(link);
        } else if (block == last_) {
            general_.top = last_ - kHeader;
            last_ = nullptr;
        } else if (header->size() != 0 && header->size() <= kRecycledSize) {
            // The inline parser takes and drops small records (delimiters, brackets) by the hundred thousand;
            // taking them again keeps the arena smaller. Nodes are left alone: one reused out of parse order
            // costs the walks over the tree more than its memory saves.
            FreeBlock*& head = recycled_[size_class(header->size())];
            head = new (block) FreeBlock{head};
        }
    }

private:
    // The library's records hold nothing wider than a pointer; a smaller step than malloc's 16 keeps them as
    // dense as malloc does (its delimiter lists are walked over and over on some texts).
    static constexpr std::size_t kAlign = alignof(void*);
    static constexpr std::size_t kLargeSize = std::size_t{1} << 16;
    static constexpr std::size_t kFirstChunk = std::size_t{1} << 15;
    static constexpr std::size_t kMaxChunk = std::size_t{1} << 22;
    static constexpr std::size_t kRecycledSize = 64;

    struct FreeBlock {
        FreeBlock* next;
    };
    static std::size_t size_class(std::size_t size) { return (size - 1) / kAlign; }

    struct Link {
        Link* next;
        Link* prev;
    };
    // Blocks larger than kLargeSize live in their own allocation, so the buffers that keep growing (a huge
    // paragraph, the parser's line buffer) move with realloc instead of leaving copies behind in the arena.
    // A block's size and whether it lives on its own, in one word before the block.
    struct Header {
        std::size_t word;
        std::size_t size() const { return word >> 1; }
        bool large() const { return word & 1; }
        void set(std::size_t size, bool large) { word = size << 1 | (large ? 1 : 0); }
    };
    static constexpr std::size_t kHeader = sizeof(Header);
    static constexpr std::size_t kLink = (sizeof(Link) + kAlign - 1) / kAlign * kAlign;
    static_assert(alignof(cmark_node) <= kAlign && alignof(Link) <= kAlign && kHeader % kAlign == 0);

    static std::size_t round_up(std::size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }
    static Header* header_of(void* block) { return reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader); }
    static Link* link_of(Header* header) { return reinterpret_cast<Link*>(reinterpret_cast<char*>(header) - kLink); }

    static void* checked_malloc(std::size_t size) {
        void* memory = std::malloc(size);
        if (!memory) std::abort();  // as the library's own allocator does
        return memory;
    }

    struct Region {
        char* top = nullptr;
        char* end = nullptr;
        std::size_t next_chunk = kFirstChunk;
    };

    void add_chunk(Region& region, std::size_t needed) {
        const std::size_t size = std::max(region.next_chunk, kLink + needed);
        region.next_chunk = std::min(region.next_chunk * 2, kMaxChunk);
        auto* chunk = static_cast<Link*>(checked_malloc(size));
        if (size >= kMaxChunk) platform::advise_huge_pages(chunk, size);
        chunk->next = chunks_;
        chunks_ = chunk;
        region.top = reinterpret_cast<char*>(chunk) + kLink;
        region.end = reinterpret_cast<char*>(chunk) + size;
        if (&region == &general_) last_ = nullptr;
    }

    void* allocate_large(std::size_t size) {
        if (size > (SIZE_MAX >> 1) - kLink - kHeader) std::abort();
        auto* link = static_cast<Link*>(checked_malloc(kLink + kHeader + size));
        link_front(link);
        return place_large(link, size);
    }

    void* reallocate_large(Header* header, std::size_t size) {
        if (size > (SIZE_MAX >> 1) - kLink - kHeader) std::abort();
        Link* old = link_of(header);
        unlink(old);
        auto* link = static_cast<Link*>(std::realloc(old, kLink + kHeader + size));
        if (!link) std::abort();
        link_front(link);
        return place_large(link, size);
    }

    static void* place_large(Link* link, std::size_t size) {
        auto* header = reinterpret_cast<Header*>(reinterpret_cast<char*>(link) + kLink);
        header->set(size, true);
        return reinterpret_cast<char*>(header) + kHeader;
    }

    void link_front(Link* link) {
        link->prev = nullptr;
        link->next = large_;
        if (large_) large_->prev = link;
        large_ = link;
    }

    void unlink(Link* link) {
        (link->prev ? link->prev->next : large_) = link->next;
        if (link->next) link->next->prev = link->prev;
    }

    Link* chunks_ = nullptr;
    Link* large_ = nullptr;
    Region general_;
    Region small_;
    char* last_ = nullptr;  // the block taken last from the general region, which may still grow in place
    FreeBlock* recycled_[kRecycledSize / kAlign] = {};
};

thread_local Arena* current_arena = nullptr;

void* arena_calloc(std::size_t count, std::size_t size) {
    return current_arena->allocate_zeroed(count, size);
}
void* arena_realloc(void* block, std::size_t size) {
    return current_arena->reallocate(block, size);
}
void arena_free(void* block) {
    current_arena->release(block);
}

cmark_mem arena_mem{arena_calloc, arena_realloc, arena_free};

// Makes `arena` the one the library allocates from on this thread while the scope lasts.
class ArenaScope {
public:
    explicit ArenaScope(Arena& arena) : previous_(std::exchange(current_arena, &arena)) {}
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
    ~ArenaScope() { current_arena = previous_; }

private:
    Arena* previous_;
};

// What the table bound below needs to know of each byte; one table lookup per byte keeps the scan over the
// whole text cheap next to the parse.
enum ByteClass : std::uint8_t {
    kLineEnd = 1,       // LF or CR
    kNotBlank = 2,      // anything but space and tab
    kNotTableChar = 4,  // not among the bytes a delimiter row is made of
    kDash = 8,
    kPipe = 16,
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (auto& c : classes) c = kNotBlank | kNotTableChar;
    classes['\n'] = classes['\r'] = kLineEnd;
    classes[' '] = classes['\t'] = 0;
    classes['\v'] = classes['\f'] = classes[':'] = classes['>'] = kNotBlank;
    classes['-'] = kNotBlank | kDash;
    classes['|'] = kNotBlank | kPipe;
    return classes;
}();

// Two costs of the table extension grow faster than the text, and a text built for them would exhaust memory
// or hang a rendering:
// - every body row is padded to the header's width, so a wide header above many short lines makes millions
//   of cells from a few kilobytes (18 KB of text took 2.5 GB). The bound: each line after a delimiter row, up
//   to the next blank line, counted as a row as wide as the widest delimiter row so far. Cells written out in
//   the text cost a byte each at least, so only padding takes it past the text's size plus the allowance.
// - a row's cells are collected in quadratic time (one line of 50,000 "|" took 12 s). The bound: the square
//   of each line's "|" count, summed, which stays under the budget for any table up to 64 columns wide.
bool tables_may_blow_up(std::string_view markdown) {
    constexpr std::uint64_t kPaddedCellAllowance = 1u << 19;
    constexpr std::uint64_t kRowWorkAllowance = 1u << 24;
    const std::uint64_t cell_limit = markdown.size() + kPaddedCellAllowance;
    const std::uint64_t work_limit = 64 * static_cast<std::uint64_t>(markdown.size()) + kRowWorkAllowance;
    std::uint64_t columns = 0;
    std::uint64_t cells = 0;
    std::uint64_t work = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(markdown.data());
    const auto* const end = p + markdown.size();
    while (p != end) {
        // Line endings as the parser knows them: LF, CR LF and a lone CR.
        unsigned seen = 0;
        std::uint64_t pipes = 0;
        for (; p != end; ++p) {
            const unsigned c = kByteClasses[*p];
            if (c & kLineEnd) break;
            seen |= c;
            pipes += (c & kPipe) != 0;
        }
        if (p != end) p += (*p == '\r' && p + 1 != end && p[1] == '\n') ? 2 : 1;
        if (!(seen & kNotBlank)) {
            columns = 0;
            continue;
        }
        if ((cells += columns) > cell_limit) return true;
        if ((work += pipes * pipes) > work_limit) return true;
        // A table's delimiter row, possibly behind block quote markers and indentation; looser than the
        // parser's rule, which only makes the bound larger.
        if (pipes != 0 && (seen & kDash) && !(seen & kNotTableChar)) columns = std::max(columns, pipes + 1);
    }
    return false;
}

// The tree lives in the current arena; it is never freed node by node.
cmark_node* parse(std::string_view markdown) {
    const Extensions& ext = extensions();
    // A text built to blow tables up is read without them: its table rows then show as their plain text.
    const bool tables = !tables_may_blow_up(markdown);
    std::lock_guard lock(parse_mutex);
    cmark_parser* parser = cmark_parser_new_with_mem(kParseOptions, &arena_mem);
    for (cmark_syntax_extension* e : {tables ? ext.table : nullptr, ext.strikethrough, ext.tasklist})
        if (e) cmark_parser_attach_syntax_extension(parser, e);
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* root = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return root;
}

// Copies runs of ordinary bytes at once; most text has few characters to escape.
template <class Escape>
void append_escaped(std::string& out, std::string_view text, Escape escape) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* entity = escape(text[i]);
        if (!entity) continue;
        out.append(text.data() + run, i - run);
        out += entity;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

const char* text_entity(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return nullptr;
    }
}

const char* attribute_entity(char c) {
    return c == '"' ? "&quot;" : text_entity(c);
}

void append_escaped_text(std::string& out, std::string_view text) {
    append_escaped(out, text, text_entity);
}
void append_escaped_attribute(std::string& out, std::string_view text) {
    append_escaped(out, text, attribute_entity);
}

bool href_safe(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-_.+!*(),%#@?=;:/$~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The URL escaping of the reference CommonMark writer: reserved characters are kept (they are taken to be
// meant), "&" and "'" become entities, everything else is percent-encoded.
void append_escaped_href(std::string& out, std::string_view url) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        if (href_safe(c)) {
            out += ch;
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '\'') {
            out += "&#x27;";
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The preview runs inside the application's own page, where a script link would reach the command bridge;
// such targets are emptied, as the reference CommonMark writer does. Raster images stay usable as data URLs.
bool is_dangerous_url(std::string_view url) {
    for (std::string_view image : {"data:image/png", "data:image/gif", "data:image/jpeg", "data:image/webp"})
        if (starts_with_ascii_ci(url, image)) return false;
    for (std::string_view scheme : {"javascript:", "vbscript:", "file:", "data:"})
        if (starts_with_ascii_ci(url, scheme)) return true;
    return false;
}

std::string_view chunk_text(const cmark_chunk& chunk) {
    return {reinterpret_cast<const char*>(chunk.data), static_cast<std::size_t>(chunk.len)};
}

// Read straight from the node: the public getters copy every literal into a fresh C string first, which
// costs as much as the rest of the writer.
std::string_view literal(cmark_node* node) {
    return chunk_text(node->as.literal);
}

void append_code_block(std::string& out, std::string_view info, std::string_view code) {
    const std::string_view token = trim_white_space(info);
    out += "<pre><code class=\"code";
    if (!token.empty()) {
        out += " language-";
        append_escaped_attribute(out, token);
    }
    out += "\">";
    const highlight::SyntaxInfo& syntax = highlight::find_syntax(token);
    if (Result<std::string> highlighted = highlight::highlight_code(syntax, code))
        out += *highlighted;
    else
        append_escaped_text(out, code);  // a failing grammar costs the block its colours, nothing else
    out += "</code></pre>";
}

// The node types cmark_iter never descends into or exits.
bool is_leaf(const cmark_node* node) {
    switch (node->type) {
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_THEMATIC_BREAK:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_TEXT:
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
            return true;
        default:
            return false;
    }
}

class HtmlWriter {
public:
    explicit HtmlWriter(const Extensions& ext) : ext_(ext) {}

    // Walks the tree as cmark_iter does (leaves are only entered, every other node entered and exited), but
    // straight over the node links: the tree is far larger than the caches, and the iterator's call per event
    // keeps the next node's load from starting early.
    std::string write(cmark_node* root, std::size_t source_size) {
        // Tags and highlighting spans make the HTML about twice the text (1.75 times for the conformance examples,
        // 2.25 for notes with code); growing past a smaller guess copies everything written so far.
        out_.reserve(source_size * 5 / 2 + 64);
        cmark_node* node = root;
        bool entering = true;
        for (;;) {
            if (entering) {
                __builtin_prefetch(node->next);
                if (node->type == CMARK_NODE_IMAGE) {
                    write_image(node);
                    entering = false;  // its description is written; go on as after the image
                } else {
                    write_node(node, true);
                    if (!is_leaf(node)) {
                        if (node->first_child) {
                            node = node->first_child;
                        } else {
                            entering = false;
                        }
                        continue;
                    }
                }
            } else {
                write_node(node, false);
            }
            if (node == root) break;
            if (node->next) {
                node = node->next;
                entering = true;
            } else {
                node = node->parent;
                entering = false;
            }
        }
        return std::move(out_);
    }

private:
    // Block start tags begin on a new line; end tags are followed by one.
    void cr() {
        if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    }

    void write_node(cmark_node* node, bool entering) {
        const auto type = static_cast<cmark_node_type>(node->type);
        switch (type) {
            case CMARK_NODE_DOCUMENT:
                return;
            case CMARK_NODE_BLOCK_QUOTE:
                if (entering) {
                    cr();
                    out_ += "<blockquote>\n";
                } else {
                    out_ += "</blockquote>\n";
                }
                return;
            case CMARK_NODE_LIST:
                write_list(node, entering);
                return;
            case CMARK_NODE_ITEM:
                write_item(node, entering);
                return;
            case CMARK_NODE_HEADING: {
                const char level = static_cast<char>('0' + node->as.heading.level);
                if (entering) cr();
                out_ += entering ? "<h" : "</h";
                out_ += level;
                out_ += entering ? ">" : ">\n";
                return;
            }
            // A finished code block and an HTML block's text are not start tags: they follow the output
            // directly, and only the next start tag goes on a new line.
            case CMARK_NODE_CODE_BLOCK:
                append_code_block(out_, chunk_text(node->as.code.info), chunk_text(node->as.code.literal));
                return;
            case CMARK_NODE_HTML_BLOCK:
                // A note's own markup is shown, never run.
                append_escaped_text(out_, literal(node));
                return;
            case CMARK_NODE_THEMATIC_BREAK:
                cr();
                out_ += "<hr />\n";
                return;
            case CMARK_NODE_PARAGRAPH:
                write_paragraph(node, entering);
                return;
            case CMARK_NODE_FOOTNOTE_DEFINITION:
                write_footnote_definition(node, entering);
                return;
            case CMARK_NODE_TEXT:
                append_escaped_text(out_, literal(node));
                return;
            case CMARK_NODE_HTML_INLINE:
                append_escaped_text(out_, literal(node));
                return;
            case CMARK_NODE_SOFTBREAK:
                out_ += '\n';
                return;
            case CMARK_NODE_LINEBREAK:
                out_ += "<br />\n";
                return;
            case CMARK_NODE_CODE:
                out_ += "<code>";
                append_escaped_text(out_, literal(node));
                out_ += "</code>";
                return;
            case CMARK_NODE_EMPH:
                out_ += entering ? "<em>" : "</em>";
                return;
            case CMARK_NODE_STRONG:
                out_ += entering ? "<strong>" : "</strong>";
                return;
            case CMARK_NODE_LINK:
                write_link(node, entering);
                return;
            case CMARK_NODE_FOOTNOTE_REFERENCE:
                // References are leaves but still get an exit event.
                if (entering) write_footnote_reference(node);
                return;
            default:
                break;
        }
        if (type == CMARK_NODE_STRIKETHROUGH)
            out_ += entering ? "<del>" : "</del>";
        else if (type == CMARK_NODE_TABLE)
            write_table(entering);
        else if (type == CMARK_NODE_TABLE_ROW)
            write_table_row(node, entering);
        else if (type == CMARK_NODE_TABLE_CELL)
            write_table_cell(node, entering);
        // Custom nodes never come out of the parser; anything unknown contributes only its children.
    }

    void write_list(cmark_node* node, bool entering) {
        const bool ordered = node->as.list.list_type == CMARK_ORDERED_LIST;
        if (!entering) {
            out_ += ordered ? "</ol>\n" : "</ul>\n";
            return;
        }
        cr();
        if (!ordered) {
            out_ += "<ul>\n";
        } else if (const int start = node->as.list.start; start != 1) {
            out_ += "<ol start=\"" + std::to_string(start) + "\">\n";
        } else {
            out_ += "<ol>\n";
        }
    }

    void write_item(cmark_node* node, bool entering) {
        if (!entering) {
            out_ += "</li>\n";
            return;
        }
        cr();
        out_ += "<li>";
        if (ext_.tasklist && node->extension == ext_.tasklist) {
            out_ += cmark_gfm_extensions_get_tasklist_item_checked(node)
                        ? "<input type=\"checkbox\" disabled=\"\" checked=\"\" />\n"
                        : "<input type=\"checkbox\" disabled=\"\" />\n";
        }
    }

    void write_paragraph(cmark_node* node, bool entering) {
        cmark_node* parent = node->parent;
        cmark_node* grandparent = parent ? parent->parent : nullptr;
        if (grandparent && grandparent->type == CMARK_NODE_LIST && grandparent->as.list.tight)
            return;
        if (entering) {
            cr();
            out_ += "<p>";
        } else {
            out_ += "</p>\n";
        }
    }

    void write_link(cmark_node* node, bool entering) {
        if (!entering) {
            out_ += "</a>";
            return;
        }
        out_ += "<a href=\"";
        append_url(node);
        out_ += '"';
        append_title(node);
        out_ += '>';
    }

    // The alt text is the image description as plain text, so the walk over its children happens here.
    void write_image(cmark_node* image) {
        out_ += "<img src=\"";
        append_url(image);
        out_ += "\" alt=\"";
        for (cmark_node* node = image->first_child; node;) {
            switch (node->type) {
                case CMARK_NODE_TEXT:
                case CMARK_NODE_CODE:
                case CMARK_NODE_HTML_INLINE:
                    append_escaped_attribute(out_, literal(node));
                    break;
                case CMARK_NODE_SOFTBREAK:
                case CMARK_NODE_LINEBREAK:
                    out_ += ' ';
                    break;
                default:
                    break;
            }
            if (node->first_child && !is_leaf(node)) {
                node = node->first_child;
                continue;
            }
            while (node != image && !node->next) node = node->parent;
            node = node == image ? nullptr : node->next;
        }
        out_ += '"';
        append_title(image);
        out_ += " />";
    }

    void append_url(cmark_node* node) {
        const std::string_view url = chunk_text(node->as.link.url);
        if (!is_dangerous_url(url)) append_escaped_href(out_, url);
    }

    void append_title(cmark_node* node) {
        const std::string_view title = chunk_text(node->as.link.title);
        if (title.empty()) return;
        out_ += " title=\"";
        append_escaped_attribute(out_, title);
        out_ += '"';
    }

    void write_footnote_reference(cmark_node* node) {
        const std::string_view number = literal(node);
        out_ += "<sup class=\"footnote-reference\"><a href=\"#";
        if (node->parent_footnote_def) {
            append_escaped_attribute(out_, chunk_text(node->parent_footnote_def->as.literal));
            footnote_numbers_.try_emplace(node->parent_footnote_def, number);
        }
        out_ += "\">";
        append_escaped_text(out_, number);
        out_ += "</a></sup>";
    }

    void write_footnote_definition(cmark_node* node, bool entering) {
        if (!entering) {
            out_ += "</div>\n";
            return;
        }
        // The parser keeps only referenced definitions and puts them at the end in the order of their
        // numbers, so the number is known from the references by now; counting is the fallback.
        ++footnote_count_;
        auto number = footnote_numbers_.find(node);
        cr();
        out_ += "<div class=\"footnote-definition\" id=\"";
        append_escaped_attribute(out_, chunk_text(node->as.literal));
        out_ += "\"><sup class=\"footnote-definition-label\">";
        if (number != footnote_numbers_.end())
            append_escaped_text(out_, number->second);
        else
            out_ += std::to_string(footnote_count_);
        out_ += "</sup>";
    }

    void write_table(bool entering) {
        if (entering) {
            cr();
            out_ += "<table>";
            in_table_body_ = false;
            return;
        }
        if (in_table_body_) {
            cr();
            out_ += "</tbody>";
            cr();
        }
        in_table_body_ = false;
        cr();
        out_ += "</table>";
        cr();
    }

    void write_table_row(cmark_node* row, bool entering) {
        const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
        if (entering) {
            cr();
            if (header) {
                in_table_header_ = true;
                out_ += "<thead>";
                cr();
            } else if (!in_table_body_) {
                out_ += "<tbody>";
                cr();
                in_table_body_ = true;
            }
            out_ += "<tr>";
            table_column_ = 0;
        } else {
            cr();
            out_ += "</tr>";
            if (header) {
                cr();
                out_ += "</thead>";
                in_table_header_ = false;
            }
        }
    }

    void write_table_cell(cmark_node* cell, bool entering) {
        if (!entering) {
            out_ += in_table_header_ ? "</th>" : "</td>";
            return;
        }
        cr();
        out_ += in_table_header_ ? "<th" : "<td";
        cmark_node* row = cell->parent;
        cmark_node* table = row ? row->parent : nullptr;
        // Counted along the row: finding the cell among its siblings would make wide tables quadratic.
        const std::size_t column = table_column_++;
        if (table) {
            const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
            if (alignments && column < cmark_gfm_extensions_get_table_columns(table)) {
                switch (alignments[column]) {
                    case 'l':
                        out_ += " style=\"text-align: left\"";
                        break;
                    case 'c':
                        out_ += " style=\"text-align: center\"";
                        break;
                    case 'r':
                        out_ += " style=\"text-align: right\"";
                        break;
                    default:
                        break;
                }
            }
        }
        out_ += '>';
    }

    const Extensions& ext_;
    std::string out_;
    std::unordered_map<cmark_node*, std::string_view> footnote_numbers_;
    unsigned footnote_count_ = 0;
    std::size_t table_column_ = 0;
    bool in_table_header_ = false;
    bool in_table_body_ = false;
};

}  // namespace

std::string markdown_to_html(std::string_view markdown) {
    Arena arena;
    ArenaScope scope(arena);
    cmark_node* root = parse(markdown);
    if (!root) return {};
    return HtmlWriter(extensions()).write(root, markdown.size());
}

}  // namespace tavelo
