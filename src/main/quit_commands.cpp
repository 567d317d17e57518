// Ending the program from the page, once it has nothing left unsaved or the user let it go.

#include "main/command_set.h"

namespace tavelo {

void app_quit(CommandCall& call) {
    // Answered first: the loop ends at its next turn, after the answer has gone out.
    call.reply.resolve("null");
    call.app.exit(0);
}

}  // namespace tavelo
