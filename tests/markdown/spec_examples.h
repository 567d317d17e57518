#pragma once
// Examples of a CommonMark-style conformance file: blocks fenced by 32 backticks and "example", the Markdown,
// a line ".", the expected HTML. "→" stands for a tab in both.

#include <string>
#include <string_view>
#include <vector>

namespace tavelo::test_support {

struct SpecExample {
    int number = 0;         // 1-based, in file order
    std::string section;    // the heading above the example
    std::string extension;  // the word after "example" ("table", ...), empty for core examples
    std::string markdown;
    std::string html;
};

std::vector<SpecExample> read_spec_examples(std::string_view file_text);

}  // namespace tavelo::test_support
