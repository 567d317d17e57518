// Pasted images: bytes from the page, or the clipboard's picture, kept as it came when the vault takes its
// type and encoded as PNG only when the clipboard offered pixels alone.

#include <glib.h>

#include <array>
#include <mutex>

#include "logger/logger.h"
#include "main/command_set.h"
#include "main/png_encode.h"
#include "vault/vault.h"

namespace tavelo {

namespace {

struct KeptType {
    std::string_view mime;
    std::string_view ext;
};

// The clipboard types whose bytes are stored as they are, in the order they are preferred when an owner
// offers several. A program that copies pixels offers them converted to every type it can write (PNG,
// JPEG, BMP, ...), so among those PNG comes first: it is lossless and smaller than BMP. GIF and WebP come
// before it: pixel converters rarely write them, so when offered they are the original, animation and all.
constexpr std::array<KeptType, 5> kKeptTypes = {{
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/bmp", "bmp"},
}};

// GLib's decoder skips what is not base64 without a word; a damaged text must be refused instead.
Result<std::string> decode_base64(std::string_view text) {
    auto is_digit = [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '/'; };
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (text.size() % 4 != 0) return fail("base64 text whose length is not a multiple of 4");
    for (std::size_t i = 0; i + padding < text.size(); ++i) {
        if (!is_digit(text[i])) return fail(msg("not a base64 digit at {}", i));
    }
    std::string bytes(text.size() / 4 * 3, '\0');
    gint state = 0;
    guint save = 0;
    const gsize length = g_base64_decode_step(text.data(), text.size(), reinterpret_cast<guchar*>(bytes.data()),
                                              &state, &save);
    bytes.resize(length);
    return bytes;
}

std::string_view extension_for(std::string_view mime) {
    for (const KeptType& type : kKeptTypes) {
        if (type.mime == mime) return type.ext;
    }
    return {};
}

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
    // The page sends a picture as base64 text: a list of numbers takes many times the bytes and the time.
    Result<std::optional<std::string>> base64 = call.args.optional_string("base64");
    if (!base64) return call.reply.reject(base64.error());
    std::string listed;
    if (!*base64) {
        Result<std::string> bytes = call.args.bytes();
        if (!bytes) return call.reply.reject(bytes.error());
        listed = std::move(bytes).value();
    }
    Result<std::string> ext = call.args.string("ext");
    if (!ext) return call.reply.reject(ext.error());
    AppState& state = call.state;
    shell::Reply reply = call.reply;
    // Decoding and writing megabytes must not hold the window.
    call.app.spawn_blocking([&state, reply, base64 = std::move(base64).value(), listed = std::move(listed),
                             ext = std::move(ext).value()] {
        guarded(reply, [&] {
            if (!base64) return store(state, reply, listed, ext);
            Result<std::string> decoded = decode_base64(*base64);
            if (!decoded)
                return reply.reject(msg("invalid args `base64` for command `attachment_save`: {}", decoded.error()));
            store(state, reply, *decoded, ext);
        });
    });
}

void clipboard_image_save(CommandCall& call) {
    // The reader answers later, on the main thread; AppState lives as long as the process.
    AppState& state = call.state;
    shell::AppHandle& app = call.app;
    shell::Reply reply = call.reply;
    std::vector<std::string> kept;
    for (const KeptType& type : kKeptTypes) kept.emplace_back(type.mime);
    app.read_clipboard_image(std::move(kept), [&state, &app, reply](Result<shell::ClipboardImage> image) {
        if (!image) {
            guarded(reply, [&] {
                log_message("warn", "clipboard", msg("failed to get image from clipboard: {}", image.error()));
                reply.resolve("null");
            });
            return;
        }
        // Encoding and writing a picture of many megabytes must not hold the window.
        app.spawn_blocking([&state, reply, image = std::move(image).value()] {
            guarded(reply, [&] {
                if (!image.type.empty()) return store(state, reply, image.bytes, extension_for(image.type));
                Result<std::string> png = encode_png(image.pixels.width, image.pixels.height, image.pixels.pixels);
                if (!png) return reply.reject(png.error());
                store(state, reply, *png, "png");
            });
        });
    });
}

}  // namespace tavelo
