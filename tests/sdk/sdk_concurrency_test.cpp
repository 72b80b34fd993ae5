// Several threads log on, start, push, query and stop at once while another thread throws
// events and state queries at random handles; and a close that meets a call held inside the
// plug-in. Meant to run under ThreadSanitizer as well.
#include "LUSDK.h"
#include "LuPreviewOptions.h"
#include "sdk_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace sdktest;

namespace {

constexpr int kYw = 4;
constexpr int kQqy = 7;
constexpr int kWorkers = 6;
constexpr int kRounds = 40;
const char* const kResize = R"({"x":1,"y":2,"width":320,"height":180})";

// Releases every waiting thread at once, so the first log-ons race for the plug-in load.
class StartGate {
public:
    explicit StartGate(int parties) : waiting_(parties) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) {
            cv_.notify_all();
            return;
        }
        cv_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_;
};

struct WorkerResult {
    int failed_log_ons = 0;
    int failed_starts = 0;
    int wrong_push_results = 0;
    int wrong_states = 0;
};

void Worker(int index, StartGate* gate, WorkerResult* result) {
    const std::string user = "worker" + std::to_string(index);
    gate->ArriveAndWait();
    int device = LU_SDK_LogOn(kYw, "127.0.0.1", 9000 + index, user.c_str(), "p");
    for (int round = 0; round < kRounds; ++round) {
        if (device < 0) {
            ++result->failed_log_ons;
            return;
        }
        if (LU_SDK_GetState(device) <= 3000) ++result->wrong_states;
        const std::string channel = user + "-ch" + std::to_string(round);
        const int preview = LU_SDK_StartPreview(device, channel.c_str(), 0, 0, 100 + index);
        if (preview < 0) {
            ++result->failed_starts;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            if (LU_SDK_PushDevEvent(preview, DEF_EVENT_RESIZE, kResize) <= 40000) {
                ++result->wrong_push_results;
            }
        }
        LU_SDK_StopPreview(preview);
        // Now and then give the login back and take a new one, so device slots turn over too.
        if (round % 8 == 7) {
            LU_SDK_LogOff(device);
            device = LU_SDK_LogOn(kYw, "127.0.0.1", 9000 + index, user.c_str(), "p");
        }
    }
    LU_SDK_LogOff(device);
}

TEST(SdkConcurrency, ParallelLogOnStartPushStopKeepTablesAndPluginConsistent) {
    ASSERT_EQ(LU_SDK_Init(), 0);
    StartGate gate(kWorkers);
    std::vector<WorkerResult> results(kWorkers);
    std::atomic<bool> done{false};

    // Stale and foreign handles from another thread: the library must hand them to the plug-in
    // only while their login or preview is fully alive.
    std::thread spoiler([&done] {
        std::mt19937 rng(12345);
        std::uniform_int_distribution<int> pick(-1, 64);
        while (!done.load()) {
            LU_SDK_PushDevEvent(pick(rng), DEF_EVENT_RESIZE, kResize);
            LU_SDK_GetState(pick(rng));
        }
    });
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back(Worker, i, &gate, &results[i]);
    for (auto& t : workers) t.join();
    done = true;
    spoiler.join();

    for (int i = 0; i < kWorkers; ++i) {
        EXPECT_EQ(results[i].failed_log_ons, 0) << "worker " << i;
        EXPECT_EQ(results[i].failed_starts, 0) << "worker " << i;
        EXPECT_EQ(results[i].wrong_push_results, 0) << "worker " << i;
        EXPECT_EQ(results[i].wrong_states, 0) << "worker " << i;
    }
    // Racing first log-ons loaded and initialised the plug-in exactly once.
    EXPECT_EQ(Recorder::Counter("entry"), 1);
    EXPECT_EQ(Recorder::Counter("init"), 1);
    EXPECT_EQ(Recorder::Counter("violations"), 0);
    EXPECT_EQ(Recorder::Counter("logins"), 0);
    EXPECT_EQ(Recorder::Counter("previews"), 0);

    // Every slot came back: both tables hand out 0..63 again.
    std::vector<int> devices;
    for (int i = 0; i < 64; ++i) devices.push_back(LU_SDK_LogOn(kYw, "127.0.0.1", 1, "u", "p"));
    std::vector<int> previews;
    for (int i = 0; i < 64; ++i) previews.push_back(LU_SDK_StartPreview(devices[0], "c", 0, 0, 1));
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(devices[i], i);
        EXPECT_EQ(previews[i], i);
    }
    for (int p : previews) LU_SDK_StopPreview(p);
    for (int d : devices) LU_SDK_LogOff(d);
}

// A stop or log-off that comes while a call runs on its handle makes the handle refuse new
// calls at once, and lets the plug-in go only after the running call has returned.
TEST(SdkConcurrency, CloseWaitsForTheCallRunningOnItsHandle) {
    ASSERT_EQ(LU_SDK_Init(), 0);
    const int device = LU_SDK_LogOn(kYw, "127.0.0.1", 1, "u", "p");
    ASSERT_GE(device, 0);
    const int login = Recorder::LastLoginId();
    const int preview = LU_SDK_StartPreview(device, "ch-held", 0, 0, 1);
    ASSERT_GE(preview, 0);
    const int preview_id = Recorder::LastPreviewId();

    struct Case {
        const char* what;
        // -1 once the handle is no longer valid.
        std::function<int()> call;
        std::function<void()> close;
        // The plug-in's journal line for letting go.
        std::string let_go;
    };
    const Case cases[] = {
        {"event during stop",
         [&] { return LU_SDK_PushDevEvent(preview, DEF_EVENT_RESIZE, kResize); },
         [&] { LU_SDK_StopPreview(preview); }, "Stop " + std::to_string(preview_id)},
        {"state query during log-off", [&] { return LU_SDK_GetState(device); },
         [&] { LU_SDK_LogOff(device); }, "Logoff " + std::to_string(login)},
    };
    // Bounds the wait for the closing thread to make the handle invalid, which takes it no more
    // than the table's lock.
    constexpr long kMaxProbes = 10000000;
    for (const Case& c : cases) {
        Recorder::HoldNextCall();
        int held_result = 0;
        std::thread held([&] { held_result = c.call(); });
        const int held_calls = Recorder::AwaitHeldCall();
        std::thread closing(c.close);
        long probes = 0;
        while (c.call() != -1 && ++probes < kMaxProbes) {
            std::this_thread::yield();
        }
        const auto journal_while_held = Recorder::Journal();
        Recorder::OpenGate();
        held.join();
        closing.join();

        EXPECT_EQ(held_calls, 1) << c.what;
        EXPECT_LT(probes, kMaxProbes) << c.what << ": the handle stayed valid during the close";
        EXPECT_EQ(std::count(journal_while_held.begin(), journal_while_held.end(), c.let_go), 0)
            << c.what << ": the plug-in was told to let go while a call ran";
        EXPECT_GT(held_result, 0) << c.what;
        EXPECT_EQ(Recorder::Journal().back(), c.let_go) << c.what;
        EXPECT_EQ(c.call(), -1) << c.what;
    }
    EXPECT_EQ(Recorder::Counter("violations"), 0);
}

// A stream switch and an abort reach the plug-in of their own preview and window; neither may
// wait while another plug-in is being loaded (its Init can take as long as it likes).
TEST(SdkConcurrency, SwitchAndAbortDoNotWaitForAnotherPluginsLoad) {
    ASSERT_EQ(LU_SDK_Init(), 0);
    const int device = LU_SDK_LogOn(kYw, "127.0.0.1", 1, "u", "p");
    ASSERT_GE(device, 0);
    const int preview = LU_SDK_StartPreview(device, "ch-switch", 0, 0, 7);
    ASSERT_GE(preview, 0);
    const int preview_id = Recorder::LastPreviewId();

    ASSERT_EQ(setenv("LU_TEST_HOLD_INIT", "1", 1), 0);
    std::thread loading([] { LU_SDK_LogOn(kQqy, "127.0.0.1", 1, "u", "p"); });
    // Bounded wait for the library to map the plug-in; its own query then waits for Init.
    const std::string qqy = PluginFile("QQY");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (PluginSymbol(qqy, "QQY_TestAwaitInit") == nullptr &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    auto await_init = reinterpret_cast<int (*)()>(PluginSymbol(qqy, "QQY_TestAwaitInit"));
    auto init_waits = reinterpret_cast<int (*)()>(PluginSymbol(qqy, "QQY_TestInitWaits"));
    auto release_init = reinterpret_cast<void (*)()>(PluginSymbol(qqy, "QQY_TestReleaseInit"));
    if (await_init == nullptr || init_waits == nullptr || release_init == nullptr) {
        ADD_FAILURE() << "the plug-in was not loaded within 20 s";
        loading.join();  // its Init lets go by itself after its bound
        return;
    }
    const bool held = await_init() == 1;

    const int switched = LU_SDK_SwitchPreviewStream(preview, LU_PREVIEW_SUBSTREAM);
    LU_SDK_AbortStart(7);
    const bool still_held = init_waits() == 1;
    release_init();
    loading.join();
    unsetenv("LU_TEST_HOLD_INIT");

    EXPECT_TRUE(held) << "the load never reached the plug-in's Init";
    EXPECT_EQ(switched, 0);
    EXPECT_TRUE(still_held) << "the switch or the abort waited for the other plug-in's load";
    const auto journal = Recorder::Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(),
                         "Switch " + std::to_string(preview_id) + " " +
                             std::to_string(LU_PREVIEW_SUBSTREAM)),
              1);
    LU_SDK_StopPreview(preview);
    LU_SDK_LogOff(device);
}

}  // namespace
