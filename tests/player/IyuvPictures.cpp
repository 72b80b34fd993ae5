#include "IyuvPictures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace lutest {

namespace {

uint8_t Level(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

}  // namespace

std::vector<uint8_t> MakeIyuvPicture(int w, int h, int y_pitch) {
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

bool RgbDistance::Within() const {
    return worst <= kMaxLevelDiff && mean <= kMaxMeanDiff && std::abs(bias) <= kMaxBias;
}

RgbDistance Distance(const uint8_t* want, const uint8_t* got, int w, int h, int pitch,
                     int alpha_shift) {
    RgbDistance d;
    double sum = 0, lean = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t a = 0, b = 0;
            std::memcpy(&a, want + static_cast<size_t>(y) * pitch + 4 * x, 4);
            std::memcpy(&b, got + static_cast<size_t>(y) * pitch + 4 * x, 4);
            for (int shift = 0; shift < 32; shift += 8) {
                if (shift == alpha_shift) continue;
                const int diff =
                    static_cast<int>((b >> shift) & 0xff) - static_cast<int>((a >> shift) & 0xff);
                lean += diff;
                sum += std::abs(diff);
                if (std::abs(diff) > d.worst) {
                    d.worst = std::abs(diff);
                    d.worst_x = x;
                    d.worst_y = y;
                }
            }
        }
    }
    const double samples = 3.0 * w * h;
    d.mean = sum / samples;
    d.bias = lean / samples;
    return d;
}

}  // namespace lutest
