#pragma once
// Every read of cmark-gfm's private node struct, so that a new library version breaks this file alone. The
// writer reads the fields directly because the public getters copy each literal into a fresh C string first,
// which cost as much as the rest of the writer; footnote labels and a reference's definition have no public
// accessor at all in this version.

#include <cmark-gfm.h>
#include <cmark-gfm/node.h>
#include <cmark-gfm_version.h>

// The struct's layout is private to the library and changes between versions without notice: a build against
// another version must stop here rather than read the wrong fields.
#if CMARK_GFM_VERSION != ((0 << 24) | (29 << 16) | (0 << 8) | 6)
#error "node_fields.h reads cmark-gfm 0.29.0.gfm.6's private node struct: check cmark-gfm/node.h of this version, then change the check"
#endif

#include <cstddef>
#include <string_view>

// The extensions library exports these node types but no installed header declares them.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace tavelo::markdown::node {

// The arena hands out blocks aligned for a pointer, which is all the library's records need.
static_assert(alignof(cmark_node) <= alignof(void*));

inline std::string_view text(const cmark_chunk& chunk) {
    return {reinterpret_cast<const char*>(chunk.data), static_cast<std::size_t>(chunk.len)};
}

inline cmark_node_type type(const cmark_node* n) {
    return static_cast<cmark_node_type>(n->type);
}
inline cmark_node* next(const cmark_node* n) {
    return n->next;
}
inline cmark_node* parent(const cmark_node* n) {
    return n->parent;
}
inline cmark_node* first_child(const cmark_node* n) {
    return n->first_child;
}
inline const cmark_syntax_extension* extension(const cmark_node* n) {
    return n->extension;
}

// Text, inline code, raw HTML, a footnote reference's number and a footnote definition's label.
inline std::string_view literal(const cmark_node* n) {
    return text(n->as.literal);
}
inline std::string_view code_info(const cmark_node* n) {
    return text(n->as.code.info);
}
inline std::string_view code_literal(const cmark_node* n) {
    return text(n->as.code.literal);
}
inline int heading_level(const cmark_node* n) {
    return n->as.heading.level;
}
inline bool ordered_list(const cmark_node* n) {
    return n->as.list.list_type == CMARK_ORDERED_LIST;
}
inline int list_start(const cmark_node* n) {
    return n->as.list.start;
}
inline bool tight_list(const cmark_node* n) {
    return n->as.list.tight;
}
inline std::string_view url(const cmark_node* n) {
    return text(n->as.link.url);
}
inline std::string_view title(const cmark_node* n) {
    return text(n->as.link.title);
}
// The definition a footnote reference points to, or null.
inline cmark_node* footnote_definition(const cmark_node* reference) {
    return reference->parent_footnote_def;
}

}  // namespace tavelo::markdown::node
