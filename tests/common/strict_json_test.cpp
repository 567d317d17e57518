/*
 * Runs json::read and json::read_value against Kind schemas and compares each outcome with an
 * exact message. A Kind::structure lists fields in order, each with a Presence, and a document may
 * give a struct either as an object keyed by field name or as an array in field order. Reads of
 * text report the first problem met in text order with a 1-based line and a column. Reads of
 * already-parsed nlohmann values use the same wording without a position. A successful read
 * returns a json::Value tree whose fields carry their data, defaults, absence and end positions.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/strict_json.h"

using namespace tavelo;
using json::Kind;
using json::Presence;

namespace {

// There are five fields: name and entrypoint are required, and the other three are defaulted.
// These are function-local statics, so each Kind is built once and the references held by Case
// stay valid for the whole table.
const Kind& plugin_meta() {
    static const Kind kind = Kind::structure({"PluginMeta",
                                              {{"name", Kind::string()},
                                               {"description", Kind::string(), Presence::defaulted},
                                               {"version", Kind::string(), Presence::defaulted},
                                               {"entrypoint", Kind::string()},
                                               {"args", Kind::sequence(Kind::string()), Presence::defaulted}}});
    return kind;
}

// themeMode is the only field with an explicit default value, which
// ValueTreeHoldsFieldsDefaultsAndEnds expects back as "system" when the field is left off.
const Kind& profile() {
    static const Kind kind = Kind::structure({"Profile",
                                              {{"vaultPath", Kind::string()},
                                               {"theme", Kind::string()},
                                               {"editorFontSize", Kind::u32()},
                                               {"logLevel", Kind::string()},
                                               {"themeMode", Kind::string(), Presence::defaulted, "system"}}});
    return kind;
}

// id and params are optional and of any kind, so they accept null or any other value and may be
// left out of an object. In array form an optional field still needs its element.
const Kind& request() {
    static const Kind kind = Kind::structure({"JsonRpcRequest",
                                              {{"jsonrpc", Kind::string()},
                                               {"id", Kind::any(), Presence::optional},
                                               {"method", Kind::string()},
                                               {"params", Kind::any(), Presence::optional}}});
    return kind;
}

// Folds a read into one string, "ok" or the error text, so that each table row compares a single
// value.
std::string outcome(const Result<json::Value>& read) { return read ? "ok" : read.error(); }

struct Case {
    const char* name;
    // Held by reference, which is why plugin_meta, profile and request return statics.
    const Kind& kind;
    std::string text;
    std::string expected;  // "ok" or the whole message
};

// The column is that of the last character consumed when the problem is seen. A wrong scalar ends
// at its token, as with 5 at column 9 in {"name":5}. A wrong array or object points at the
// character before its bracket, column 8 in {"name":[1]}. A missing field points at the closing
// brace, and a duplicate known key at the last character before its colon, spaces included.
// Unknown keys are skipped whatever their value or repetition, and matching is case-sensitive, so
// "Name":5 passes.
TEST(StrictJson, MessagesAndPositions) {
    // In array form the reported length is the index of the first required element that is
    // missing, and defaulted fields never count as missing. So ["a"] stops before entrypoint at
    // index 3 and reports 3, just like ["a","b","c"]. An extra sixth element is refused at its
    // first character, column 21, without being read, so a broken or nested sixth element gives
    // the same message.
    const Case cases[] = {
        // Struct by key
        {"all fields", plugin_meta(), R"({"name":"a","entrypoint":"b"})", "ok"},
        {"empty object names the first missing field", plugin_meta(), "{}", "missing field `name` at line 1 column 2"},
        {"missing field reported at the closing brace", plugin_meta(), R"({"entrypoint":"b"})",
         "missing field `name` at line 1 column 18"},
        {"second missing field", plugin_meta(), R"({"name":"a"})", "missing field `entrypoint` at line 1 column 12"},
        {"duplicate known key", plugin_meta(), R"({"name":"a","name":"b","entrypoint":"c"})",
         "duplicate field `name` at line 1 column 18"},
        {"duplicate reported before the colon", plugin_meta(), "{\"name\":\"a\",\"name\"  :\"b\"}",
         "duplicate field `name` at line 1 column 20"},
        {"duplicate unknown key is skipped", plugin_meta(), R"({"x":1,"x":2,"name":"a","entrypoint":"b"})", "ok"},
        {"unknown keys with any values", plugin_meta(),
         R"({"dir":[1,{"a":null}],"name":"a","entrypoint":"b","Name":5})", "ok"},
        {"integer for a string", plugin_meta(), R"({"name":5})",
         "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"array for a string names the position before it", plugin_meta(), R"({"name":[1]})",
         "invalid type: sequence, expected a string at line 1 column 8"},
        {"object for a string", plugin_meta(), R"({"name":{}})",
         "invalid type: map, expected a string at line 1 column 8"},
        {"null for a string", plugin_meta(), R"({"name":null})",
         "invalid type: null, expected a string at line 1 column 12"},
        {"boolean for a string", plugin_meta(), R"({"name":true})",
         "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {"string for a sequence", plugin_meta(), R"({"args":"x"})",
         "invalid type: string \"x\", expected a sequence at line 1 column 11"},
        {"wrong element", plugin_meta(), R"({"args":["x",1.5]})",
         "invalid type: floating point `1.5`, expected a string at line 1 column 16"},
        {"type error comes before a later syntax error", plugin_meta(), R"({"name":1,)",
         "invalid type: integer `1`, expected a string at line 1 column 9"},
        {"position on a later line", plugin_meta(), "{\n  \"name\": 5\n}",
         "invalid type: integer `5`, expected a string at line 2 column 11"},
        // Struct by position
        {"four elements", plugin_meta(), R"(["a","b","c","d"])", "ok"},
        {"five elements", plugin_meta(), R"(["a","b","c","d",["e"]])", "ok"},
        {"empty array", plugin_meta(), "[]", "invalid length 0, expected struct PluginMeta with 5 elements at line 1 column 2"},
        {"one element skips the defaulted ones", plugin_meta(), R"(["a"])",
         "invalid length 3, expected struct PluginMeta with 5 elements at line 1 column 5"},
        {"three elements", plugin_meta(), R"(["a","b","c"])",
         "invalid length 3, expected struct PluginMeta with 5 elements at line 1 column 13"},
        {"six elements", plugin_meta(), R"(["a","b","c","d",[],"x"])", "trailing characters at line 1 column 21"},
        {"six elements, the sixth unreadable", plugin_meta(), R"(["a","b","c","d",[],"x)",
         "trailing characters at line 1 column 21"},
        {"six elements, the sixth an array", plugin_meta(), R"(["a","b","c","d",[],[])",
         "trailing characters at line 1 column 21"},
        {"top-level string", plugin_meta(), R"("x")",
         "invalid type: string \"x\", expected struct PluginMeta at line 1 column 3"},
        {"top-level number", plugin_meta(), "12", "invalid type: integer `12`, expected struct PluginMeta at line 1 column 2"},
        {"array form is optional", request(), R"(["2.0",1,"m",null])", "ok"},
        {"optional field still needs its element", request(), R"(["2.0",1,"m"])",
         "invalid length 3, expected struct JsonRpcRequest with 4 elements at line 1 column 13"},
        {"five-element request", request(), R"(["2.0",1,"m",null,1])", "trailing characters at line 1 column 19"},
        {"batch", request(), R"([{"jsonrpc":"2.0","method":"m"}])",
         "invalid type: map, expected a string at line 1 column 1"},
        {"optional may be null", request(), R"({"jsonrpc":"2.0","id":null,"method":"m"})", "ok"},
        {"method must be a string", request(), R"({"jsonrpc":"2.0","method":1})",
         "invalid type: integer `1`, expected a string at line 1 column 27"},
        {"id twice", request(), R"({"jsonrpc":"2.0","id":1,"id":2,"method":"m"})",
         "duplicate field `id` at line 1 column 28"},
        // Numbers against u32
        {"largest u32", profile(), R"(["v","t",4294967295,"l"])", "ok"},
        {"u32 overflow", profile(), R"(["v","t",4294967296,"l"])",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
        {"negative", profile(), R"(["v","t",-1,"l"])", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {"fraction", profile(), R"(["v","t",14.5,"l"])",
         "invalid type: floating point `14.5`, expected u32 at line 1 column 13"},
        {"exponent is a float", profile(), R"(["v","t",1e2,"l"])",
         "invalid type: floating point `100.0`, expected u32 at line 1 column 12"},
        {"negative zero is a float", profile(), R"(["v","t",-0,"l"])",
         "invalid type: floating point `-0.0`, expected u32 at line 1 column 11"},
        {"beyond u64 is a float", profile(), R"(["v","t",18446744073709551616,"l"])",
         "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 29"},
        {"string for u32", profile(), R"(["v","t","14","l"])",
         "invalid type: string \"14\", expected u32 at line 1 column 13"},
        {"too large for a double", profile(), R"(["v","t",1e400,"l"])", "number out of range at line 1 column 14"},
        {"profile of three values", profile(), R"(["v","t",14])",
         "invalid length 3, expected struct Profile with 5 elements at line 1 column 12"},
        {"profile of six values", profile(), R"(["v","t",14,"l","s","x"])", "trailing characters at line 1 column 21"},
        {"quoted string escapes", Kind::boolean(), R"("a\"b\\c\nd\u0001")",
         "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected a boolean at line 1 column 18"},
        // Framing and syntax
        {"white space around", plugin_meta(), " \t\r\n{\"name\":\"a\",\"entrypoint\":\"b\"}\r\n ", "ok"},
        {"byte-order mark", plugin_meta(), "\xEF\xBB\xBF{\"name\":\"a\",\"entrypoint\":\"b\"}",
         "expected value at line 1 column 1"},
        {"second value", plugin_meta(), R"({"name":"a","entrypoint":"b"} {})", "trailing characters at line 1 column 31"},
        {"zero byte after the value", plugin_meta(), std::string(R"({"name":"a","entrypoint":"b"})") + '\0' + "x",
         "trailing characters at line 1 column 30"},
        {"full array form followed by junk", request(), R"(["2.0",1,"m",null x])", "trailing characters at line 1 column 19"},
        {"quoting escapes invisible characters", Kind::u32(), "\"\xEF\xBB\xBF\xC2\xA0" "a\xCC\x81\"",
         "invalid type: string \"\\u{feff}\\u{a0}a\\u{301}\", expected u32 at line 1 column 10"},
        {"trailing comma in object", plugin_meta(), R"({"name":"a","entrypoint":"b",})",
         "trailing comma at line 1 column 30"},
        {"trailing comma in array", Kind::any(), "[1,]", "trailing comma at line 1 column 4"},
        {"empty text", Kind::any(), "", "EOF while parsing a value at line 1 column 0"},
        {"only white space", Kind::any(), "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"unclosed object", Kind::any(), "{", "EOF while parsing an object at line 1 column 1"},
        {"unclosed array", Kind::any(), "[1", "EOF while parsing a list at line 1 column 2"},
        {"unclosed string", Kind::any(), "\"abc", "EOF while parsing a string at line 1 column 4"},
        {"missing colon", Kind::any(), R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"missing comma in object", Kind::any(), R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"missing comma in array", Kind::any(), "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"key not a string", Kind::any(), "{1:2}", "key must be a string at line 1 column 2"},
        {"leading zero", Kind::any(), "01", "invalid number at line 1 column 2"},
        {"bad literal", Kind::any(), "[tru]", "expected ident at line 1 column 5"},
        {"bare word", Kind::any(), "[x]", "expected value at line 1 column 2"},
        {"bad escape", Kind::any(), R"("a\q")", "invalid escape at line 1 column 4"},
        {"raw control character", Kind::any(), "\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"lone leading surrogate", Kind::any(), R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {"leading zero before the type is judged", profile(), "0123", "invalid number at line 1 column 2"},
    };
    // For u32, an integer literal out of range is an invalid value. A fraction, an exponent, minus
    // zero or a magnitude past 64 bits is read as floating point, printed with .0 when whole.
    // 1e400, too large for a double, fails as a syntax error. A byte-order mark is not skipped, a
    // zero byte is just another trailing character, and empty text reports column 0.
    for (const Case& c : cases) EXPECT_EQ(outcome(json::read(c.text, c.kind)), c.expected) << c.name;
}

// Depth counts every object and array, the outermost struct included, and the limit is 127 levels.
TEST(StrictJson, NestingLimit) {
    const std::string prefix = R"({"jsonrpc":"2.0","method":"m","params":)";
    // Builds a request whose params value is the given number of empty arrays nested inside one
    // another.
    const auto nested = [&](std::size_t arrays) {
        return prefix + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    // The request object is the first level: 126 arrays inside it make 127 levels.
    EXPECT_EQ(outcome(json::read(nested(126), request())), "ok");
    // prefix.size() + 127 is the column of the 127th '[', the one that would open level 128.
    // Likewise 132 below is the five characters of {"x": plus 127.
    EXPECT_EQ(outcome(json::read(nested(127), request())),
              "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));
    // Skipped values count too, and deep nesting far past the limit is refused, not recursed into.
    EXPECT_EQ(outcome(json::read(R"({"x":)" + std::string(100000, '[') + "}", plugin_meta())),
              "recursion limit exceeded at line 1 column 132");
}

// Fields come back by name whatever their order in the text. Each value's end is the line and
// column of its last character.
TEST(StrictJson, ValueTreeHoldsFieldsDefaultsAndEnds) {
    auto read = json::read("{\"entrypoint\": \"run.sh\",\n \"args\": [\"{vault}\", \"x\"], \"name\": \"N\"}", plugin_meta());
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->from_array);
    EXPECT_EQ(read->field("name").text(), "N");
    EXPECT_EQ(read->field("entrypoint").text(), "run.sh");
    // A defaulted field left out reads as empty text and has no known end, since no text produced
    // it.
    EXPECT_EQ(read->field("description").text(), "");
    EXPECT_FALSE(read->field("description").end.known());
    EXPECT_EQ(read->field("args").texts(), (std::vector<std::string>{"{vault}", "x"}));
    EXPECT_EQ(read->field("args").items[1].end.line, 2u);
    EXPECT_EQ(read->field("args").items[1].end.column, 24u);
    EXPECT_EQ(read->field("args").end.column, 25u);
    EXPECT_EQ(read->end.line, 2u);
    EXPECT_EQ(read->end.column, 39u);
    // Asking for a name the schema lacks gives an absent value rather than a failure.
    EXPECT_TRUE(read->field("no such field").absent);

    // Array form with the defaulted themeMode left off: from_array is set and the field takes its
    // declared default.
    auto profile_read = json::read(R"(["v","t",14,"l"])", profile());
    ASSERT_TRUE(profile_read);
    EXPECT_TRUE(profile_read->from_array);
    EXPECT_EQ(profile_read->field("editorFontSize").unsigned_number(), 14u);
    EXPECT_EQ(profile_read->field("themeMode").text(), "system");
}

// Fields of Kind::any keep the parsed nlohmann value. The reader checks kinds only, not values, so
// a jsonrpc of "1.0" passes.
TEST(StrictJson, AnyValuesAreKeptWhole) {
    auto read = json::read(R"({"jsonrpc":"1.0","id":{"b":[1,-2,"x"],"a":1.5,"a":true},"method":"m","params":"p"})",
                           request());
    ASSERT_TRUE(read) << read.error();
    // Inside a free-form value a repeated key keeps its last value, as a generic map does.
    EXPECT_EQ(read->field("id").data, nlohmann::json::parse(R"({"a":true,"b":[1,-2,"x"]})"));
    EXPECT_EQ(read->field("params").data, "p");

    // Optional fields missing from an object are marked absent rather than given a default.
    auto notification = json::read(R"({"jsonrpc":"2.0","method":"m"})", request());
    ASSERT_TRUE(notification);
    EXPECT_TRUE(notification->field("id").absent);
    EXPECT_TRUE(notification->field("params").absent);

    // Kind::any also accepts a bare scalar at the top level, with white space around it.
    auto scalar = json::read(" 7 ", Kind::any());
    ASSERT_TRUE(scalar);
    EXPECT_EQ(scalar->data, 7);
}

// read_value applies the same Kind checks to values already parsed or built in code. An overlong
// array is worded "expected fewer elements in array" instead of trailing characters. Floats print
// in plain decimal without an exponent: -1.5e-7 becomes -0.00000015, and 1e21 gets all its digits
// plus .0.
TEST(StrictJson, ParsedValuesGiveTheSameMessagesWithoutPosition) {
    struct ValueCase {
        const char* name;
        const Kind& kind;
        nlohmann::json value;
        std::string expected;
    };
    // nlohmann::json(5) holds a signed integer, yet it passes as u32 because its value is in
    // range. Range checks on u8 catch both -3 and 256.
    const ValueCase cases[] = {
        {"object", profile(), nlohmann::json::parse(R"({"vaultPath":"v","theme":"t","editorFontSize":1,"logLevel":"l"})"),
         "ok"},
        {"missing", profile(), nlohmann::json::parse(R"({"vaultPath":"v"})"), "missing field `theme`"},
        {"wrong type", profile(), nlohmann::json::parse(R"({"vaultPath":1})"),
         "invalid type: integer `1`, expected a string"},
        {"not a struct", profile(), "x", "invalid type: string \"x\", expected struct Profile"},
        {"short array", profile(), nlohmann::json::parse(R"(["v","t"])"),
         "invalid length 2, expected struct Profile with 5 elements"},
        {"long array", profile(), nlohmann::json::parse(R"(["v","t",1,"l","s","x"])"),
         "invalid length 6, expected fewer elements in array"},
        {"signed integer built in code", Kind::u32(), nlohmann::json(5), "ok"},
        {"negative", Kind::u8(), nlohmann::json(-3), "invalid value: integer `-3`, expected u8"},
        {"too large for u8", Kind::u8(), nlohmann::json(256), "invalid value: integer `256`, expected u8"},
        {"not a boolean", Kind::boolean(), nlohmann::json("yes"), "invalid type: string \"yes\", expected a boolean"},
        {"float", Kind::string(), nlohmann::json(2.0), "invalid type: floating point `2.0`, expected a string"},
        {"small float", Kind::string(), nlohmann::json(-1.5e-7),
         "invalid type: floating point `-0.00000015`, expected a string"},
        {"large float", Kind::string(), nlohmann::json(1e21), "invalid type: floating point `1000000000000000000000.0`, expected a string"},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(outcome(json::read_value(c.value, c.kind)), c.expected) << c.name;
}

}  // namespace
