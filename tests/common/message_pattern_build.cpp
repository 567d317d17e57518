// Compiled, not run: a message call whose pattern holds another number of "{}" than it has arguments must
// not build. One case is chosen with -DCASE_<name>.
#include "common/text.h"

std::string message() {
#if defined(CASE_matching)
    return tavelo::msg("{} of {} in {}", 1, std::size_t{2}, "x");
#elif defined(CASE_fewer_arguments)
    return tavelo::msg("{} of {} in {}", 1, std::size_t{2});
#elif defined(CASE_more_arguments)
    return tavelo::msg("{} of {}", 1, std::size_t{2}, "x");
#elif defined(CASE_argument_without_placeholder)
    return tavelo::msg("no placeholder", "x");
#endif
}
