// Reads arbitrary bytes with the strict reader against a free-form value and against three record
// shapes. Besides not crashing: every text nlohmann accepts (without a byte-order mark or a zero byte,
// within the nesting limit) reads as the same value, and every record read from text reads the same from the
// parsed value.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/strict_json.h"

using namespace tavelo;
using json::Kind;
using json::Presence;

namespace {

const Kind kinds[] = {
    Kind::structure({"PluginMeta",
                     {{"name", Kind::string()},
                      {"description", Kind::string(), Presence::defaulted},
                      {"version", Kind::string(), Presence::defaulted},
                      {"entrypoint", Kind::string()},
                      {"args", Kind::sequence(Kind::string()), Presence::defaulted}}}),
    Kind::structure({"Profile",
                     {{"vaultPath", Kind::string()},
                      {"theme", Kind::string()},
                      {"editorFontSize", Kind::u32()},
                      {"logLevel", Kind::string()},
                      {"themeMode", Kind::string(), Presence::defaulted, "system"}}}),
    Kind::structure({"JsonRpcRequest",
                     {{"jsonrpc", Kind::string()},
                      {"id", Kind::any(), Presence::optional},
                      {"method", Kind::string()},
                      {"params", Kind::any(), Presence::optional}}}),
};

[[noreturn]] void fail_check(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: [%.*s]\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

std::size_t depth(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& child : value) deepest = std::max(deepest, depth(child));
        return deepest + 1;
    }
    return 0;
}

bool same_data(const json::Value& a, const json::Value& b) {
    if (a.absent != b.absent || a.data != b.data || a.items.size() != b.items.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!same_data(a.items[i], b.items[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::optional<nlohmann::json> parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
    }

    Result<json::Value> any = json::read(text, Kind::any());
    // nlohmann skips a byte-order mark and stops at a zero byte; both make the text unreadable here.
    const bool comparable = parsed && !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos &&
                            depth(*parsed) <= 127;
    if (comparable) {
        if (!any) fail_check(any.error().c_str(), text);
        if (any->data != *parsed) fail_check("read differs from nlohmann", text);
    }
    if (any && !parsed) fail_check("read a text nlohmann refuses", text);

    for (const Kind& kind : kinds) {
        Result<json::Value> record = json::read(text, kind);
        if (!record) {
            if (record.error().find(" at line ") == std::string::npos) fail_check("message without position", text);
            continue;
        }
        if (!any) fail_check("record read from a text that is not JSON", text);
        Result<json::Value> again = json::read_value(any->data, kind);
        if (!again) fail_check(again.error().c_str(), text);
        if (!same_data(*record, *again)) fail_check("record differs when read from the value", text);
    }
    return 0;
}
