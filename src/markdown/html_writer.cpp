// Our own HTML writer over cmark-gfm's tree: the library's writer has none of our forms (code blocks with
// highlighting, raw HTML shown as text, task checkboxes followed by a line feed, footnotes as
// "footnote-reference"/"footnote-definition").

#include "markdown/html_writer.h"

#include <cmark-gfm-core-extensions.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/text.h"
#include "highlight/highlight.h"
#include "markdown/footnote_keeping.h"
#include "markdown/node_fields.h"

namespace tavelo::markdown {
namespace {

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
    switch (node::type(node)) {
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
    explicit HtmlWriter(const cmark_syntax_extension* tasklist) : tasklist_(tasklist) {}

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
                __builtin_prefetch(node::next(node));
                if (node::type(node) == CMARK_NODE_IMAGE) {
                    write_image(node);
                    entering = false;  // its description is written; go on as after the image
                } else {
                    write_node(node, true);
                    if (!is_leaf(node)) {
                        if (cmark_node* child = node::first_child(node)) {
                            node = child;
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
            if (cmark_node* sibling = node::next(node)) {
                node = sibling;
                entering = true;
            } else {
                node = node::parent(node);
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
        const auto type = node::type(node);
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
                const char level = static_cast<char>('0' + node::heading_level(node));
                if (entering) cr();
                out_ += entering ? "<h" : "</h";
                out_ += level;
                out_ += entering ? ">" : ">\n";
                return;
            }
            // A finished code block and an HTML block's text are not start tags: they follow the output
            // directly, and only the next start tag goes on a new line.
            case CMARK_NODE_CODE_BLOCK:
                append_code_block(out_, node::code_info(node), node::code_literal(node));
                return;
            case CMARK_NODE_HTML_BLOCK:
                // A note's own markup is shown, never run.
                append_escaped_text(out_, node::literal(node));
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
                write_text(node);
                return;
            case CMARK_NODE_HTML_INLINE:
                append_escaped_text(out_, node::literal(node));
                return;
            case CMARK_NODE_SOFTBREAK:
                out_ += '\n';
                return;
            case CMARK_NODE_LINEBREAK:
                out_ += "<br />\n";
                return;
            case CMARK_NODE_CODE:
                out_ += "<code>";
                append_escaped_text(out_, node::literal(node));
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
        const bool ordered = node::ordered_list(node);
        if (!entering) {
            out_ += ordered ? "</ol>\n" : "</ul>\n";
            return;
        }
        cr();
        if (!ordered) {
            out_ += "<ul>\n";
        } else if (const int start = node::list_start(node); start != 1) {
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
        if (tasklist_ && node::extension(node) == tasklist_) {
            out_ += cmark_gfm_extensions_get_tasklist_item_checked(node)
                        ? "<input type=\"checkbox\" disabled=\"\" checked=\"\" />\n"
                        : "<input type=\"checkbox\" disabled=\"\" />\n";
        }
    }

    void write_paragraph(cmark_node* node, bool entering) {
        cmark_node* parent = node::parent(node);
        cmark_node* grandparent = parent ? node::parent(parent) : nullptr;
        if (grandparent && node::type(grandparent) == CMARK_NODE_LIST && node::tight_list(grandparent)) return;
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
        for (cmark_node* node = node::first_child(image); node;) {
            switch (node::type(node)) {
                case CMARK_NODE_TEXT:
                case CMARK_NODE_CODE:
                case CMARK_NODE_HTML_INLINE:
                    append_escaped_attribute(out_, node::literal(node));
                    break;
                case CMARK_NODE_SOFTBREAK:
                case CMARK_NODE_LINEBREAK:
                    out_ += ' ';
                    break;
                default:
                    break;
            }
            if (node::first_child(node) && !is_leaf(node)) {
                node = node::first_child(node);
                continue;
            }
            while (node != image && !node::next(node)) node = node::parent(node);
            node = node == image ? nullptr : node::next(node);
        }
        out_ += '"';
        append_title(image);
        out_ += " />";
    }

    void append_url(cmark_node* node) {
        const std::string_view url = node::url(node);
        if (!is_dangerous_url(url)) append_escaped_href(out_, url);
    }

    void append_title(cmark_node* node) {
        const std::string_view title = node::title(node);
        if (title.empty()) return;
        out_ += " title=\"";
        append_escaped_attribute(out_, title);
        out_ += '"';
    }

    // The library gives a reference it cannot resolve back as the text "[^" label "]" (joined to the text before
    // it) and takes the label's length from the columns of "[" and "]": when the label runs over a line break it
    // is cut, possibly inside a character, even in valid input.
    void write_text(cmark_node* node) {
        const std::string_view text = node::literal(node);
        if (is_valid_utf8(text))
            append_escaped_text(out_, text);
        else
            append_escaped_text(out_, to_valid_utf8(text));
    }

    void write_footnote_reference(cmark_node* node) {
        const std::string_view number = node::literal(node);
        out_ += "<sup class=\"footnote-reference\"><a href=\"#";
        if (cmark_node* definition = node::footnote_definition(node)) {
            append_escaped_attribute(out_, written_label(node::literal(definition)));
            footnote_numbers_.try_emplace(definition, number);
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
        append_escaped_attribute(out_, written_label(node::literal(node)));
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
        cr();
        // A table of a header row alone still gets its body, empty.
        if (!in_table_body_) {
            out_ += "<tbody>";
            cr();
        }
        out_ += "</tbody>";
        cr();
        in_table_body_ = false;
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
        cmark_node* row = node::parent(cell);
        cmark_node* table = row ? node::parent(row) : nullptr;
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

    const cmark_syntax_extension* tasklist_;
    std::string out_;
    std::unordered_map<cmark_node*, std::string_view> footnote_numbers_;
    unsigned footnote_count_ = 0;
    std::size_t table_column_ = 0;
    bool in_table_header_ = false;
    bool in_table_body_ = false;
};

}  // namespace

std::string write_html(cmark_node* root, std::size_t source_size, const cmark_syntax_extension* tasklist) {
    return HtmlWriter(tasklist).write(root, source_size);
}

}  // namespace tavelo::markdown
