#pragma once
// The bound on what the table extension may cost for one text.

#include <string_view>

namespace tavelo::markdown {

// Whether parsing `markdown` with tables could take far more memory or time than its size warrants; such a text
// is parsed without the table extension, and its table rows then show as their plain text.
bool tables_may_blow_up(std::string_view markdown);

}  // namespace tavelo::markdown
