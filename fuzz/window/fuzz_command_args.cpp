// The page's argument text read as the commands read it. The "bytes" array is gathered while parsing,
// apart from the tree; it must agree with what the whole tree says: the same bytes when the tree's
// "bytes" is an array of integers 0 to 255, a failure otherwise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/command_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tavelo::CommandArgs args("attachment_save", text);
    (void)args.string("ext");
    (void)args.optional_string("note");
    (void)args.boolean("refresh");
    (void)args.profile("profile");
    tavelo::Result<std::string> bytes = args.bytes();

    const nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
    std::string expected;
    bool valid = tree.is_object() && tree.contains("bytes") && tree["bytes"].is_array();
    if (valid) {
        for (const nlohmann::json& element : tree["bytes"]) {
            const bool is_byte = (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) ||
                                 (element.is_number_integer() && element.get<std::int64_t>() >= 0 &&
                                  element.get<std::int64_t>() <= 255);
            if (!is_byte) {
                valid = false;
                break;
            }
            expected.push_back(static_cast<char>(element.get<std::uint64_t>()));
        }
    }
    if (valid != bytes.ok()) std::abort();
    if (valid && *bytes != expected) std::abort();
    return 0;
}
