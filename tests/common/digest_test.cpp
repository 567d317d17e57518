/*
 * Checks the SHA-256 helpers against the standard test vectors: the one-shot sha256_hex, and the
 * incremental Sha256 fed in pieces, whose digest must then restart for the next message.
 */
#include "common/digest.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavelo;

TEST(Digest, Sha256HexMatchesTheStandardVectorsWholeOrInPieces) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 pieces;
    // The 56-byte text goes in as eight 7-byte pieces and must hash the same as one whole update.
    for (std::size_t at = 0; at < text.size(); at += 7) pieces.update(std::string_view(text).substr(at, 7));
    EXPECT_EQ(pieces.hex_digest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A finished digest starts afresh.
    pieces.update("abc");
    EXPECT_EQ(pieces.hex_digest(), sha256_hex("abc"));
}
