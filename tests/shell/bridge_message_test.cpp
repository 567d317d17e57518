#include "shell/bridge_message.h"

#include <gtest/gtest.h>

// The engine's own allocations, which live as long as its one context, are not ours to judge.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjavascriptcoregtk\n";
}

namespace tavelo::shell {
namespace {

// Evaluates `source` (a message as the page would post it) in a bare context and reads it. The context is
// never freed: the engine's teardown runs code of its own, built without type information, through this
// program's sanitized copies of standard templates, which the sanitizer then misreads.
Result<BridgeMessage> read(const char* source) {
    static JSCContext* const context = jsc_context_new();
    JSCValue* value = jsc_context_evaluate(context, source, -1);
    Result<BridgeMessage> message = read_bridge_message(value);
    g_object_unref(value);
    return message;
}

TEST(BridgeMessage, TextsAreReadWholeWithTheirLengths) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        const char* source;
        std::string command;
        std::string args;
    } cases[] = {
        {"plain", R"(({cmd: "note_read", args: '{"path":"a.md"}'}))", "note_read", R"({"path":"a.md"})"},
        {"NUL in the name", R"(({cmd: "note_list\u0000x", args: "{}"}))", "note_list\0x"s, "{}"},
        {"NUL in the arguments", R"(({cmd: "note_read", args: '{"path":"a\u0000b"}'}))", "note_read",
         "{\"path\":\"a\0b\"}"s},
        {"characters beyond the BMP and an escaped surrogate", R"(({cmd: "c", args: '["\u{1F600}é","\\ud800"]'}))",
         "c", "[\"\xF0\x9F\x98\x80\xC3\xA9\",\"\\ud800\"]"},
        {"empty texts", R"(({cmd: "", args: ""}))", "", ""},
    };
    for (const auto& c : cases) {
        Result<BridgeMessage> message = read(c.source);
        ASSERT_TRUE(message) << c.name << ": " << message.error();
        EXPECT_EQ(message->command, c.command) << c.name;
        EXPECT_EQ(message->args, c.args) << c.name;
    }
}

TEST(BridgeMessage, AnythingElseIsRefused) {
    for (const char* source : {
             R"(({cmd: "note_r\ud800ead", args: "{}"}))",
             R"(({cmd: "note_read", args: '{"path":"\udc00"}'}))",
             R"(({cmd: "note_read", args: '{"path":"a\ud83d"}'}))",
             R"(({cmd: "note_list"}))",
             R"(({cmd: 5, args: "{}"}))",
             R"(({cmd: "note_list", args: {}}))",
             R"("note_list")",
             "null",
         }) {
        Result<BridgeMessage> message = read(source);
        ASSERT_FALSE(message) << source;
        EXPECT_EQ(message.error(), "invalid bridge message") << source;
    }
}

}  // namespace
}  // namespace tavelo::shell
