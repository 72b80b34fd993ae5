// The view's pictures as a real X11 window shows them, against SDL's own conversion of the
// same pictures.
#include <gtest/gtest.h>

#include <SDL.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IyuvPictures.h"
#include "Logger.h"
#include "PlayerTestSupport.h"
#include "SdlView.h"
#include "XcbLink.h"

namespace {

struct WindowCase {
    const char* name;
    int w;
    int h;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class SdlViewPixelsTest : public ::testing::TestWithParam<WindowCase> {
protected:
    static void SetUpTestSuite() {
        Logger::Init("/tmp/lu-player-tests/sdl_view_test.log", spdlog::level::off,
                     spdlog::level::trace, 1 << 20, 2);
        ASSERT_EQ(SdlView::Init(), 0);
        std::string why;
        ASSERT_TRUE(XcbLink::Connect(&why)) << why;
    }

    void TearDown() override {
        view_.Release();
        if (frame_ != nullptr) av_frame_free(&frame_);
        if (win_ != 0) x_.DestroyWindow(win_);
    }

    lutest::XDisplay x_;
    Window win_ = 0;
    SdlView view_;
    AVFrame* frame_ = nullptr;
};

// A decoded picture of the window's size is drawn unscaled: what the window shows is the
// picture's own conversion, whatever the surface's layout and the decoder's line padding.
TEST_P(SdlViewPixelsTest, WindowShowsSdlsColoursOfThePicture) {
    const WindowCase& c = GetParam();
    const std::vector<uint8_t> iyuv = lutest::MakeIyuvPicture(c.w, c.h, c.w);
    frame_ = av_frame_alloc();
    ASSERT_NE(frame_, nullptr);
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = c.w;
    frame_->height = c.h;
    ASSERT_EQ(av_frame_get_buffer(frame_, 64), 0);
    const int uv_w = (c.w + 1) / 2;
    const int uv_h = (c.h + 1) / 2;
    const uint8_t* u = iyuv.data() + static_cast<size_t>(c.w) * c.h;
    const uint8_t* v = u + static_cast<size_t>(uv_w) * uv_h;
    for (int y = 0; y < c.h; ++y) {
        std::memcpy(frame_->data[0] + static_cast<size_t>(y) * frame_->linesize[0],
                    iyuv.data() + static_cast<size_t>(y) * c.w, c.w);
    }
    for (int y = 0; y < uv_h; ++y) {
        std::memcpy(frame_->data[1] + static_cast<size_t>(y) * frame_->linesize[1],
                    u + static_cast<size_t>(y) * uv_w, uv_w);
        std::memcpy(frame_->data[2] + static_cast<size_t>(y) * frame_->linesize[2],
                    v + static_cast<size_t>(y) * uv_w, uv_w);
    }
    std::vector<uint8_t> want(4 * static_cast<size_t>(c.w) * c.h);
    ASSERT_EQ(SDL_ConvertPixels(c.w, c.h, SDL_PIXELFORMAT_IYUV, iyuv.data(), c.w,
                                SDL_PIXELFORMAT_ARGB8888, want.data(), 4 * c.w),
              0)
        << SDL_GetError();

    win_ = x_.CreateWindow(x_.root(), 0, 0, c.w, c.h, 0x000000);
    ASSERT_EQ(view_.Adopt(static_cast<unsigned>(win_)), 0);
    ASSERT_TRUE(view_.AllocateScratch());
    SDL_Rect drawn{};
    ASSERT_TRUE(view_.Draw(frame_, &drawn));
    EXPECT_EQ(drawn.w, c.w);
    EXPECT_EQ(drawn.h, c.h);

    // The view's X connection is not the test's: wait until the server shows the picture.
    lutest::RgbDistance d;
    std::vector<uint8_t> got(want.size());
    const bool shown = lutest::WaitUntil(
        [&] {
            const lutest::Picture p = x_.Grab(win_);
            if (p.w != c.w || p.h != c.h) return false;
            std::memcpy(got.data(), p.px.data(), got.size());
            d = lutest::Distance(want.data(), got.data(), c.w, c.h, 4 * c.w, 24);
            return d.Within();
        },
        std::chrono::milliseconds(5000));
    EXPECT_TRUE(shown) << "worst " << d.worst << " at " << d.worst_x << "," << d.worst_y
                       << ", mean " << d.mean << ", bias " << d.bias;
}

// The cells of 4x4, 2x2 and 1x1 walls on a 1920x1080 screen, and an odd size above SDL's
// 576-line threshold.
INSTANTIATE_TEST_SUITE_P(Cells, SdlViewPixelsTest,
                         ::testing::Values(WindowCase{"cell_4x4", 425, 211},
                                           WindowCase{"cell_2x2", 953, 500},
                                           WindowCase{"odd_above_sd", 721, 577},
                                           WindowCase{"cell_1x1", 1912, 1006}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
