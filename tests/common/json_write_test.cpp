#include "common/json_write.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

TEST(JsonWrite, CompactAndPrettyKeepTheValuesOrder) {
    nlohmann::ordered_json value;
    value["b"] = 1;
    value["a"] = nlohmann::ordered_json::array({"x", true});
    value["c"] = nlohmann::ordered_json::array();
    EXPECT_EQ(json_compact(value), R"({"b":1,"a":["x",true],"c":[]})");
    EXPECT_EQ(json_pretty(value), "{\n  \"b\": 1,\n  \"a\": [\n    \"x\",\n    true\n  ],\n  \"c\": []\n}");
    // The generic map sorts its keys itself; the writer adds no order of its own.
    EXPECT_EQ(json_compact(nlohmann::json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
}

TEST(JsonWrite, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    const std::string latin1 = "caf\xE9";
    EXPECT_EQ(json_compact(nlohmann::json(latin1)), "\"caf\xEF\xBF\xBD\"");
    EXPECT_EQ(json_pretty(nlohmann::ordered_json{{"t", latin1}}), "{\n  \"t\": \"caf\xEF\xBF\xBD\"\n}");
}

}  // namespace
}  // namespace tavelo
