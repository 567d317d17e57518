// Oniguruma called directly, for tests that compare the engine's readings of a regex with Oniguruma's own.

#include <oniguruma.h>

#include <string>

bool matches_at_start(const std::string& pattern, const std::string& subject, bool& compiled) {
    static const bool initialized = [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        return onig_initialize(encodings, 1) == ONIG_NORMAL;
    }();
    (void)initialized;
    OnigRegex regex = nullptr;
    OnigErrorInfo info;
    auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    compiled = onig_new(&regex, p, p + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
                        ONIG_SYNTAX_ONIGURUMA, &info) == ONIG_NORMAL;
    if (!compiled) return false;
    auto* s = reinterpret_cast<const OnigUChar*>(subject.data());
    const int rc = onig_match(regex, s, s + subject.size(), s, nullptr, ONIG_OPTION_NONE);
    onig_free(regex);
    return rc >= 0;
}

int search_from(const std::string& pattern, const std::string& subject, std::size_t from) {
    OnigRegex regex = nullptr;
    OnigErrorInfo info;
    auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    if (onig_new(&regex, p, p + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8, ONIG_SYNTAX_ONIGURUMA,
                 &info) != ONIG_NORMAL)
        return -2;
    auto* s = reinterpret_cast<const OnigUChar*>(subject.data());
    const int rc = onig_search(regex, s, s + subject.size(), s + from, s + subject.size(), nullptr, ONIG_OPTION_NONE);
    onig_free(regex);
    return rc;
}
