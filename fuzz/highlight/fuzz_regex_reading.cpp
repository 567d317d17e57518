// Arbitrary bytes as a regex and a subject line (split at the first NUL byte): what the tokenizer reads from a
// pattern's source to skip searches must agree with every match Oniguruma finds. A first-byte set must hold the byte
// at the start of each match (so no match is empty), and a pattern said to start at an anchor may only match at the
// subject's start or where the search starts, on a subject of one line. A search that finds a match finds one of the
// needed bytes at or after where it started.

#include <oniguruma.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "highlight/regex_reading.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialized = [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
        return true;
    }();
    (void)initialized;
    if (size > 512) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto nul = input.find('\0');
    if (nul == std::string_view::npos) return 0;
    std::string_view source = input.substr(0, nul);
    std::string subject(input.substr(nul + 1));
    subject += '\n';
    if (!tavelo::is_valid_utf8(source) || !tavelo::is_valid_utf8(subject)) return 0;

    std::bitset<256> first;
    const bool has_first = tavelo::highlight::detail::first_bytes(source, first);
    const bool start_anchored = tavelo::highlight::detail::starts_at_anchor(source);
    std::bitset<256> need;
    const bool has_need = tavelo::highlight::detail::needed_bytes(source, need);

    OnigRegex regex = nullptr;
    OnigErrorInfo info;
    auto* p = reinterpret_cast<const OnigUChar*>(source.data());
    if (onig_new(&regex, p, p + source.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8, ONIG_SYNTAX_ONIGURUMA,
                 &info) != ONIG_NORMAL)
        return 0;
    OnigMatchParam* param = onig_new_match_param();
    onig_initialize_match_param(param);
    onig_set_retry_limit_in_match_of_match_param(param, 10000);
    onig_set_retry_limit_in_search_of_match_param(param, 100000);
    OnigRegion* region = onig_region_new();
    const bool one_line = subject.find('\n') == subject.size() - 1;
    const auto* str = reinterpret_cast<const OnigUChar*>(subject.data());
    const auto* end = str + subject.size();
    for (std::size_t from = 0; from < subject.size(); ++from) {
        if ((static_cast<unsigned char>(subject[from]) & 0xC0) == 0x80) continue;
        for (OnigOptionType options : {ONIG_OPTION_NONE, ONIG_OPTION_NOT_BEGIN_POSITION}) {
            int start = onig_search_with_param(regex, str, end, str + from, end, region, options, param);
            if (start < 0) continue;
            auto at = static_cast<std::size_t>(start);
            if (has_first) check(at < subject.size() && first[static_cast<unsigned char>(subject[at])]);
            if (has_need) {
                bool needed = false;
                for (std::size_t i = from; i < subject.size() && !needed; ++i)
                    needed = need[static_cast<unsigned char>(subject[i])];
                check(needed);
            }
            // ^ also matches after a line feed inside the text; the tokenizer only applies this to single lines.
            if (start_anchored && one_line) check(at == 0 || (at == from && options == ONIG_OPTION_NONE));
        }
    }
    onig_region_free(region, 1);
    onig_free_match_param(param);
    onig_free(regex);
    return 0;
}
