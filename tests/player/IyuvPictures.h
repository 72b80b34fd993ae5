// Made-up 4:2:0 pictures and the comparison of RGB pictures converted from them, for the
// tests of the view's I420 -> RGB step.
#pragma once

#include <cstdint>
#include <vector>

namespace lutest {

// libyuv and SDL both convert in fixed point, with different coefficient precision and
// rounding: the same pixel comes out up to 2 levels apart (measured over every legal Y, U
// and V), and on average SDL is a third of a level above the exact BT.601 values where
// libyuv is within a twentieth, so libyuv's pixels lean 0.4 levels lower. A wrong matrix
// (BT.709, or full range) is 16 to 40 levels off, a wrong channel order hundreds.
constexpr int kMaxLevelDiff = 3;
constexpr double kMaxMeanDiff = 0.75;
constexpr double kMaxBias = 0.6;

// What the bytes outside a picture are filled with.
constexpr uint8_t kCanary = 0xa5;

// A one-block IYUV picture in SDL's layout (luma, |y_pitch| bytes a line, then the chroma
// planes, (|y_pitch| + 1) / 2 bytes a line), made the way a camera makes one: colours from
// all over the RGB cube (its corners first), BT.601 limited range, chroma shared by 2x2
// pixels whose luma differs a little. The left half is noise, the right half smooth ramps,
// which show a shifted or mirrored plane. (SDL's own conversion wraps around on colours
// far outside the RGB cube, which no camera sends.)
std::vector<uint8_t> MakeIyuvPicture(int w, int h, int y_pitch);

// How far two RGB pictures of the same size are apart, over the colour channels.
struct RgbDistance {
    int worst = 0;  // largest difference of one channel of one pixel, in levels
    int worst_x = 0;
    int worst_y = 0;
    double mean = 0;  // mean absolute difference per channel
    double bias = 0;  // mean of |got| - |want| per channel
    bool Within() const;
};

// |want| and |got| hold 32-bit pixels (|pitch| bytes a line); |alpha_shift| names the byte
// of each pixel's word that is no colour.
RgbDistance Distance(const uint8_t* want, const uint8_t* got, int w, int h, int pitch,
                     int alpha_shift);

}  // namespace lutest
