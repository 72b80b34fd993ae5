// Capture PNGs: a reader gets back exactly the pixels that were grabbed, whatever the image's
// format and transparency; an image that cannot be encoded gives no file rather than a broken one.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include "capture/lupngencoder.h"

namespace {

struct PngCase {
    const char* name;
    QImage::Format format;
    bool translucent;  // some pixels are not fully opaque
};

void PrintTo(const PngCase& c, std::ostream* os) {
    *os << c.name;
}

// Noise (which no filter predicts), flat areas and a gradient: every branch of the encoder
// sees its kind of rows.
QImage Picture(const PngCase& c) {
    QImage image(317, 141, QImage::Format_ARGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = c.translucent && x > 250 ? (x * 7 + y) % 256 : 255;
            if (y < 40) {
                row[x] = qRgba(static_cast<int>(random.bounded(256)),
                               static_cast<int>(random.bounded(256)),
                               static_cast<int>(random.bounded(256)), alpha);
            } else if (y < 90) {
                row[x] = qRgba(20, 120, 220, alpha);
            } else {
                row[x] = qRgba(x % 256, y, (x + y) % 256, alpha);
            }
        }
    }
    return image.convertToFormat(c.format);
}

class CapturePng : public ::testing::TestWithParam<PngCase> {};

TEST_P(CapturePng, DecodesToTheSamePixels) {
    const QImage image = Picture(GetParam());
    const QByteArray png = LuEncodePng(image);
    ASSERT_FALSE(png.isEmpty());
    const QImage decoded = QImage::fromData(png, "PNG");
    ASSERT_EQ(decoded.size(), image.size());
    EXPECT_EQ(decoded.hasAlphaChannel(), GetParam().translucent);
    // Compared unpremultiplied: that is what a PNG holds.
    const QImage want = image.convertToFormat(QImage::Format_ARGB32);
    const QImage got = decoded.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < want.height(); ++y) {
        for (int x = 0; x < want.width(); ++x) {
            differing += want.pixel(x, y) != got.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CapturePng,
    ::testing::Values(PngCase{"rgb32", QImage::Format_RGB32, false},
                      PngCase{"argb32_opaque", QImage::Format_ARGB32, false},
                      PngCase{"argb32_premultiplied_opaque", QImage::Format_ARGB32_Premultiplied,
                              false},
                      PngCase{"argb32_translucent", QImage::Format_ARGB32, true},
                      PngCase{"rgb888", QImage::Format_RGB888, false},
                      PngCase{"rgba8888_translucent", QImage::Format_RGBA8888, true}),
    [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

TEST(CapturePngErrors, NullImageGivesNoFile) {
    EXPECT_TRUE(LuEncodePng(QImage()).isEmpty());
}

}  // namespace
