// The view's own I420 -> RGB conversion against SDL_ConvertPixels on the same pictures.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IyuvPictures.h"
#include "IyuvToRgb.h"

namespace {

using lutest::kCanary;

struct SizeCase {
    const char* name;
    int w;
    int h;
    int y_pitch_pad;  // bytes after each luma line
    int pitch_pad;    // bytes after each RGB line
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class IyuvToRgbTest : public ::testing::TestWithParam<SizeCase> {};

// Every 32-bit layout an X11 window surface may have, and one SDL alone converts to.
TEST_P(IyuvToRgbTest, GivesSdlsPixelsWithinRounding) {
    const SizeCase& c = GetParam();
    const int y_pitch = c.w + c.y_pitch_pad;
    const int pitch = 4 * c.w + c.pitch_pad;
    const std::vector<uint8_t> picture = lutest::MakeIyuvPicture(c.w, c.h, y_pitch);
    for (const uint32_t format :
         {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ABGR8888,
          SDL_PIXELFORMAT_BGR888, SDL_PIXELFORMAT_RGBA8888}) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        std::vector<uint8_t> want(static_cast<size_t>(pitch) * c.h, kCanary);
        std::vector<uint8_t> got(want.size(), kCanary);
        ASSERT_EQ(SDL_ConvertPixels(c.w, c.h, SDL_PIXELFORMAT_IYUV, picture.data(), y_pitch, format,
                                    want.data(), pitch),
                  0)
            << SDL_GetError();
        ASSERT_EQ(IyuvToRgb(c.w, c.h, picture.data(), y_pitch, format, got.data(), pitch), 0)
            << SDL_GetError();
        // The padding byte of the X layouts carries nothing; alpha must be opaque.
        const bool padded = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_BGR888;
        const int alpha_shift = format == SDL_PIXELFORMAT_RGBA8888 ? 0 : 24;
        for (int y = 0; y < c.h; ++y) {
            const uint8_t* line = &got[static_cast<size_t>(y) * pitch];
            for (int x = 0; x < c.w && !padded; ++x) {
                uint32_t px = 0;
                std::memcpy(&px, line + 4 * x, 4);
                ASSERT_EQ((px >> alpha_shift) & 0xff, 0xffu) << "alpha at " << x << "," << y;
            }
            for (int i = 4 * c.w; i < pitch; ++i) {
                ASSERT_EQ(line[i], kCanary) << "line " << y << " written past its last pixel";
            }
        }
        const lutest::RgbDistance d =
            lutest::Distance(want.data(), got.data(), c.w, c.h, pitch, alpha_shift);
        EXPECT_TRUE(d.Within()) << "worst " << d.worst << " at " << d.worst_x << "," << d.worst_y
                                << ", mean " << d.mean << ", bias " << d.bias;
    }
}

// SDL picks its matrix by height only when told to (576 lines is its threshold); the view
// never tells it, so both sides must match BT.601. The odd pitches make the chroma pitch
// round up.
INSTANTIATE_TEST_SUITE_P(Sizes, IyuvToRgbTest,
                         ::testing::Values(SizeCase{"one_pixel", 1, 1, 0, 0},
                                           SizeCase{"odd_3x3", 3, 3, 0, 0},
                                           SizeCase{"cell_4x4_odd", 425, 211, 43, 12},
                                           SizeCase{"sd_threshold", 720, 576, 0, 0},
                                           SizeCase{"above_sd_odd_pitch", 721, 577, 6, 4},
                                           SizeCase{"cell_2x2", 953, 500, 11, 0},
                                           SizeCase{"hd", 1280, 720, 0, 0},
                                           SizeCase{"cell_1x1_padded", 1912, 1006, 8, 256}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
