#include "common/json_write.h"

namespace tavelo {

namespace {

constexpr int compact_indent = -1;
constexpr int pretty_indent = 2;

template <class Json>
std::string write(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string json_compact(const nlohmann::json& value) { return write(value, compact_indent); }
std::string json_compact(const nlohmann::ordered_json& value) { return write(value, compact_indent); }
std::string json_pretty(const nlohmann::json& value) { return write(value, pretty_indent); }
std::string json_pretty(const nlohmann::ordered_json& value) { return write(value, pretty_indent); }

}  // namespace tavelo
