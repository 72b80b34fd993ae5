// A thousand open/close cycles of a preview through libLuSdk and the real TQ plug-in against
// the loopback test camera, drawn into real X11 windows: afterwards the process holds no more
// descriptors, threads or memory than it did after a warm-up.
//
// Each cycle is a whole open (RTSP session, stream probe, decoder, the window adopted by SDL,
// the pull thread) and a whole close (TEARDOWN, thread joined, window released). Four lanes run
// side by side, one window and channel each; every lane stops right after its start returns,
// except every 25th cycle, which waits until the picture is on the window first.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LUSDK.h"
#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "PlayerTestSupport.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const char* const kCameraAddress = lutest::net::kFaultCyclesCamera.address;
constexpr int kLanes = 4;
constexpr int kPictureEvery = 25;

struct Figures {
    int fds = 0;
    int threads = 0;
    long rss_kib = 0;
    long anon_kib = 0;  // of the RSS, what no file backs: heap, stacks, anonymous maps
    long heap_kib = 0;  // handed out by malloc and not freed, in every arena
};

int Entries(const char* dir_path) {
    DIR* dir = ::opendir(dir_path);
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    return n;
}

// Free memory the allocator still keeps goes back to the system first, so that what is
// left is what the process really holds.
Figures Measure() {
    ::malloc_trim(0);
    Figures f;
    const struct mallinfo2 heap = ::mallinfo2();
    f.heap_kib = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
    f.fds = Entries("/proc/self/fd") - 1;  // the directory being read
    f.threads = Entries("/proc/self/task");
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) f.rss_kib = std::atol(line.c_str() + 6);
        if (line.rfind("RssAnon:", 0) == 0) f.anon_kib = std::atol(line.c_str() + 8);
    }
    return f;
}

void Print(const char* when, const Figures& f) {
    std::printf("%s: %d fds, %d threads, RSS %ld KiB (%ld anonymous), heap in use %ld KiB\n", when,
                f.fds, f.threads, f.rss_kib, f.anon_kib, f.heap_kib);
    std::fflush(stdout);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// One window and one channel, opened and closed |cycles| times.
class Lane {
public:
    Lane(int index, int device, Window canvas) : index_(index), device_(device) {
        window_ = x_.CreateWindow(canvas, (index % 2) * 160, (index / 2) * 90, 160, 90);
    }

    void Run(int cycles) {
        const std::string channel = std::to_string(index_ + 1);
        for (int i = 0; i < cycles && failures_ < 3; ++i) {
            const int h =
                LU_SDK_StartPreview(device_, channel.c_str(), 0, 0, static_cast<unsigned>(window_));
            if (h < 0) {
                ++failures_;
                continue;
            }
            ++opened_;
            if ((done_ + 1) % kPictureEvery == 0) {
                std::string why;
                x_.Fill(window_, 0x000000);
                if (lutest::WaitUntil(
                        [&] { return lutest::ShowsColourBars(x_.Grab(window_), 160, 90, &why); },
                        milliseconds(15000))) {
                    ++pictures_;
                } else {
                    ++failures_;
                    why_ = why;
                }
            }
            LU_SDK_StopPreview(h);
            ++done_;
        }
    }

    int opened() const { return opened_; }
    int pictures() const { return pictures_; }
    int failures() const { return failures_; }
    const std::string& why() const { return why_; }

private:
    int index_;
    int device_;
    lutest::XDisplay x_;
    Window window_ = 0;
    int done_ = 0;
    int opened_ = 0;
    int pictures_ = 0;
    int failures_ = 0;
    std::string why_;
};

// Runs |cycles| cycles spread over the lanes and returns how many opened.
int RunLanes(std::vector<std::unique_ptr<Lane>>& lanes, int cycles) {
    std::vector<std::thread> threads;
    const int before = [&] {
        int n = 0;
        for (auto& l : lanes) n += l->opened();
        return n;
    }();
    for (size_t i = 0; i < lanes.size(); ++i) {
        const int share = cycles / kLanes + (static_cast<int>(i) < cycles % kLanes ? 1 : 0);
        threads.emplace_back([&lanes, i, share] { lanes[i]->Run(share); });
    }
    for (auto& t : threads) t.join();
    int after = 0;
    for (auto& l : lanes) after += l->opened();
    return after - before;
}

}  // namespace

TEST(PreviewCycles, AThousandOpenCloseCyclesLeaveNoDescriptorThreadOrMemoryBehind) {
    const char* env = std::getenv("LU_FAULT_CYCLES");
    const int measured = env != nullptr ? std::atoi(env) : 1000;
    // Long enough for the allocator to have made its arenas for the many short-lived pull
    // threads of four lanes.
    const int warm_up = 300;
    const int cycles = warm_up + measured;
    ASSERT_GT(measured, 0);

    LuTestCamera::Options o;
    o.address = kCameraAddress;
    o.channels = kLanes;
    o.size = "320x180";
    LuTestCamera camera(o);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;

    lutest::XDisplay x;
    const Window canvas = x.CreateWindow(x.root(), 0, 540, 320, 180);
    ASSERT_EQ(LU_SDK_Init(), 0);
    const int device = LU_SDK_LogOn(1, kCameraAddress, 554, "", "");
    ASSERT_GE(device, 0);
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < kLanes; ++i) lanes.push_back(std::make_unique<Lane>(i, device, canvas));

    // Libraries set themselves up on first use (decoders, SDL, X connections, malloc arenas
    // of new threads): measure from after a warm-up.
    const auto t0 = Clock::now();
    EXPECT_EQ(RunLanes(lanes, warm_up), warm_up);
    const Figures start = Measure();
    Print("after warm-up", start);
    const int step = (measured + 2) / 3;
    for (int done = warm_up; done < cycles; done += step) {
        const int n = std::min(step, cycles - done);
        EXPECT_EQ(RunLanes(lanes, n), n);
        Print(std::to_string(done + n).c_str(), Measure());
    }
    const Figures end = Measure();
    Print("at the end", end);
    const double seconds =
        std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count() / 1000.0;
    int pictures = 0;
    for (auto& l : lanes) {
        pictures += l->pictures();
        EXPECT_EQ(l->failures(), 0) << l->why();
    }
    std::printf("%d cycles in %.1f s, %d of them waited for the picture\n", cycles, seconds,
                pictures);
    EXPECT_GE(pictures, cycles / kPictureEvery - kLanes);

    EXPECT_EQ(end.fds, start.fds) << "descriptors grew";
    EXPECT_EQ(end.threads, start.threads) << "threads grew";
    if (!kSanitized) {
        // What malloc handed out and got back is exact: a few KiB of lasting state over the
        // whole run. Half a KiB per measured cycle, let alone a picture buffer, a decoder or
        // an SDL renderer, does not fit. The resident size moves by several MiB either way
        // with the allocator's arenas and the pages of the libraries touched, so it only
        // bounds what malloc does not see (shared-memory pictures, X buffers).
        EXPECT_LT(end.heap_kib - start.heap_kib, std::max(measured / 2, 256)) << "heap grew";
        EXPECT_LT(end.anon_kib - start.anon_kib, 16 * 1024) << "anonymous memory grew";
    }
    LU_SDK_LogOff(device);
    LU_SDK_UnInit();
}
