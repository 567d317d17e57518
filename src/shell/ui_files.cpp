/*
 * Finds an embedded page file by exact path with a linear scan and expands its Brotli bytes to the
 * recorded size.
 */
#include "shell/ui_files.h"

#include <brotli/decode.h>

namespace tavelo::shell {

const EmbeddedFile* find_ui_file(std::string_view path) {
    for (const EmbeddedFile& file : embedded_ui_files()) {
        if (path == file.path) return &file;
    }
    return nullptr;
}

Result<std::string> unpack_ui_file(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    size_t size = out.size();
    // A short output fails too, since size comes back as the number of bytes actually written.
    if (BrotliDecoderDecompress(file.packed_size, file.packed, &size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.size) {
        return fail(std::string("cannot unpack ") + file.path);
    }
    return out;
}

}  // namespace tavelo::shell
