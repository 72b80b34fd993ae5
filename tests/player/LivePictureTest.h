// The opening the live-picture tests share: a test camera of the test's own, a canvas placed
// by the camera's address, video windows in it, and bounded waits on what those windows show.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LuTestCamera.h"
#include "PlayerTestSupport.h"

namespace lutest {

// Tests of this kind run side by side under one X server: each places its canvas by its
// camera's address, so that two tests with different addresses never cover each other.
class LivePictureTest : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kPictureTimeout{10000};
    static constexpr int kCanvasW = 640;
    static constexpr int kCanvasH = 360;

    // Starts a camera with |o|; the test fails at once when it does not start.
    LuTestCamera& StartCamera(const LuTestCamera::Options& o) {
        cams_.push_back(std::make_unique<LuTestCamera>(o));
        std::string err;
        EXPECT_TRUE(cams_.back()->Start(&err)) << err;
        return *cams_.back();
    }
    // The camera started last.
    LuTestCamera& camera() { return *cams_.back(); }

    // A black 640x360 canvas on the root window, placed by |address|'s last number.
    Window Canvas(const std::string& address) {
        const int octet = std::stoi(address.substr(address.rfind('.') + 1));
        canvas_ = x_.CreateWindow(x_.root(), (octet % 3) * kCanvasW, ((octet / 3) % 3) * kCanvasH,
                                  kCanvasW, kCanvasH, 0x000000);
        return canvas_;
    }

    // A |w| x |h| video window at the canvas's top-left corner, on a canvas of the camera
    // started last (made on first use).
    Window VideoWindow(int w, int h) {
        if (canvas_ == 0) Canvas(camera().options().address);
        return x_.CreateWindow(canvas_, 0, 0, w, h);
    }

    // Waits until |win| shows the test pattern in its top-left |w| x |h| area.
    ::testing::AssertionResult ShowsPattern(Window win, int w, int h,
                                            std::chrono::milliseconds timeout = kPictureTimeout) {
        std::string why;
        if (WaitUntil([&] { return ShowsColourBars(x_.Grab(win), w, h, &why); }, timeout)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << why;
    }

    // Waits until |win|'s picture changes: the preview is live, not a still.
    ::testing::AssertionResult KeepsChanging(Window win) {
        const Picture first = x_.Grab(win);
        double share = 0;
        if (WaitUntil([&] { return (share = DifferentShare(first, x_.Grab(win))) > 0.002; },
                      std::chrono::milliseconds(3000))) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "picture did not change: " << share;
    }

    // ShowsPattern and KeepsChanging: a live picture of the whole |w| x |h| window.
    ::testing::AssertionResult ShowsLivePattern(Window win, int w, int h) {
        ::testing::AssertionResult shown = ShowsPattern(win, w, h);
        return shown ? KeepsChanging(win) : shown;
    }

    XDisplay x_;
    Window canvas_ = 0;
    std::vector<std::unique_ptr<LuTestCamera>> cams_;
};

}  // namespace lutest
