#pragma once
// The log records that one action writes, read from the logger's ring.

#include <algorithm>
#include <vector>

#include "logger/logger.h"

namespace tavelo::test_support {

// Only as long as the ring has room: a full ring drops from the front as fast as it is added to.
template <class F>
std::vector<LogEntry> records_during(F action) {
    const std::size_t before = log_history().size();
    action();
    std::vector<LogEntry> after = log_history();
    return std::vector<LogEntry>(after.begin() + static_cast<std::ptrdiff_t>(std::min(before, after.size())),
                                 after.end());
}

}  // namespace tavelo::test_support
