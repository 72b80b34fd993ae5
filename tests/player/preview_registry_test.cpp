// The registry both device plug-ins keep their previews in: ids, and how window events and
// stops of previews wait (or do not wait) for each other. The previews are stand-ins whose
// window event can be held at a gate, so every order below is forced, not hoped for.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlayerTestSupport.h"
#include "PreviewRegistry.h"

namespace {

using std::chrono::milliseconds;

// No wait below may outlast this: a broken registry fails the test instead of hanging it.
const milliseconds kBound{10000};

// What happened to the previews, in order.
class Journal {
public:
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(what);
    }
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Holds a window event until the test opens it.
class Gate {
public:
    // Called by the event: says it is inside, then waits to be let through.
    bool Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        inside_ = true;
        cv_.notify_all();
        return cv_.wait_for(lock, kBound, [this] { return open_; });
    }
    bool WaitInside() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kBound, [this] { return inside_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool inside_ = false;
    bool open_ = false;
};

class FakePreview {
public:
    FakePreview(std::string name, Journal* journal, Gate* gate = nullptr, int result = 0)
        : name_(std::move(name)), journal_(journal), gate_(gate), result_(result) {}
    ~FakePreview() { journal_->Add(name_ + " freed"); }

    int DoDefEvent(DEF_EVENT_ /*event*/, const char* data) {
        if (gate_ != nullptr && !gate_->Pass()) journal_->Add(name_ + " gate never opened");
        journal_->Add(name_ + " event " + data);
        return result_;
    }
    void Stop() { journal_->Add(name_ + " stopped"); }

private:
    std::string name_;
    Journal* journal_;
    Gate* gate_;
    int result_;
};

using Registry = PreviewRegistry<FakePreview>;

TEST(PreviewRegistryTest, IdsStartAt101AndAreNeverReused) {
    Journal journal;
    Registry registry;
    const int a = registry.Add(std::make_unique<FakePreview>("a", &journal));
    const int b = registry.Add(std::make_unique<FakePreview>("b", &journal, nullptr, 1));
    EXPECT_EQ(a, 101);
    EXPECT_EQ(b, 102);
    EXPECT_EQ(registry.PushEvent(b, DEF_EVENT_RESIZE, "1"), 1) << "the event's own result";
    EXPECT_TRUE(registry.Stop(a));
    EXPECT_EQ(registry.Add(std::make_unique<FakePreview>("c", &journal)), 103);
    EXPECT_EQ(registry.PushEvent(a, DEF_EVENT_RESIZE, "2"), -1) << "stopped";
    EXPECT_EQ(registry.PushEvent(999, DEF_EVENT_RESIZE, "3"), -1) << "never started";
    EXPECT_FALSE(registry.Stop(a));
    EXPECT_FALSE(registry.Stop(999));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"b event 1", "a stopped", "a freed"}));
}

// While a's event is held, b's event and b's stop run to their end.
TEST(PreviewRegistryTest, EventOfOnePreviewDoesNotWaitForAnothersEvent) {
    Journal journal;
    Gate gate;
    Registry registry;
    const int a = registry.Add(std::make_unique<FakePreview>("a", &journal, &gate));
    const int b = registry.Add(std::make_unique<FakePreview>("b", &journal));
    std::thread held([&] { registry.PushEvent(a, DEF_EVENT_RESIZE, "held"); });
    ASSERT_TRUE(gate.WaitInside());

    std::thread other([&] { registry.PushEvent(b, DEF_EVENT_RESIZE, "free"); });
    other.join();
    EXPECT_TRUE(registry.Stop(b));
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"b event free", "b stopped", "b freed"}));

    gate.Open();
    held.join();
    EXPECT_EQ(journal.Entries().back(), "a event held");
}

// A stop takes the preview out at once (a new event finds nothing), but stops and frees it
// only after the event that was already running on it is out.
TEST(PreviewRegistryTest, StopWaitsForTheRunningEventOfThatPreview) {
    Journal journal;
    Gate gate;
    Registry registry;
    const int a = registry.Add(std::make_unique<FakePreview>("a", &journal, &gate));
    std::thread held([&] { EXPECT_EQ(registry.PushEvent(a, DEF_EVENT_RESIZE, "held"), 0); });
    ASSERT_TRUE(gate.WaitInside());

    std::thread stopper([&] { EXPECT_TRUE(registry.Stop(a)); });
    EXPECT_TRUE(lutest::WaitUntil([&] { return !registry.Contains(a); }, kBound));
    EXPECT_EQ(registry.PushEvent(a, DEF_EVENT_RESIZE, "late"), -1);
    gate.Open();
    held.join();
    stopper.join();
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"a event held", "a stopped", "a freed"}));
}

}  // namespace
