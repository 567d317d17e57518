/*
 * Finds the leftmost non-overlapping occurrences of a needle in a byte string and reports their
 * count and the first position. scan_occurrences rejects inputs that cannot match, then uses the
 * AVX2 scan when the running CPU supports it and the portable find loop otherwise. The AVX2 scan
 * covers whole 32-position blocks and passes the remainder to the portable scan, then merges the
 * two results. count_occurrences and find_bytes are thin wrappers over it.
 */
#include "search/matcher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "search/search.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Compile-time gate only; has_avx2 still checks the running CPU before scan_avx2 is called.
#define TAVELO_SEARCH_AVX2 1
#include <immintrin.h>
#endif

namespace tavelo::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// libstdc++'s find is memchr on the first byte plus a compare, which serves short tails and CPUs
// without AVX2.
Occurrences scan_portable(std::string_view hay, std::string_view needle, std::size_t from, bool first_only) {
    Occurrences result;
    std::size_t pos = hay.find(needle, from);
    while (pos != npos) {
        if (result.count++ == 0) result.first = pos;
        if (first_only) break;
        // Resuming past the whole match keeps matches non-overlapping: "aa" in "aaaa" counts 2,
        // not 3.
        pos = hay.find(needle, pos + needle.size());
    }
    return result;
}

#ifdef TAVELO_SEARCH_AVX2
// Compares the needle's first and last byte against 32 candidate positions at once and verifies only
// the positions where both agree; prose rarely has many of those, so the scan runs at load speed.
__attribute__((target("avx2,bmi"))) Occurrences scan_avx2(std::string_view hay, std::string_view needle,
                                                            std::size_t from, bool first_only) {
    Occurrences result;
    const std::size_t n = hay.size();
    const std::size_t k = needle.size();
    const char* h = hay.data();
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    std::size_t block = from;
    std::size_t next = from;  // no match may start before this (the previous match ends here)
    // Load b reads bytes up to block + k + 30, so this bound keeps both loads inside the haystack.
    while (block + k + 31 <= n) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + block));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + block + k - 1));
        std::uint32_t mask = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        if (next > block) {
            const std::size_t skip = next - block;
            // Drops candidates that start inside the previous match; a shift by 32 or more would
            // be undefined, hence the explicit 0.
            mask = skip >= 32 ? 0 : mask & (~std::uint32_t{0} << skip);
        }
        while (mask != 0) {
            const std::size_t pos = block + static_cast<std::size_t>(__builtin_ctz(mask));
            // First and last bytes already agree, so only the k - 2 middle bytes need comparing.
            if (k <= 2 || std::memcmp(h + pos + 1, needle.data() + 1, k - 2) == 0) {
                if (result.count++ == 0) result.first = pos;
                if (first_only) return result;
                next = pos + k;
                const std::size_t skip = next - block;
                mask = skip >= 32 ? 0 : mask & (~std::uint32_t{0} << skip);
            } else {
                // Clears the lowest set bit to try the next candidate.
                mask &= mask - 1;
            }
        }
        // A match may end past this block, so the next block starts no earlier than its end.
        block = std::max(block + 32, next);
    }
    const Occurrences tail = scan_portable(hay, needle, std::max(block, next), first_only);
    // The tail's first position counts only when the blocks found nothing.
    if (result.count == 0) result.first = tail.first;
    result.count += tail.count;
    return result;
}

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    return supported;
}
#endif

}  // namespace

Occurrences scan_occurrences(std::string_view haystack, std::string_view needle, std::size_t from,
                             bool first_only) {
    // The size check comes first, so the subtraction cannot wrap; the result is count 0 and first
    // npos.
    if (needle.empty() || needle.size() > haystack.size() || from > haystack.size() - needle.size()) return {};
#ifdef TAVELO_SEARCH_AVX2
    if (has_avx2()) return scan_avx2(haystack, needle, from, first_only);
#endif
    return scan_portable(haystack, needle, from, first_only);
}

}  // namespace tavelo::detail

namespace tavelo {

std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
    return detail::scan_occurrences(haystack, needle, 0, false).count;
}

std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
    return detail::scan_occurrences(haystack, needle, from, true).first;
}

}  // namespace tavelo
