#pragma once
// The HTML normalisation of the CommonMark conformance runner, so that two writers' outputs compare by
// meaning: whitespace collapsed outside "pre" and dropped around block tags, self-closing tags written as
// start tags, attributes sorted by name, character references decoded (except <, >, & and ").

#include <string>
#include <string_view>

namespace tavelo::test_support {

std::string normalize_html(std::string_view html);

}  // namespace tavelo::test_support
