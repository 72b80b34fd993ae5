/*
 * Turns an image into a PNG in memory with libpng. It first finds out whether any pixel needs its
 * alpha, converts the image only when its rows do not already have a fitting 32-bit layout, then
 * lets libpng append its output to one byte array. The opacity answer picks both the row layout
 * and the colour type written, and the two must agree because libpng takes the row bytes as they
 * lie.
 */
#include "capture/lupngencoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace {

struct PngSink {
    QByteArray* out;
};

void WriteToSink(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->out->append(reinterpret_cast<const char*>(data), static_cast<int>(length));
}

// Appended bytes need no flush, but a null callback would get libpng's default, which treats the
// pointer as a FILE.
void FlushSink(png_structp) {}

bool FullyOpaque(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        return true;
    }
    // Both ARGB32 formats keep alpha in the same byte, so premultiplied pixels can be tested
    // without a conversion.
    const QImage argb = image.format() == QImage::Format_ARGB32 ||
                                image.format() == QImage::Format_ARGB32_Premultiplied
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(row[x]) != 255) {
                return false;
            }
        }
    }
    return true;
}

// Holds no object with a destructor: libpng reports errors by longjmp back into it.
// |rows| are 32-bit pixels, in memory B, G, R, X on this little-endian target when |opaque|,
// R, G, B, A otherwise.
bool WritePng(const QImage& rows, bool opaque, PngSink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 at first; a later libpng error comes back here with another value, so both
    // kinds of failure share one cleanup.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, WriteToSink, FlushSink);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width()),
                 static_cast<png_uint_32>(rows.height()), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    if (opaque) {
        // These two describe the rows in memory, not the file: B, G, R, X is reordered and its
        // fourth byte dropped, giving the three bytes per pixel the header promised.
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    for (int y = 0; y < rows.height(); ++y) {
        png_write_row(png, const_cast<png_bytep>(rows.constScanLine(y)));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

QByteArray LuEncodePng(const QImage& image) {
    if (image.isNull()) {
        return QByteArray();
    }
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "opaque rows are written as B, G, R, X");
    const bool opaque = FullyOpaque(image);
    // At alpha 255 premultiplied and plain colours are equal, so all three formats can be written
    // without a copy.
    const QImage rows = opaque ? (image.format() == QImage::Format_RGB32 ||
                                          image.format() == QImage::Format_ARGB32 ||
                                          image.format() == QImage::Format_ARGB32_Premultiplied
                                      ? image
                                      : image.convertToFormat(QImage::Format_RGB32))
                               : image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray png;
    // Captures of the wall's pictures compress to about a sixth of their pixels.
    png.reserve(rows.width() * rows.height() * 4 / 6);
    PngSink sink{&png};
    // A failed write may leave the start of a file in the array, so an empty one is returned in
    // its place.
    if (!WritePng(rows, opaque, &sink)) {
        return QByteArray();
    }
    return png;
}
