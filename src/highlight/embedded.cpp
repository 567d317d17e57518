/*
 * Serves grammar texts stored Brotli-compressed in the kEmbeddedGrammars table, looked up by scope
 * name with a linear scan.
 */
#include "highlight/embedded.h"

#include <brotli/decode.h>

namespace tavelo::highlight::detail {

bool embedded_grammar_exists(std::string_view scope) {
    for (std::size_t i = 0; i < kEmbeddedGrammarCount; ++i)
        if (scope == kEmbeddedGrammars[i].scope) return true;
    return false;
}

std::optional<std::string> embedded_grammar_text(std::string_view scope) {
    for (std::size_t i = 0; i < kEmbeddedGrammarCount; ++i) {
        const auto& g = kEmbeddedGrammars[i];
        if (scope != g.scope) continue;
        // The buffer is sized to the recorded uncompressed length; decoded is that room on input
        // and the bytes written on output.
        std::string text(g.raw_size, '\0');
        std::size_t decoded = text.size();
        auto rc = BrotliDecoderDecompress(g.size, kEmbeddedGrammarData + g.offset, &decoded,
                                          reinterpret_cast<std::uint8_t*>(text.data()));
        // Output that fails to decode or does not fill the buffer exactly gives nullopt, the same
        // result as an unknown scope.
        if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != text.size()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

}  // namespace tavelo::highlight::detail
