// The view's own I420 -> RGB conversion against SDL_ConvertPixels on the same pictures.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "IyuvToRgb.h"

namespace {

// libyuv and SDL both convert in fixed point, with different coefficient precision and
// rounding: the same pixel comes out up to 2 levels apart (measured over every legal Y, U
// and V), and on average SDL is a third of a level above the exact BT.601 values where
// libyuv is within a twentieth, so libyuv's pixels lean 0.4 levels lower. A wrong matrix
// (BT.709, or full range) is 16 to 40 levels off, a wrong channel order hundreds.
constexpr int kMaxLevelDiff = 3;
constexpr double kMaxMeanDiff = 0.75;
constexpr double kMaxBias = 0.6;
constexpr uint8_t kCanary = 0xa5;

uint8_t Level(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// A one-block IYUV picture in SDL's layout, made the way a camera makes one (SDL's own
// conversion wraps around on colours far outside the RGB cube, which no camera sends): colours from
// all over the RGB cube (its corners first), BT.601 limited range, chroma shared by 2x2
// pixels whose luma differs a little. The left half is noise, the right half smooth ramps,
// which show a shifted or mirrored plane.
std::vector<uint8_t> MakePicture(int w, int h, int y_pitch) {
    const int uv_pitch = (y_pitch + 1) / 2;
    const int uv_w = (w + 1) / 2;
    const int uv_h = (h + 1) / 2;
    std::vector<uint8_t> block(
        static_cast<size_t>(y_pitch) * h + 2 * static_cast<size_t>(uv_pitch) * uv_h, kCanary);
    uint8_t* u = block.data() + static_cast<size_t>(y_pitch) * h;
    uint8_t* v = u + static_cast<size_t>(uv_pitch) * uv_h;
    std::mt19937 random(static_cast<unsigned>(w * 7919 + h));
    for (int by = 0; by < uv_h; ++by) {
        for (int bx = 0; bx < uv_w; ++bx) {
            const int index = by * uv_w + bx;
            const bool noise = bx < uv_w / 2;
            double r = 0, g = 0, b = 0;
            if (index < 8) {
                r = (index & 1) * 255.0;
                g = ((index >> 1) & 1) * 255.0;
                b = ((index >> 2) & 1) * 255.0;
            } else if (noise) {
                r = random() % 256;
                g = random() % 256;
                b = random() % 256;
            } else {
                r = 255.0 * bx / uv_w;
                g = 255.0 * by / uv_h;
                b = 128;
            }
            const double luma = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
            const size_t at = static_cast<size_t>(by) * uv_pitch + bx;
            u[at] = Level(128 + (-37.797 * r - 74.203 * g + 112 * b) / 255);
            v[at] = Level(128 + (112 * r - 93.786 * g - 18.214 * b) / 255);
            for (int y = 2 * by; y < std::min(2 * by + 2, h); ++y) {
                for (int x = 2 * bx; x < std::min(2 * bx + 2, w); ++x) {
                    const double jitter = noise ? static_cast<int>(random() % 33) - 16 : 0;
                    block[static_cast<size_t>(y) * y_pitch + x] =
                        Level(std::clamp(luma + jitter, 16.0, 235.0));
                }
            }
        }
    }
    return block;
}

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
    const std::vector<uint8_t> picture = MakePicture(c.w, c.h, y_pitch);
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
        const uint32_t alpha_shift = format == SDL_PIXELFORMAT_RGBA8888 ? 0 : 24;
        int worst = 0, worst_x = 0, worst_y = 0;
        double sum = 0, bias = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                uint32_t a = 0, b = 0;
                std::memcpy(&a, &want[static_cast<size_t>(y) * pitch + 4 * x], 4);
                std::memcpy(&b, &got[static_cast<size_t>(y) * pitch + 4 * x], 4);
                if (!padded) {
                    ASSERT_EQ((b >> alpha_shift) & 0xff, 0xffu) << "alpha at " << x << "," << y;
                }
                for (uint32_t shift = 0; shift < 32; shift += 8) {
                    if (shift == alpha_shift) continue;
                    const int signed_d = static_cast<int>((b >> shift) & 0xff) -
                                         static_cast<int>((a >> shift) & 0xff);
                    const int d = std::abs(signed_d);
                    bias += signed_d;
                    sum += d;
                    if (d > worst) {
                        worst = d;
                        worst_x = x;
                        worst_y = y;
                    }
                }
            }
            for (int i = 4 * c.w; i < pitch; ++i) {
                ASSERT_EQ(got[static_cast<size_t>(y) * pitch + i], kCanary)
                    << "line " << y << " written past its last pixel";
            }
        }
        EXPECT_LE(worst, kMaxLevelDiff) << "at " << worst_x << "," << worst_y;
        const double samples = 3.0 * c.w * c.h;
        EXPECT_LE(sum / samples, kMaxMeanDiff);
        EXPECT_LE(std::abs(bias) / samples, kMaxBias);
    }
}

// SDL picks its matrix by height only when told to (576 lines is its threshold); the view
// never tells it, so both sides must match BT.601.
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
