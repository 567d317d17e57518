#pragma once
// An arena for the blocks cmark-gfm allocates during one rendering: the parser is handed `arena_allocator()`,
// and everything it takes while an `ArenaScope` lives on the thread is dropped whole when the scope ends.

#include <cmark-gfm.h>

#include <memory>

namespace tavelo::markdown {

class Arena;

// Makes a fresh arena the one `arena_allocator()` takes from on this thread for as long as the scope lasts; a tree
// parsed with that allocator must not outlive the scope. Scopes nest, and two threads never share an arena.
class ArenaScope {
public:
    ArenaScope();
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    std::unique_ptr<Arena> arena_;
    Arena* previous_;
};

// The allocator to give the parser; valid only inside an ArenaScope.
cmark_mem* arena_allocator();

}  // namespace tavelo::markdown
