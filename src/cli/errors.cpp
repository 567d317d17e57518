// Texts of input/output errors as the verbs pass them on.

#include "cli/cli.h"
#include "common/text.h"

namespace tavelo {

namespace {

// Every code in this category reads with the same message, whatever its value, so only the
// category itself tells a UTF-8 failure apart.
class InvalidUtf8Category : public std::error_category {
public:
    const char* name() const noexcept override { return "utf-8"; }
    std::string message(int) const override { return "stream did not contain valid UTF-8"; }
};

}  // namespace

// One function-local static instance is returned on every call, so codes made with it compare
// equal by category.
const std::error_category& invalid_utf8_category() {
    static const InvalidUtf8Category category;
    return category;
}

std::string error_text(const std::error_code& error) { return error.message(); }

std::string file_error_text(std::string_view file, const std::error_code& error) {
    return msg("{}: {}", file, error_text(error));
}

}  // namespace tavelo
