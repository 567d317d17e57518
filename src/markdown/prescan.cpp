/*
 * Builds the copy of a text with one backslash put before each given offset, for the scans that
 * escape markers before a parse.
 */
#include "markdown/prescan.h"

namespace tavelo::markdown {

std::string_view with_backslashes(std::string_view text, const std::vector<std::size_t>& at, std::string& storage) {
    if (at.empty()) return text;
    storage.clear();
    storage.reserve(text.size() + at.size());
    std::size_t copied = 0;
    for (std::size_t offset : at) {
        storage.append(text.substr(copied, offset - copied));
        storage += '\\';
        // Copying resumes at the offset itself, so the marked byte follows its backslash.
        copied = offset;
    }
    storage.append(text.substr(copied));
    return storage;
}

}  // namespace tavelo::markdown
