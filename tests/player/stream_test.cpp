// What the player asks of a stream and what it hears back: the RTSP transport it asks the
// camera for, H.265, a codec FFmpeg cannot decode, and FFmpeg's own reports reaching the
// preview they concern. Real player, real X11 windows, the loopback test camera.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LivePictureTest.h"
#include "LuTestNet.h"
#include "Player.h"

namespace {

using std::chrono::milliseconds;
namespace net = lutest::net;

const milliseconds kTimeout{10000};
const char* const kTestDir = "/tmp/lu-player-tests";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Transport headers of the SETUP requests in a camera's request log, in order.
std::vector<std::string> SetupTransports(const std::string& log_path) {
    std::vector<std::string> out;
    std::istringstream lines(ReadFile(log_path));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("SETUP ", 0) != 0) continue;
        const size_t blank = line.find(' ', 6);
        out.push_back(blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return out;
}

std::string WindowTag(Window w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "window 0x%lx: FFmpeg", static_cast<unsigned long>(w));
    return buf;
}

// Players driven directly, one per camera, each drawing into a 320x180 window.
class StreamTest : public lutest::LivePictureTest {
protected:
    static void SetUpTestSuite() {
        Logger::Init(std::string(kTestDir) + "/stream_test.log", spdlog::level::off,
                     spdlog::level::trace, 1 << 20, 2);
        ASSERT_EQ(Player::Init(), 0);
        log_ = lutest::AttachLogCapture().get();
    }

    void SetUp() override { log_->Clear(); }

    void TearDown() override {
        for (auto& p : players_) p->Stop();
    }

    // A camera small enough for several tests at once; H.265 comes at 640x360.
    LuTestCamera& StartCamera(LuTestCamera::Options o) {
        o.size = o.codec == "h265" ? "640x360" : "320x180";
        return LivePictureTest::StartCamera(o);
    }

    // A 320x180 window on a canvas of |camera|'s own.
    Window VideoWindow(const LuTestCamera& camera) {
        Canvas(camera.options().address);
        return x_.CreateWindow(canvas_, 0, 0, 320, 180);
    }

    Player* Play(Window win, const std::string& url, StreamOptions options, int* result) {
        players_.push_back(std::make_unique<Player>());
        *result = players_.back()->Play(static_cast<unsigned>(win), url.c_str(), options);
        return players_.back().get();
    }

    ::testing::AssertionResult Plays(Window win) { return ShowsLivePattern(win, 320, 180); }

    static lutest::LogCapture* log_;
    std::vector<std::unique_ptr<Player>> players_;
};

lutest::LogCapture* StreamTest::log_ = nullptr;

struct TransportCase {
    const char* name;
    const char* address;
    LU_RTSP_TRANSPORT_ transport;
    const char* camera_offers;  // "any", "tcp" or "udp"
    bool plays;
    std::vector<std::string> setups;  // what each SETUP's Transport header starts with
};

void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class TransportTest : public StreamTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(TransportTest, CameraSeesTheChosenTransport) {
    const TransportCase& c = GetParam();
    LuTestCamera::Options o;
    o.address = c.address;
    o.protocols = c.camera_offers;
    o.request_log = std::string(kTestDir) + "/requests-" + c.address + ".log";
    std::remove(o.request_log.c_str());
    LuTestCamera& cam = StartCamera(o);
    Window win = VideoWindow(cam);
    StreamOptions options;
    options.transport = c.transport;
    int result = 0;
    Play(win, cam.Url(1), options, &result);
    if (!c.plays) {
        EXPECT_EQ(result, -1);
    } else {
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(Plays(win));
    }
    std::vector<std::string> setups = SetupTransports(o.request_log);
    ASSERT_EQ(setups.size(), c.setups.size()) << ReadFile(o.request_log);
    for (size_t i = 0; i < setups.size(); ++i) {
        EXPECT_EQ(setups[i].rfind(c.setups[i], 0), 0u) << "SETUP " << i << ": " << setups[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rtsp, TransportTest,
    ::testing::Values(
        // Interleaved in the RTSP connection unless something else is asked for.
        TransportCase{"DefaultIsInterleavedTcp",
                      net::kStreamTcpCamera.address,
                      StreamOptions{}.transport,
                      "any",
                      true,
                      {"RTP/AVP/TCP;unicast;interleaved="}},
        TransportCase{"Udp",
                      net::kStreamUdpCamera.address,
                      LU_RTSP_TRANSPORT_UDP,
                      "any",
                      true,
                      {"RTP/AVP/UDP;unicast;client_port="}},
        // FFmpeg's own order: UDP, and TCP once the camera refuses it.
        TransportCase{"AutoFallsBackToTcp",
                      net::kStreamAutoCamera.address,
                      LU_RTSP_TRANSPORT_AUTO,
                      "tcp",
                      true,
                      {"RTP/AVP/UDP", "RTP/AVP/TCP"}},
        // A chosen transport is kept: a camera without it does not play.
        TransportCase{"UdpIsNotTurnedIntoTcp",
                      net::kStreamUdpOnlyCamera.address,
                      LU_RTSP_TRANSPORT_UDP,
                      "tcp",
                      false,
                      {"RTP/AVP/UDP"}}),
    [](const ::testing::TestParamInfo<TransportCase>& info) { return info.param.name; });

TEST_F(StreamTest, H265ShowsAMovingPicture) {
    LuTestCamera::Options o;
    o.address = net::kStreamH265Camera.address;
    o.codec = "h265";
    LuTestCamera& cam = StartCamera(o);
    Window win = VideoWindow(cam);
    int result = 0;
    Player* player = Play(win, cam.Url(1), StreamOptions{}, &result);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(Plays(win));
    EXPECT_GT(player->GetStats().displayed, 0);
}

// The program-map table of an MPEG-TS file from ffmpeg made to announce AVS2 video (stream
// type 0xd2), a codec FFmpeg knows by name but cannot decode.
bool MakeAvs2File(const std::string& path, std::string* why) {
    const std::string h264 = path + ".h264.ts";
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=25 -t 1 "
        "-c:v libx264 -f mpegts '" +
        h264 + "' </dev/null";
    if (std::system(cmd.c_str()) != 0) {
        *why = "ffmpeg failed: " + cmd;
        return false;
    }
    std::string ts = ReadFile(h264);
    std::remove(h264.c_str());
    auto crc32 = [](const unsigned char* d, size_t n) {
        uint32_t crc = 0xffffffffu;
        for (size_t i = 0; i < n; ++i) {
            crc ^= static_cast<uint32_t>(d[i]) << 24;
            for (int b = 0; b < 8; ++b)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
        return crc;
    };
    const int kPmtPid = 0x1000;  // ffmpeg's default
    int patched = 0;
    for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
        auto* p = reinterpret_cast<unsigned char*>(&ts[off]);
        const int pid = ((p[1] & 0x1f) << 8) | p[2];
        if (pid != kPmtPid || !(p[1] & 0x40)) continue;
        size_t i = 4;
        if (p[3] & 0x20) i += 1 + p[4];
        i += 1 + p[i];
        const size_t s = i;
        const size_t end = s + 3 + (((p[s + 1] & 0x0f) << 8) | p[s + 2]) - 4;
        for (size_t j = s + 12 + (((p[s + 10] & 0x0f) << 8) | p[s + 11]); j < end;
             j += 5 + (((p[j + 3] & 0x0f) << 8) | p[j + 4])) {
            if (p[j] == 0x1b) {
                p[j] = 0xd2;
                ++patched;
            }
        }
        const uint32_t crc = crc32(p + s, end - s);
        for (int k = 0; k < 4; ++k) p[end + k] = static_cast<unsigned char>(crc >> (24 - 8 * k));
    }
    std::ofstream(path, std::ios::binary) << ts;
    if (patched == 0) *why = "no H.264 stream in the program map";
    return patched > 0;
}

TEST_F(StreamTest, UndecodableCodecFailsWithOneLineNamingIt) {
    const std::string path = std::string(kTestDir) + "/avs2-" + std::to_string(::getpid()) + ".ts";
    std::string why;
    ASSERT_TRUE(MakeAvs2File(path, &why)) << why;
    Window win = x_.CreateWindow(x_.root(), 1280, 720, 320, 180);
    int result = 0;
    Play(win, path, StreamOptions{}, &result);
    std::remove(path.c_str());
    EXPECT_EQ(result, -1);
    std::vector<std::string> named;
    for (const std::string& line : log_->Lines()) {
        if (line.find("Codec not found.") != std::string::npos) named.push_back(line);
    }
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0].find("no decoder for video codec \"avs2\""), std::string::npos) << named[0];
}

TEST_F(StreamTest, FfmpegReportsReachTheirPreviewRateLimited) {
    LuTestCamera::Options bad;
    bad.address = net::kStreamReportsBadCamera.address;
    bad.bad_au_every = 5;
    LuTestCamera& bad_cam = StartCamera(bad);
    LuTestCamera::Options good;
    good.address = net::kStreamReportsGoodCamera.address;
    LuTestCamera& good_cam = StartCamera(good);
    Window bad_win = VideoWindow(bad_cam);
    Window good_win = VideoWindow(good_cam);
    int result = 0;
    const auto start = std::chrono::steady_clock::now();
    Player* bad_player = Play(bad_win, bad_cam.Url(1), StreamOptions{}, &result);
    ASSERT_EQ(result, 0);
    Player* good_player = Play(good_win, good_cam.Url(1), StreamOptions{}, &result);
    ASSERT_EQ(result, 0);

    // Ten broken access units a second, each a decoder complaint.
    ASSERT_TRUE(
        lutest::WaitUntil([&] { return bad_player->GetStats().reported_errors >= 20; }, kTimeout));
    EXPECT_TRUE(Plays(good_win));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    const int64_t errors = bad_player->GetStats().reported_errors;
    const size_t lines = log_->Count(WindowTag(bad_win) + " h264:");
    EXPECT_GE(lines, 1u);
    // One line a second at most, each saying how many it stands for.
    EXPECT_LE(lines, static_cast<size_t>(seconds + 2));
    EXPECT_LT(static_cast<int64_t>(lines), errors);
    EXPECT_TRUE(log_->Contains("more muted since the last report"));
    EXPECT_EQ(good_player->GetStats().reported_errors, 0);
    EXPECT_EQ(log_->Count(WindowTag(good_win)), 0u);

    bad_player->Stop();
    EXPECT_EQ(bad_player->GetStats().lost_packets, 0);
    EXPECT_TRUE(log_->Contains("FFmpeg reported " +
                               std::to_string(bad_player->GetStats().reported_errors) +
                               " errors and 0 lost packets"));
}

TEST_F(StreamTest, LostPacketsAreCounted) {
    LuTestCamera::Options o;
    o.address = net::kStreamLossCamera.address;
    o.drop_every = 40;
    LuTestCamera& cam = StartCamera(o);
    Window win = VideoWindow(cam);
    StreamOptions udp;
    udp.transport = LU_RTSP_TRANSPORT_UDP;
    int result = 0;
    Player* player = Play(win, cam.Url(1), udp, &result);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(lutest::WaitUntil([&] { return player->GetStats().lost_packets >= 3; }, kTimeout));
    // The RTP demuxer's reports go to the log under the preview's tag (muted after the first
    // of each second) and their sum into the statistics.
    EXPECT_TRUE(log_->Contains(WindowTag(win) + " rtsp: "));
    player->Stop();
    EXPECT_TRUE(
        log_->Contains("and " + std::to_string(player->GetStats().lost_packets) + " lost packets"));
}

}  // namespace
