#include "shell/bridge_message.h"

#include <optional>

namespace tavelo::shell {

namespace {

constexpr const char* kInvalid = "invalid bridge message";

// The JavaScript string `name` of `object` as UTF-8 with its length. JavaScriptCore's conversion stops at a
// lone surrogate and the plain one at a NUL, so the text is checked first (by `check`, a function of the
// message's context) and read by its length.
std::optional<std::string> text_property(JSCValue* object, const char* name, JSCValue* check) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (value && jsc_value_is_string(value)) {
        JSCValue* well_formed = check ? jsc_value_function_call(check, JSC_TYPE_VALUE, value, G_TYPE_NONE) : nullptr;
        if (well_formed && jsc_value_is_boolean(well_formed) && jsc_value_to_boolean(well_formed)) {
            GBytes* bytes = jsc_value_to_string_as_bytes(value);
            gsize size = 0;
            const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
            text.emplace(data ? data : "", data ? size : 0);
            if (bytes) g_bytes_unref(bytes);
        }
        if (well_formed) g_object_unref(well_formed);
    }
    if (value) g_object_unref(value);
    return text;
}

}  // namespace

Result<BridgeMessage> read_bridge_message(JSCValue* message) {
    if (!message || !jsc_value_is_object(message)) return fail(kInvalid);
    // Compiled once for both texts of the message. The engine's own scan is many times faster than the
    // pattern, which held the window for a large text (a pasted picture).
    JSCValue* check = jsc_context_evaluate(
        jsc_value_get_context(message),
        "(t) => typeof t.isWellFormed === 'function' ? t.isWellFormed() : !/\\p{Cs}/u.test(t)", -1);
    std::optional<std::string> command = text_property(message, "cmd", check);
    std::optional<std::string> args = command ? text_property(message, "args", check) : std::nullopt;
    if (check) g_object_unref(check);
    if (!command || !args) return fail(kInvalid);
    return BridgeMessage{std::move(*command), std::move(*args)};
}

}  // namespace tavelo::shell
