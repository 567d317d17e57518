#pragma once
// The library's compiled grammars, for the engine's own tests and benchmarks.

#include "highlight/grammar.h"
#include "highlight/highlight.h"

namespace tavelo::highlight::detail {

// The grammar the library uses for `syntax` (compiled on first use); nullptr for "Plain Text".
const Grammar* library_grammar(const SyntaxInfo& syntax);

}  // namespace tavelo::highlight::detail
