/*
 * Tests the text helpers: trimming White_Space at either end, UTF-8 validation and repair,
 * ASCII-only lowercasing and comparison, the msg template filler, code-point counting, and the
 * Result type holding a value or an error message. Bytes that are not valid UTF-8 must pass
 * through trimming and lowercasing unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "common/result.h"
#include "common/text.h"

using namespace tavelo;

TEST(Text, TrimsEveryWhiteSpaceCodePointAndNothingElse) {
    // Each White_Space code point on both sides, plus two look-alikes that are not White_Space.
    const std::string ws = "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
                           "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
    EXPECT_EQ(trim_white_space(ws + "a b" + ws), "a b");
    EXPECT_EQ(trim_white_space(ws), "");
    const std::string zero_width_space = "\xE2\x80\x8B";  // U+200B is not White_Space
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(trim_white_space(zero_width_space + "x"), zero_width_space + "x");
    EXPECT_EQ(trim_white_space_end("x" + bom), "x" + bom);
    EXPECT_EQ(trim_white_space_start("  x  "), "x  ");
    // Bytes that are not UTF-8 are not White_Space, and a truncated sequence at either end is kept.
    EXPECT_EQ(trim_white_space("\xE3"), "\xE3");
    EXPECT_EQ(trim_white_space(" \xE3\x80 "), "\xE3\x80");
    // A byte that ends a two-byte sequence in ws, but follows a stray continuation byte instead of
    // its lead byte, is not taken for White_Space.
    EXPECT_EQ(trim_white_space("\x80\x85 "), "\x80\x85");
    EXPECT_EQ(trim_white_space_end("  x  "), "  x");
}

// Repair puts replacement characters in place of invalid parts. A sequence cut off at the end
// becomes one, while an overlong form, a surrogate or a code point above U+10FFFF gives one per
// byte.
TEST(Text, Utf8ValidationAndRepair) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    const Case cases[] = {
        {"ascii", "abc", true, "abc"},
        {"two and four byte", "\xC3\xA9\xF0\x9F\x98\x80", true, "\xC3\xA9\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", false, "a\xEF\xBF\xBDz"},
        {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated at end", "x\xE2\x82", false, "x\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bad byte after a long ASCII run", "0123456789abcdef\xFF", false, "0123456789abcdef\xEF\xBF\xBD"},
        {"character across an eight-byte boundary", "1234567\xC3\xA9", true, "1234567\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
        EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired) << c.name;
    }
}

// Only A to Z change, so the lowered text keeps every byte offset of the original. ascii_iequals
// likewise treats non-ASCII letters of different case as different.
TEST(Text, AsciiLowerKeepsByteOffsets) {
    const std::string s = "ÄBC Straße";
    std::string lower = ascii_lower(s);
    EXPECT_EQ(lower, "Äbc straße");
    EXPECT_EQ(lower.size(), s.size());
    EXPECT_TRUE(ascii_iequals("PlainText", "plaintext"));
    EXPECT_FALSE(ascii_iequals("Ä", "ä"));
}

// The word-wide loops against the plain rule, with the odd byte at every offset of texts long enough to pass
// through each width (32, 16, 8 bytes, then single bytes).
TEST(Text, WideLoopsAgreeWithTheByteRuleAtEveryOffset) {
    // The reference rule adds 32 to each byte from A to Z and leaves every other byte alone.
    auto lower_by_byte = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return s;
    };
    const std::string base = "The Quick Brown Fox @[`{ Jumps Over AZaz the Lazy Dog, Again and AGAIN.";
    for (const std::string odd : {"\xC3\xA9", "\xFF", "\xE2\x82", "\xC3\x89"}) {
        for (std::size_t at = 0; at <= base.size(); ++at) {
            const std::string text = base.substr(0, at) + odd + base.substr(at);
            EXPECT_EQ(ascii_lower(text), lower_by_byte(text)) << at;
            // Only the first and last odd strings are complete sequences, so only they leave the
            // text valid.
            const bool valid = odd == "\xC3\xA9" || odd == "\xC3\x89";
            EXPECT_EQ(is_valid_utf8(text), valid) << at;
            // Cut after the odd bytes' first one: a sequence left open, or the bad byte itself.
            EXPECT_FALSE(is_valid_utf8(text.substr(0, at + 1))) << at;
        }
    }
    EXPECT_EQ(ascii_lower(base), lower_by_byte(base));
    EXPECT_TRUE(is_valid_utf8(base));
}

// Braces that do not form an adjacent "{}" pair are copied as they are. In "{{}}" only the middle
// pair is a placeholder, so the first argument gives "{a}".
TEST(Text, MessageTemplatesFillInOrder) {
    EXPECT_EQ(msg("'{}' is ambiguous: {}", std::string("a"), "x, y"), "'a' is ambiguous: x, y");
    EXPECT_EQ(msg("no placeholder"), "no placeholder");
    EXPECT_EQ(msg("{{}} {}", "a", "b"), "{a} b");
    // The lowest int64 is written as an expression because its literal alone would overflow. Each
    // extreme must print in full.
    EXPECT_EQ(msg("{} {} {} {}", -7, std::uint64_t{18446744073709551615u}, std::int64_t{-9223372036854775807 - 1},
                  std::size_t{0}),
              "-7 18446744073709551615 -9223372036854775808 0");
    EXPECT_EQ(count_chars("aé😀"), 3u);
}

// take_error hands the message on to a Result of another type, here Result<void>. A default-built
// Result<void> is ok.
TEST(ResultType, CarriesValueOrMessage) {
    Result<int> good = 4;
    Result<int> bad = fail("broken");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 4);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "broken");
    Result<void> done;
    Result<void> passed_on = bad.take_error();
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(passed_on.error(), "broken");
}
