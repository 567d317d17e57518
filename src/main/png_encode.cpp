/*
 * Encodes a buffer of RGBA pixels as PNG bytes in memory with libpng. encode_png checks the buffer
 * length against the dimensions, then streams the rows through libpng, whose write callback
 * appends each chunk to an Output. A libpng error stores its message in Output::error and jumps
 * back to the setjmp point, where the structs are destroyed and the message is returned. Warnings
 * are dropped.
 */
#include "main/png_encode.h"

#include <png.h>

#include <csetjmp>

#include "common/text.h"

namespace tavelo {

namespace {

struct Output {
    std::string bytes;
    std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    out->bytes.append(reinterpret_cast<const char*>(data), size);
}

void flush_nothing(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
    auto* out = static_cast<Output*>(png_get_error_ptr(png));
    out->error = message ? message : "unknown error";
    // Never returns: control resumes at the setjmp in encode_png with a nonzero value.
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::string> encode_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
    if (width == 0 || height == 0) return fail("cannot encode PNG: the image is empty");
    const std::size_t stride = std::size_t{width} * 4;
    // Both tests are needed. For 2x3, stride is 8 and 24 bytes are expected: 25 bytes fails the
    // remainder test, and 16 bytes fails the row count.
    if (rgba.size() % stride != 0 || rgba.size() / stride != height)
        return fail(msg("cannot encode PNG: {} bytes of pixels for {}x{}", rgba.size(), width, height));
    Output out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, on_error, on_warning);
    if (!png) return fail("cannot encode PNG: out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail("cannot encode PNG: out of memory");
    }
    // libpng reports errors by longjmp: nothing with a destructor may live between here and the end.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail(msg("cannot encode PNG: {}", out.error));
    }
    // Every encoded byte goes to write_bytes with out as the io pointer. Flushing has nothing to
    // do, since the bytes stay in memory.
    png_set_write_fn(png, &out, write_bytes, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // row is widened to size_t by stride, so the offset cannot wrap at 32 bits.
    for (std::uint32_t row = 0; row < height; ++row)
        png_write_row(png, const_cast<png_bytep>(rgba.data() + row * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(out.bytes);
}

}  // namespace tavelo
