// Every block the parser allocates for one rendering comes from an arena that the rendering owns and drops
// whole at its end: freeing a large tree node by node cost about a quarter of the rendering, and blocks taken
// in parse order make the walks over the tree (the parser's own and the writer's) read memory in sequence.
// cmark_mem passes no context to its functions, so they find the arena through a thread-local pointer that
// an ArenaScope sets for as long as the tree lives.

#include "markdown/arena.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace tavelo::markdown {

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
    static_assert(alignof(Link) <= kAlign && kHeader % kAlign == 0);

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

namespace {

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

}  // namespace

ArenaScope::ArenaScope() : arena_(std::make_unique<Arena>()), previous_(std::exchange(current_arena, arena_.get())) {}

ArenaScope::~ArenaScope() {
    current_arena = previous_;
}

cmark_mem* arena_allocator() {
    return &arena_mem;
}

}  // namespace tavelo::markdown
