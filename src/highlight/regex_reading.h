#pragma once
// What the tokenizer reads from a regex's source to skip searches that cannot match. Both readers know only part
// of Oniguruma's syntax and answer "unsure" (false) for the rest, so that no search is ever skipped wrongly.

#include <bitset>
#include <string_view>

namespace tavelo::highlight::detail {

// Whether every match of the regex must start at the subject's start or at the search start (\G): each top-level
// alternative begins with ^, \A or \G, or with a group of which that holds. False when unsure.
bool starts_at_anchor(std::string_view source);

// Whether a search from a position where \G holds finds what a match attempt there finds, or else what a search
// with \G switched off finds after that position: true when every \G of the regex is tested where a match attempt
// starts or later (none inside a look-behind, which may look back at the search start from a later attempt). False
// when unsure (subexpression calls, extended syntax, quoting).
bool search_start_only_tested_at_attempts(std::string_view source);

// The bytes that every match of the regex starts with; false when a match may be empty or the syntax is beyond this
// reader (case-insensitive parts, back references, ...).
bool first_bytes(std::string_view source, std::bitset<256>& out);

// Bytes of which every search that finds a match finds one at or after the place it started from (in the match or
// in what a look-ahead of it reads): a text without any of them there needs no search. False when no byte is
// needed or the syntax is beyond this reader.
bool needed_bytes(std::string_view source, std::bitset<256>& out);

}  // namespace tavelo::highlight::detail
