#pragma once
// Strict JSON reading: a JSON text is read against a description of the value wanted (a Kind), the way a
// typed struct deserializer reads it, with that deserializer's message texts:
//   "duplicate field `name`", "missing field `name`", "invalid type: integer `5`, expected a string",
//   "invalid value: integer `-1`, expected u32", "invalid length 3, expected struct PluginMeta with 5 elements",
//   "trailing characters", "recursion limit exceeded", ... each followed by " at line {} column {}".
// Errors come in the order of the text: the first problem met while reading is the one reported.
//
// The text is one JSON value with nothing around it but blanks, tabs, carriage returns and line feeds; a
// byte-order mark is an error. Arrays and objects may nest 127 levels deep, the outermost value counting
// as the first level and values under skipped keys counting too; the 128th level is an error.
// Unknown keys of a struct are skipped (their values must still be valid JSON); a known key given twice is
// an error. A struct is read from an object by key, or from an array by position.
//
// Example (a plugin manifest):
//   static const json::Kind kind = json::Kind::structure({"PluginMeta", {
//       {"name", json::Kind::string()},
//       {"description", json::Kind::string(), json::Presence::defaulted},
//       {"version", json::Kind::string(), json::Presence::defaulted},
//       {"entrypoint", json::Kind::string()},
//       {"args", json::Kind::sequence(json::Kind::string()), json::Presence::defaulted}}});
//   Result<json::Value> read = json::read(text, kind);
//   if (!read) return read.take_error();
//   meta.name = read->field("name").text();
//   meta.args = read->field("args").texts();

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tavelo::json {

// Where a value ended in the text. Lines are counted from 1; the column is the number of bytes of that
// line up to and including the value's last byte. Line 0 means "not known" (a value read from an
// nlohmann::json, or a default filled in for a missing field).
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    bool known() const { return line != 0; }
};

struct StructSpec;

// What a value must be, and how messages name it ("a string", "u32", "struct Profile", ...).
struct Kind {
    enum class Type { any, string, boolean, unsigned_integer, signed_integer, sequence, structure };

    Type type = Type::any;
    std::string expected;                      // the "expected {}" text
    std::uint64_t max_unsigned = 0;            // unsigned_integer: largest value accepted
    std::int64_t min_signed = 0;               // signed_integer: range accepted
    std::int64_t max_signed = 0;
    std::shared_ptr<const Kind> element;       // sequence: the kind of each element
    std::shared_ptr<const StructSpec> fields;  // structure: its fields

    static Kind any();  // any JSON value, kept whole as nlohmann::json (duplicate keys inside: last wins)
    static Kind string();
    static Kind boolean();
    static Kind u8();
    static Kind u16();
    static Kind u32();
    static Kind u64();
    static Kind i32();
    static Kind i64();
    static Kind sequence(Kind element);  // a JSON array of `element`s
    static Kind structure(StructSpec spec);
};

enum class Presence {
    // Missing from the object form: "missing field `x`"; missing from the array form: "invalid length".
    required,
    // Like an optional member: may be missing from the object form, and null reads as absent. The array
    // form still needs an element for it.
    optional,
    // May be missing from the object form and from the end of the array form; then holds `fallback`.
    // null is a type error like any other wrong value.
    defaulted,
};

struct Field {
    std::string name;  // the JSON key, matched exactly
    Kind kind;
    Presence presence = Presence::required;
    // Value of a missing defaulted field; null means the kind's empty value ("", false, 0, []).
    nlohmann::json fallback = nullptr;
};

struct StructSpec {
    std::string name;           // messages name it "struct <name>"
    std::vector<Field> fields;  // declaration order: the order of the array form, and of "missing field" checks
    bool array_form = true;     // whether the positional array form is accepted
};

// A value read against a Kind.
struct Value {
    Kind::Type type = Kind::Type::any;
    // any, string, boolean and the integers: the value itself. Empty (null) for sequence and structure.
    nlohmann::json data;
    // sequence: its elements; structure: one entry per field, in declaration order.
    std::vector<Value> items;
    Position end;
    // A structure field that was not given (an optional one missing or null). A missing defaulted field is
    // not absent: it holds its fallback.
    bool absent = false;
    // A structure read from its positional array form.
    bool from_array = false;
    std::shared_ptr<const StructSpec> spec;  // structure: its fields, for field()

    // The structure's field of that name; an absent empty Value for a name the structure does not declare.
    const Value& field(std::string_view name) const;
    // The accessors give an empty value ("", false, 0, {}) when the value is of another type.
    const std::string& text() const;         // string
    bool flag() const;                       // boolean
    std::uint64_t unsigned_number() const;   // unsigned_integer
    std::int64_t signed_number() const;      // signed_integer
    std::vector<std::string> texts() const;  // sequence of strings
};

// Reads `text` (UTF-8) as one value of `kind`. On failure the message is the deserializer's text with
// " at line {} column {}" appended.
Result<Value> read(std::string_view text, const Kind& kind);

// Reads a value that is already parsed, with the same messages but no position (there is none to give),
// as a deserializer reading from a JSON value tree does: duplicate keys cannot occur, and an array form
// longer than the structure gives "invalid length {n}, expected fewer elements in array".
Result<Value> read_value(const nlohmann::json& value, const Kind& kind);

// How messages name a value that was found: `string "abc"`, "integer `5`", "floating point `1.5`",
// "boolean `true`", "null", "sequence", "map".
std::string describe_found(const nlohmann::json& value);

}  // namespace tavelo::json
