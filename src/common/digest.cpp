/*
 * Holds a nettle SHA-256 context through a unique_ptr, so only this file needs nettle's header:
 * construction allocates and initializes it, update adds bytes in any number of pieces, and
 * hex_digest finishes it and spells the digest in hex; sha256_hex is the one-call form.
 */
#include "common/digest.h"

#include <nettle/sha2.h>

#include <array>

namespace tavelo {

Sha256::Sha256() : ctx_(std::make_unique<sha256_ctx>()) {
    sha256_init(ctx_.get());
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    sha256_update(ctx_.get(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
}

std::string Sha256::hex_digest() {
    std::array<uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(ctx_.get(), digest.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        // High nibble first: byte 0x3f gives "3f", so the 32 digest bytes give 64 characters.
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex_digest();
}

}  // namespace tavelo
