// Pasted images: bytes from the page, or the clipboard's image encoded as PNG.

#include <mutex>

#include "logger/logger.h"
#include "main/command_set.h"
#include "main/png_encode.h"
#include "vault/vault.h"

namespace tavelo {

namespace {

// The vault lock is held for the write alone.
void store(AppState& state, const shell::Reply& reply, std::string_view bytes, std::string_view ext) {
    Result<std::string> saved = [&] {
        std::lock_guard lock(state.vault_mutex);
        return save_attachment(state.vault, bytes, ext);
    }();
    answer(reply, saved ? Result<std::string>(json_compact(nlohmann::json(*saved))) : saved);
}

}  // namespace

void attachment_save(CommandCall& call) {
    Result<std::string> bytes = call.args.bytes();
    if (!bytes) return call.reply.reject(bytes.error());
    Result<std::string> ext = call.args.string("ext");
    if (!ext) return call.reply.reject(ext.error());
    store(call.state, call.reply, *bytes, *ext);
}

void clipboard_image_save(CommandCall& call) {
    // The reader answers later, on the main thread; AppState lives as long as the process.
    AppState& state = call.state;
    shell::Reply reply = call.reply;
    call.app.read_clipboard_image([&state, reply](Result<shell::RgbaImage> image) {
        guarded(reply, [&] {
            if (!image) {
                log_message("warn", "clipboard", msg("failed to get image from clipboard: {}", image.error()));
                return reply.resolve("null");
            }
            Result<std::string> png = encode_png(image->width, image->height, image->pixels);
            if (!png) return reply.reject(png.error());
            store(state, reply, *png, "png");
        });
    });
}

}  // namespace tavelo
