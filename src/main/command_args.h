#pragma once
// Reading a command's arguments from the JSON object the page sends, one key at a time in the order the
// command needs them, with the window shell's message for the first one that is missing or ill-typed.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/strict_json.h"
#include "profile/profile.h"

namespace tavelo {

class CommandArgs {
public:
    // Text that is not a JSON object reads as an object without keys. A top-level "bytes" array of
    // integers is gathered straight into bytes while the text is parsed (see bytes()).
    CommandArgs(std::string_view command, std::string_view args_json);

    Result<std::string> string(std::string_view key) const;
    // Several string arguments, read in the order given; the first failure ends the reading.
    Result<std::vector<std::string>> strings(std::initializer_list<std::string_view> keys) const;
    Result<bool> boolean(std::string_view key) const;
    // A string, or nullopt for null or a missing key.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    Result<Profile> profile(std::string_view key) const;
    // The "bytes" argument: an array of integers 0 to 255 written without fraction or exponent.
    Result<std::string> bytes() const;

private:
    // The member's value, or the missing-key message.
    Result<const nlohmann::json*> member(std::string_view key) const;
    Result<json::Value> typed(std::string_view key, const json::Kind& kind) const;
    Error invalid(std::string_view key, std::string_view reason) const;

    std::string command_;
    nlohmann::json object_;
    std::string bytes_;
    std::set<std::string, std::less<>> not_text_;  // top-level keys whose value holds a lone surrogate
};

}  // namespace tavelo
