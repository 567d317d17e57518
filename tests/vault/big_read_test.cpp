// A note too large to hold in memory. Its own test program: under the address sanitizer a failed
// allocation ends the process instead of throwing, so this program replaces the allocation functions
// with ones that throw, as an unsanitized build does, and lets the sanitizer's allocator say no.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <new>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vault/listing.h"
#include "vault/paths.h"
#include "vault_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAVELO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVELO_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(TAVELO_ADDRESS_SANITIZER)
// Read before main: an allocation beyond 4 GiB fails with a null pointer on every machine, and the
// operators below (malloc underneath) are not taken for a mismatch with the sanitizer's own.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=4096:alloc_dealloc_mismatch=0";
}

void* operator new(std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

using namespace tavelo;
using namespace tavelo::vault_test;

class VaultNoteQuery : public VaultTest {};

TEST_F(VaultNoteQuery, ANoteTooLargeToHoldIsAFailedReadNotACrash) {
    const fs::path big = root() / "big.md";
    test_support::write_file(big, "");
    std::error_code ec;
    fs::resize_file(big, std::uintmax_t{1} << 41, ec);  // sparse: takes no disk space
    if (ec) GTEST_SKIP() << "no sparse file of that size here: " << ec.message();
    // A child of its own, so that a read that did get the memory could not take the test's with it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#if !defined(TAVELO_ADDRESS_SANITIZER)
        // A capped address space makes the allocation fail the same way on every machine instead of
        // being granted and filled. The sanitizer's shadow memory could not live under such a cap.
        const rlim_t cap = rlim_t{1} << 32;
        rlimit limit{cap, cap};
        setrlimit(RLIMIT_AS, &limit);
#endif
        auto raw = read_note_raw(root(), "big.md");
        auto meta = read_note_meta(root(), "big.md");
        bool ok = !raw && raw.error() == "cannot read big.md: Cannot allocate memory" && !meta &&
                  meta.error() == raw.error();
        if (!ok) std::cerr << (raw ? std::string("read") : raw.error()) << std::endl;
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
