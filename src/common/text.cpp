/*
 * UTF-8 and ASCII text helpers: checking and lossy repair of UTF-8, decoding and encoding single
 * characters, trimming by the White_Space property, ASCII case folding, substring replacement and
 * "{}" message filling. Checking and repair share valid_sequence_length, which judges one
 * multibyte sequence at a time. Repair also uses invalid_prefix_length to decide how many bytes
 * each U+FFFD replaces. Trimming walks whole characters through decode_utf8 and is_white_space.
 * The ASCII fast paths test eight or sixteen bytes at once, then finish the tail with plain byte
 * loops.
 */
#include "common/text.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavelo {

// U+0009..U+000D is tested as a range first; the switch covers the single code points, and its
// default covers U+2000..U+200A.
bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of a valid UTF-8 sequence starting at `pos`, or 0 when the bytes there are not one.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // cont also checks the bounds, so a sequence cut off at the end of the text gives 0 instead of
    // reading past it.
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(pos);
    if (c < 0x80) return 1;
    // Lone continuation bytes 0x80..0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5..0xFF all
    // fall through to the final return 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(pos + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(pos + 1) || !cont(pos + 2)) return 0;
        unsigned char c1 = b(pos + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return 0;
        unsigned char c1 = b(pos + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
        if (c == 0xF4 && c1 >= 0x90) return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

// Where a lossy decoder resumes after an invalid sequence: it drops the longest prefix that could
// still have become a valid sequence (at least one byte).
std::size_t invalid_prefix_length(std::string_view s, std::size_t pos) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // lo and hi narrow only the first continuation byte, as in valid_sequence_length. Example: E2
    // 82 41 drops two bytes and keeps 'A'; ED A0 80 drops only ED, because A0 is above 9F, and A0
    // and 80 are later dropped one byte each.
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t len = 1;
    for (std::size_t k = 0; k < need; ++k) {
        std::size_t i = pos + 1 + k;
        if (i >= s.size()) break;
        unsigned char x = b(i);
        unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
        if (x < l || x > h) break;
        ++len;
    }
    return len;
}

// The length of the run of ASCII bytes at the start of `bytes`, found sixteen bytes at a time: notes are
// mostly ASCII, with a few accented words between long plain runs.
std::size_t ascii_prefix_length(const char* bytes, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two 16-byte loads are OR-ed so that one movemask tests 32 bytes; on a hit the loop only
    // stops, and the 16-byte loop below finds the exact byte.
    for (; i + 32 <= size; i += 32) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
    }
    for (; i + 16 <= size; i += 16) {
        int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
        // The mask has one bit per byte, so the count of trailing zeros is the offset of the first
        // byte with its high bit set within this block.
        if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
#endif
    // memcpy reads eight unaligned bytes as one word; a hit only stops the loop, and the byte loop
    // after it finds the position.
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if ((word & high_bits) != 0) break;
    }
    while (i < size && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    return i;
}

}  // namespace

// Each round skips an ASCII run quickly and then checks one multibyte sequence, and the first
// invalid one returns false. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        i += ascii_prefix_length(text.data() + i, text.size() - i);
        if (i == text.size()) break;
        std::size_t n = valid_sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Valid sequences are copied unchanged and each invalid stretch becomes one U+FFFD, so a single
// bad byte grows to three bytes of output.
std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t n = valid_sequence_length(bytes, i);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += invalid_prefix_length(bytes, i);
        }
    }
    return out;
}

// pos must be below s.size(). For C3 A9 the result is (0x03 << 6) | 0x29 = U+00E9 and pos advances
// by 2.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
    auto b = [&](std::size_t i) -> char32_t { return static_cast<unsigned char>(s[i]); };
    char32_t c = b(pos);
    if (c < 0x80) {
        pos += 1;
        return c;
    }
    // A byte that starts no valid sequence stands for itself, so a walk never runs past the text's end.
    if (valid_sequence_length(s, pos) == 0) {
        pos += 1;
        return 0xFFFD;
    }
    if (c < 0xE0) {
        char32_t r = ((c & 0x1F) << 6) | (b(pos + 1) & 0x3F);
        pos += 2;
        return r;
    }
    if (c < 0xF0) {
        char32_t r = ((c & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
        pos += 3;
        return r;
    }
    char32_t r = ((c & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F);
    pos += 4;
    return r;
}

// Example: U+00E9 gives C3 A9, and U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Counts the bytes that are not continuation bytes (10xxxxxx); in invalid text, each stray lead
// byte counts as one character.
std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// An invalid byte decodes as U+FFFD, which is not white space, so trimming stops there.
std::string_view trim_white_space_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white_space(decode_utf8(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

// Steps back over continuation bytes to a candidate lead byte. For text ending in "a" C2 A0: end
// is 3, start backs up to 1, U+00A0 decodes with p reaching 3, and the result is "a".
std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t p = start;
        // p != end rejects a candidate whose decoded length does not reach end, as with a stray
        // continuation byte, so only whole characters are removed.
        if (!is_white_space(decode_utf8(text, p)) || p != end) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    // Trims the start first, then the end of what remains.
    return trim_white_space_end(trim_white_space_start(text));
}

std::string ascii_lower(std::string_view text) {
    std::string out;
    ascii_lower_into(text, out);
    return out;
}

void ascii_lower_into(std::string_view text, std::string& out) {
    // assign reuses the existing capacity of out.
    out.assign(text);
    char* bytes = out.data();
    std::size_t i = 0;
    // Eight bytes at a time: a byte below 0x80 is upper case when adding 0x3F carries it past 0x7F
    // (it is at least 'A') and adding 0x25 does not (it is at most 'Z'); its 0x20 bit is then set.
    for (; i + 8 <= out.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        const std::uint64_t low7 = word & ~high_bits;
        // Example for 'M' (0x4D): 0x4D + 0x3F = 0x8C sets the high bit, 0x4D + 0x25 = 0x72 does
        // not, so 0x80 >> 2 = 0x20 is ORed in, giving 0x6D 'm'. Masking to seven bits first keeps
        // every sum below 0x100, so no carry reaches the next byte.
        const std::uint64_t at_least_a = low7 + 0x3F3F3F3F3F3F3F3FULL;
        const std::uint64_t above_z = low7 + 0x2525252525252525ULL;
        const std::uint64_t upper = (at_least_a ^ above_z) & ~word & high_bits;
        word |= upper >> 2;
        std::memcpy(bytes + i, &word, 8);
    }
    // The tail holds fewer than eight bytes.
    for (; i < out.size(); ++i)
        if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<char>(bytes[i] - 'A' + 'a');
}

// Only A-Z are folded; any other byte, including those of multibyte characters, must match
// exactly, and the lengths must be equal.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty from would match at every position and never finish, so the text is returned
    // unchanged.
    if (from.empty()) return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skipping past the inserted text keeps it from being searched again, so replacing "a"
        // with "aa" ends.
        pos += to.size();
    }
    return text;
}


namespace detail {

// A "{}" left over once the arguments run out is copied as text, and unused arguments are dropped;
// msg's compile-time check keeps the counts equal for its callers.
std::string fill_message(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != args.end()) {
            out += *next++;
            i += 2;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

}  // namespace detail

}  // namespace tavelo
