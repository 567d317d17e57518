#pragma once
// The one way every module writes JSON: compact (no blanks) or pretty (two-space indentation, ": " and
// one member or element per line), keys in the value's own order.
//
// Text that is not valid UTF-8 is written with U+FFFD in place of each bad sequence instead of making the
// writer throw: texts set from outside (the command line, file names) may hold such bytes, and writing a
// reply or a file must never fail on them.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavelo {

std::string json_compact(const nlohmann::json& value);
std::string json_compact(const nlohmann::ordered_json& value);
std::string json_pretty(const nlohmann::json& value);
std::string json_pretty(const nlohmann::ordered_json& value);

// Appends `text`, which must be valid UTF-8, as a JSON string the way the writers above write one. For
// writers of large regular output that need no document built first.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tavelo
