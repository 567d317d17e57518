#pragma once
// SHA-256 of bytes as lower-case hex: what says whether a file still holds a text without keeping that text.

#include <memory>
#include <string>
#include <string_view>

struct sha256_ctx;

namespace tavelo {

// Fed in pieces, so a large file is digested without being held whole.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // The digest of everything fed so far; the object then starts afresh.
    std::string hex_digest();

private:
    std::unique_ptr<sha256_ctx> ctx_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace tavelo
