// Sub-streams through libLuSdk and the real TQ plug-in: a start asks for the stream its
// options name, a switch replaces the playing stream without a black picture in between, and
// a camera without a sub-stream plays its main stream and is not asked again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LUSDK.h"
#include "LuPreviewOptions.h"
#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "PlayerTestSupport.h"

namespace {

using lutest::XDisplay;
using std::chrono::milliseconds;
namespace net = lutest::net;
using Clock = std::chrono::steady_clock;

const milliseconds kTimeout{10000};
const char* const kMainPath = "/Streaming/Channels/101";
const char* const kSubPath = "/Streaming/Channels/102";

// How many DESCRIBE requests for |path| the camera's request log holds.
int Describes(const std::string& log_path, const std::string& path) {
    std::ifstream in(log_path);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line == "DESCRIBE " + path) ++n;
    }
    return n;
}

class SubstreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LU_SDK_Init(), 0); }

    void TearDown() override {
        for (int h : previews_) LU_SDK_StopPreview(h);
        for (int d : devices_) LU_SDK_LogOff(d);
        if (!request_log_.empty()) std::remove(request_log_.c_str());
    }

    // A camera at |address| with a 320x180 sub-stream when |with_sub|, its window 640x360,
    // and a log-on to it.
    void StartCamera(const std::string& address, bool with_sub) {
        LuTestCamera::Options o;
        o.address = address;
        o.sub_size = with_sub ? "320x180" : "";
        request_log_ =
            "/tmp/lu-player-tests/substream-" + address + "-" + std::to_string(::getpid()) + ".log";
        std::remove(request_log_.c_str());
        o.request_log = request_log_;
        cam_ = std::make_unique<LuTestCamera>(o);
        std::string err;
        ASSERT_TRUE(cam_->Start(&err)) << err;
        const int octet = std::stoi(address.substr(address.rfind('.') + 1));
        win_ = x_.CreateWindow(x_.root(), (octet % 3) * 640, ((octet / 3) % 3) * 360, 640, 360,
                               0x000000);
        const int dev = LU_SDK_LogOn(1, address.c_str(), 554, "", "");
        ASSERT_GE(dev, 0);
        devices_.push_back(dev);
        if (!log_) log_ = lutest::AttachLogCapture();
    }

    int Start(int options) {
        const int h =
            LU_SDK_StartPreview(devices_.back(), "1", options, 0, static_cast<unsigned>(win_));
        if (h >= 0) previews_.push_back(h);
        return h;
    }

    ::testing::AssertionResult ShowsPattern() {
        std::string why;
        if (lutest::WaitUntil(
                [&] { return lutest::ShowsColourBars(x_.Grab(win_), 640, 360, &why); }, kTimeout)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << why;
    }

    // Reads the window back again and again until the log holds |switched| lines saying a
    // stream was switched to, and a few pictures after; every read must show the pattern.
    ::testing::AssertionResult PatternThroughSwitch(size_t switched) {
        const auto deadline = Clock::now() + kTimeout;
        int reads = 0;
        int after = 0;
        while (after < 10) {
            if (Clock::now() > deadline) {
                return ::testing::AssertionFailure()
                       << "no switch within " << kTimeout.count() << " ms (" << reads << " reads)";
            }
            std::string why;
            if (!lutest::ShowsColourBars(x_.Grab(win_), 640, 360, &why)) {
                return ::testing::AssertionFailure() << "read " << reads << ": " << why;
            }
            ++reads;
            if (log_->Count(": switched to rtsp://") >= switched) ++after;
        }
        return ::testing::AssertionSuccess();
    }

    XDisplay x_;
    Window win_ = 0;
    std::string request_log_;
    std::unique_ptr<LuTestCamera> cam_;
    std::shared_ptr<lutest::LogCapture> log_;
    std::vector<int> devices_;
    std::vector<int> previews_;
};

TEST_F(SubstreamTest, SwitchesBetweenSubAndMainWithoutBlack) {
    ASSERT_NO_FATAL_FAILURE(StartCamera(net::kSubstreamSwitchCamera.address, true));
    const int h = Start(LU_PREVIEW_SUBSTREAM);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(ShowsPattern());
    EXPECT_EQ(Describes(request_log_, kSubPath), 1);
    EXPECT_EQ(Describes(request_log_, kMainPath), 0);

    // Maximised: the main stream.
    ASSERT_EQ(LU_SDK_SwitchPreviewStream(h, 0), 0);
    EXPECT_TRUE(PatternThroughSwitch(1));
    EXPECT_TRUE(
        log_->Contains(std::string(net::kSubstreamSwitchCamera.address) + ":554" + kMainPath));
    EXPECT_EQ(Describes(request_log_, kMainPath), 1);
    // Asking for the stream that plays changes nothing.
    EXPECT_EQ(LU_SDK_SwitchPreviewStream(h, 0), 0);

    // Restored: back to the sub-stream.
    ASSERT_EQ(LU_SDK_SwitchPreviewStream(h, LU_PREVIEW_SUBSTREAM), 0);
    EXPECT_TRUE(PatternThroughSwitch(2));
    EXPECT_EQ(Describes(request_log_, kSubPath), 2);
    EXPECT_EQ(Describes(request_log_, kMainPath), 1);
    EXPECT_EQ(log_->Count(": switched to rtsp://"), 2u);

    // The picture keeps moving on the stream switched to.
    const lutest::Picture before = x_.Grab(win_);
    EXPECT_TRUE(lutest::WaitUntil(
        [&] { return lutest::DifferentShare(before, x_.Grab(win_)) > 0.002; }, kTimeout));
}

TEST_F(SubstreamTest, CameraWithoutSubStreamPlaysMainAndIsNotAskedAgain) {
    ASSERT_NO_FATAL_FAILURE(StartCamera(net::kSubstreamNoSubCamera.address, false));
    const int h = Start(LU_PREVIEW_SUBSTREAM);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(ShowsPattern());
    EXPECT_TRUE(log_->Contains("channel 1 has no sub-stream that opens, its main stream plays"));
    EXPECT_EQ(Describes(request_log_, kSubPath), 1);
    EXPECT_EQ(Describes(request_log_, kMainPath), 1);

    // Shrunk again and again: refused at once, the camera hears nothing of it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(LU_SDK_SwitchPreviewStream(h, LU_PREVIEW_SUBSTREAM), -1);
    EXPECT_EQ(LU_SDK_SwitchPreviewStream(h, 0), 0);
    EXPECT_EQ(Describes(request_log_, kSubPath), 1);
}

TEST_F(SubstreamTest, SwitchToAStreamThatDoesNotOpenKeepsThePictureAndIsNotTriedAgain) {
    ASSERT_NO_FATAL_FAILURE(StartCamera(net::kSubstreamBadSwitchCamera.address, false));
    const int h = Start(0);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(ShowsPattern());

    ASSERT_EQ(LU_SDK_SwitchPreviewStream(h, LU_PREVIEW_SUBSTREAM), 0);
    const auto deadline = Clock::now() + kTimeout;
    while (!log_->Contains("did not open, the stream playing stays") && Clock::now() < deadline) {
        std::string why;
        ASSERT_TRUE(lutest::ShowsColourBars(x_.Grab(win_), 640, 360, &why)) << why;
    }
    ASSERT_TRUE(log_->Contains("did not open, the stream playing stays"));
    const lutest::Picture before = x_.Grab(win_);
    EXPECT_TRUE(lutest::WaitUntil(
        [&] { return lutest::DifferentShare(before, x_.Grab(win_)) > 0.002; }, kTimeout));
    EXPECT_EQ(LU_SDK_SwitchPreviewStream(h, LU_PREVIEW_SUBSTREAM), -1);
    EXPECT_EQ(Describes(request_log_, kSubPath), 1);
}

TEST_F(SubstreamTest, StopDuringASwitchEndsEverything) {
    ASSERT_NO_FATAL_FAILURE(StartCamera(net::kSubstreamStopCamera.address, true));
    const int h = Start(0);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(ShowsPattern());
    ASSERT_EQ(LU_SDK_SwitchPreviewStream(h, LU_PREVIEW_SUBSTREAM), 0);
    LU_SDK_StopPreview(h);
    previews_.clear();
    EXPECT_TRUE(log_->Contains("player stopped:"));
    // The handle is gone: neither a switch nor a window event reaches anything.
    EXPECT_EQ(LU_SDK_SwitchPreviewStream(h, 0), -1);
    EXPECT_EQ(LU_SDK_SwitchPreviewStream(-1, 0), -1);
    EXPECT_EQ(LU_SDK_SwitchPreviewStream(64, 0), -1);
}

}  // namespace
