// Sixteen previews started and stopped in a loop through libLuSdk while another thread
// keeps pushing window events, as the display program's GUI thread does. Meant to run
// under ASan and TSan as well.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "LUSDK.h"
#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "PlayerTestSupport.h"

namespace {

using std::chrono::milliseconds;

// Starts the previews in parallel each round, waits for their first pictures in the log, then
// stops them while resize events keep coming. The handles array links the threads: a starter
// stores its preview's handle, the pusher reads it, and the main thread swaps in -1 before
// stopping. After the last round the pusher is joined, and only then are sockets, camera
// connections and X errors checked.
const int kPreviews = 16;
const char* const kAddress = lutest::net::kPreviewStressCamera.address;

int OpenSockets() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        // readlink() adds no terminating zero, so the buffer starts zeroed and its last byte is
        // held back.
        char target[128] = {0};
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("socket:", 0) == 0) {
            ++n;
        }
    }
    closedir(dir);
    return n;
}

int EstablishedToCamera() {
    std::ifstream f("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles.
    std::getline(f, line);
    int n = 0;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, state;
        in >> sl >> local >> remote >> state;
        // The kernel prints the address as a hex number, so on a little-endian machine its bytes
        // read backwards: 7F is the leading 127 and 11 the final 17. Port 022A is 554, and state
        // 01 means established. The literal is not derived from kAddress, so the two must be kept
        // in step.
        if (remote == "1100007F:022A" && state == "01") ++n;
    }
    return n;
}

TEST(PreviewStressTest, SixteenPreviewsStartAndStopInALoop) {
    const char* rounds_env = std::getenv("LU_STRESS_ROUNDS");
    // Text that is no number gives 0 rounds; no event is then applied and the check on
    // events_applied fails.
    const int rounds = rounds_env ? std::atoi(rounds_env) : 3;

    LuTestCamera::Options o;
    o.address = kAddress;
    o.channels = kPreviews;
    o.size = "320x180";
    LuTestCamera cam(o);
    std::string err;
    ASSERT_TRUE(cam.Start(&err)) << err;

    lutest::XDisplay x;
    Window canvas = x.CreateWindow(x.root(), 1280, 720, 640, 360);
    Window cells[kPreviews];
    for (int i = 0; i < kPreviews; ++i) {
        // Four by four cells of 160x90 fill the 640x360 canvas: i = 6 is column 2, row 1, at
        // 320,90.
        cells[i] = x.CreateWindow(canvas, (i % 4) * 160, (i / 4) * 90, 160, 90);
    }

    ASSERT_EQ(LU_SDK_Init(), 0);
    int dev = LU_SDK_LogOn(1, kAddress, 554, "", "");
    ASSERT_GE(dev, 0);
    auto log = lutest::AttachLogCapture();
    // Counted after the X connection and the log-on, so sockets these keep open are in both
    // counts.
    const int sockets_before = OpenSockets();

    std::atomic<int> handles[kPreviews];
    // -1 means no preview; it must be in place before the pusher starts reading.
    for (auto& h : handles) h = -1;
    std::atomic<bool> done{false};
    std::atomic<int> events_applied{0};
    // The GUI thread's path: window events for whatever is running, at any moment.
    std::thread pusher([&] {
        int n = 0;
        while (!done) {
            for (int i = 0; i < kPreviews && !done; ++i) {
                // Read once, so the check and the push use the same handle. A stop may still come
                // between them; only a result of 0 counts as applied.
                int h = handles[i];
                if (h < 0) continue;
                // The size alternates between 160x90 and 150x84 from pass to pass, so repeated
                // events for a cell ask for a real change and never exceed it.
                int w = (n % 2) ? 150 : 160, hh = (n % 2) ? 84 : 90;
                std::string ev = "{\"x\":" + std::to_string((i % 4) * 160) +
                                 ",\"y\":" + std::to_string((i / 4) * 90) +
                                 ",\"width\":" + std::to_string(w) +
                                 ",\"height\":" + std::to_string(hh) + "}";
                if (LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE, ev.c_str()) == 0) ++events_applied;
            }
            ++n;
            std::this_thread::sleep_for(milliseconds(20));
        }
    });

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The log keeps growing over the rounds, so each round waits for 16 lines more than it
        // began with.
        size_t pictures_before = log->Count("first picture after");
        // Opening a stream takes about a second; the starts run side by side.
        std::vector<std::thread> starters;
        for (int i = 0; i < kPreviews; ++i) {
            // i is captured by value because the loop moves on while the thread runs.
            starters.emplace_back([&, i] {
                std::string channel = std::to_string(i + 1);
                int h = LU_SDK_StartPreview(dev, channel.c_str(), 0, 0,
                                            static_cast<unsigned>(cells[i]));
                EXPECT_GE(h, 0) << "channel " << channel;
                // From here the pusher can send events to this preview, even while others are
                // still starting; a failed start stores a negative value, which it skips.
                handles[i] = h;
            });
        }
        for (auto& t : starters) t.join();
        EXPECT_TRUE(lutest::WaitUntil(
            [&] { return log->Count("first picture after") >= pictures_before + kPreviews; },
            milliseconds(60000)));
        // Stop in an order other than the start order, with events still coming.
        for (int i = kPreviews - 1; i >= 0; i -= 2) {
            // Taking the handle out before the stop keeps later passes from using it, so only an
            // event that had already read it can overlap the stop.
            int h = handles[i].exchange(-1);
            LU_SDK_StopPreview(h);
        }
        for (int i = kPreviews - 2; i >= 0; i -= 2) {
            int h = handles[i].exchange(-1);
            LU_SDK_StopPreview(h);
        }
    }
    // The pusher uses handles and cells, so it has to end before the final counts and the log-off.
    done = true;
    pusher.join();

    EXPECT_GT(events_applied.load(), 0);
    EXPECT_EQ(EstablishedToCamera(), 0);
    EXPECT_EQ(OpenSockets(), sockets_before);
    EXPECT_EQ(lutest::XDisplay::ErrorCount(), 0);
    LU_SDK_LogOff(dev);
    if (HasFailure()) {
        for (const auto& line : log->Lines()) {
            if (line.find("rror") != std::string::npos ||
                line.find("ouldn't") != std::string::npos ||
                line.find("no data") != std::string::npos) {
                std::printf("log: %s\n", line.c_str());
            }
        }
    }
}

}  // namespace
