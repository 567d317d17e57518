#pragma once
// Reading one message that the page posts on the bridge's channel: an object {cmd: text, args: JSON text}.
// Apart from the shell, so that it can be checked with a bare JavaScript context, without a display.

#include <jsc/jsc.h>

#include <string>

#include "common/result.h"

namespace tavelo::shell {

struct BridgeMessage {
    std::string command;  // UTF-8, whole: a NUL is part of the name, so no prefix of it can match a command
    std::string args;     // UTF-8 JSON text, whole
};

// Fails with "invalid bridge message" for anything else than such an object, and when either text is not
// valid Unicode (a lone surrogate), which no UTF-8 text could carry unchanged.
Result<BridgeMessage> read_bridge_message(JSCValue* message);

}  // namespace tavelo::shell
