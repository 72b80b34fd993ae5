// The GUI heartbeat on a real event loop: a stall of the thread shows up as lateness in the
// window it happened in, and is gone again from the next one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QThread>

#include "health/luguiheartbeat.h"

namespace {

TEST(GuiHeartbeat, AStallShowsInItsWindowOnly) {
    LuGuiHeartbeat heartbeat(std::chrono::milliseconds(500));
    EXPECT_EQ(LuGuiHeartbeat::Current(), nullptr);
    heartbeat.Start();
    EXPECT_EQ(LuGuiHeartbeat::Current(), &heartbeat);
    EXPECT_EQ(heartbeat.WorstLatenessMs(), 0) << "nothing before the first window";
    QTest::qWait(100);

    // The stall under test: the thread the heartbeat lives on does not run its events.
    QThread::msleep(300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return heartbeat.WorstLatenessMs() >= 250; }, 5000))
        << heartbeat.WorstLatenessMs();
    // Windows without a stall follow; a loaded test machine may still be a little late.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heartbeat.WorstLatenessMs() < 250; }, 5000))
        << heartbeat.WorstLatenessMs();
}

}  // namespace
