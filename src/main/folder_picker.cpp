// The vault folder picker of the settings form.

#include "main/command_set.h"
#include "platform/platform.h"

namespace tavelo {

void pick_vault_directory(CommandCall& call, std::function<void()> closed) {
    shell::Reply reply = call.reply;
    call.app.pick_folder([reply, closed = std::move(closed)](std::optional<std::string> chosen) {
        guarded(reply, [&] {
            if (!chosen) return reply.resolve("null");
            // The dialog gives a URI; a plain absolute path is taken as it is. Any other location
            // (a network share the dialog offers, say) is not a folder a vault can live in.
            std::optional<std::filesystem::path> path;
            if (chosen->starts_with('/'))
                path = std::filesystem::path(*chosen);
            else
                path = platform::path_from_file_uri(*chosen);
            reply.resolve(path ? json_compact(nlohmann::json(platform::path_to_text(*path))) : "null");
        });
        closed();
    });
}

}  // namespace tavelo
