// The live clock and the skip rule fed made-up stream and arrival times: where a packet is
// live, when a preview starts discarding, where it decodes again, and that camera clock jumps
// or missing time stamps never make it discard (nor stop it for good).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include "LiveClock.h"
#include "LiveSkip.h"

namespace {

// Arrival times sit on a clock of their own, far from the stream's.
constexpr int64_t kBase = 5000000;
// No stream time (RTSP's first packets).
constexpr int64_t kNone = INT64_MIN;

struct ClockStep {
    int64_t ts_ms;
    int64_t arrival_ms;
    int64_t due_ms;
};

struct ClockCase {
    const char* name;
    std::vector<ClockStep> steps;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(LiveClockTest, PlacesEveryPacket) {
    LiveClock clock;
    int i = 0;
    for (const ClockStep& s : GetParam().steps) {
        const bool timed = s.ts_ms != kNone;
        // The base drifts by up to kDriftPerMille of the time passed.
        EXPECT_NEAR(clock.DueUs(timed, timed ? s.ts_ms * 1000 : 0, (kBase + s.arrival_ms) * 1000),
                    (kBase + s.due_ms) * 1000, 5000)
            << "packet " << i << " (stream " << s.ts_ms << " ms, arrival " << s.arrival_ms
            << " ms)";
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clock, LiveClockTest,
    ::testing::Values(
        ClockCase{"SteadyStreamIsLiveOnArrival", {{0, 0, 0}, {40, 40, 40}, {80, 80, 80}}},
        // Packets without a time are live when they come; the first time stamp sets the base.
        ClockCase{"UntimedPacketsAreLiveOnArrival",
                  {{kNone, 0, 0}, {kNone, 40, 40}, {9000, 80, 80}, {9040, 120, 120}}},
        // Arrival jitter: the earliest packet so far is the base.
        ClockCase{"EarliestArrivalIsTheBase",
                  {{0, 100, 100}, {40, 40, 40}, {80, 200, 80}, {120, 120, 120}}},
        // A stall of the network, then everything at once: the burst is behind live.
        ClockCase{"BurstAfterAStallKeepsTheBase",
                  {{0, 0, 0}, {40, 40, 40}, {80, 1540, 80}, {120, 1540, 120}, {1540, 1540, 1540}}},
        // The camera's clock jumps (a restart, a clock set): a new timeline, live on arrival.
        ClockCase{"ClockJumpForwardStartsAfresh",
                  {{0, 0, 0}, {40, 40, 40}, {600000, 80, 80}, {600040, 120, 120}}},
        ClockCase{"ClockJumpBackStartsAfresh",
                  {{600000, 0, 0}, {600040, 40, 40}, {0, 80, 80}, {40, 120, 120}}},
        // A camera clock at half our speed: arriving later and later than the base says; once that
        // lasted kLateSpell the base moves, and the packets are live again.
        ClockCase{"LongLateArrivalMovesTheBase",
                  {{0, 0, 0},
                   {400, 800, 400},
                   {800, 1600, 800},
                   {1200, 2400, 2400},
                   {1240, 2460, 2440}}}),
    [](const ::testing::TestParamInfo<ClockCase>& i) { return i.param.name; });

// One packet in decoding order: its stream time, arrival, whether a key frame, the moment the
// decoding thread takes it, and the verdict.
constexpr LiveSkip::Verdict D = LiveSkip::Verdict::kDecode;
constexpr LiveSkip::Verdict F = LiveSkip::Verdict::kDiscardFirst;
constexpr LiveSkip::Verdict S = LiveSkip::Verdict::kDiscard;

struct SkipStep {
    int64_t ts_ms;
    int64_t arrival_ms;
    bool key;
    int64_t taken_ms;
    LiveSkip::Verdict verdict;
};

struct SkipCase {
    const char* name;
    int bound_ms;
    std::vector<SkipStep> steps;
};

void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveSkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(LiveSkipTest, DecodesOrDiscardsEveryPacket) {
    const SkipCase& c = GetParam();
    LiveClock clock;
    LiveSkip skip{std::chrono::milliseconds(c.bound_ms)};
    int i = 0;
    int64_t discarded = 0;
    for (const SkipStep& s : c.steps) {
        const bool timed = s.ts_ms != kNone;
        const int64_t due =
            clock.DueUs(timed, timed ? s.ts_ms * 1000 : 0, (kBase + s.arrival_ms) * 1000);
        const int64_t taken = (kBase + s.taken_ms) * 1000;
        const LiveSkip::Verdict v = skip.Judge(LiveClock::LagUs(taken, due), s.key, taken);
        EXPECT_EQ(static_cast<int>(v), static_cast<int>(s.verdict))
            << "packet " << i << " (stream " << s.ts_ms << " ms, arrival " << s.arrival_ms
            << " ms, taken " << s.taken_ms << " ms)";
        if (v != D) ++discarded;
        EXPECT_EQ(skip.skipping(), v != D) << "packet " << i;
        ++i;
    }
    EXPECT_EQ(skip.skipped(), discarded);
}

INSTANTIATE_TEST_SUITE_P(
    Skip, LiveSkipTest,
    ::testing::Values(
        SkipCase{"SteadyStreamDecodesAll",
                 500,
                 {{0, 0, true, 0, D}, {40, 40, false, 45, D}, {80, 80, false, 90, D}}},
        // Decoding falls 150 ms further behind with every packet: past the bound the
        // packets are discarded up to the next key frame, which is decoded again.
        SkipCase{"SlowDecoderSkipsToTheNextKeyFrame",
                 500,
                 {{0, 0, true, 0, D},
                  {40, 40, false, 190, D},
                  {80, 80, false, 380, D},
                  {120, 120, false, 570, D},
                  {160, 160, false, 760, F},
                  {200, 200, false, 761, S},
                  {240, 240, false, 762, S},
                  {280, 280, true, 763, D},
                  {320, 320, false, 400, D}}},
        // A key frame is decoded whatever its lag: decoding can always start there.
        SkipCase{"KeyFramePastTheBoundIsDecoded",
                 500,
                 {{0, 0, true, 0, D}, {40, 40, true, 900, D}, {80, 80, false, 901, F}}},
        // Everything the network held for 1.5 s at once: behind live, discarded up to a key
        // frame, and what follows on time is decoded.
        SkipCase{"BurstAfterAStallIsDiscarded",
                 500,
                 {{0, 0, true, 0, D},
                  {40, 40, false, 40, D},
                  {80, 1540, false, 1540, F},
                  {120, 1540, false, 1541, S},
                  {1480, 1540, true, 1542, D},
                  {1520, 1540, false, 1543, D},
                  {1560, 1560, false, 1560, D}}},
        // A camera whose clock jumps, either way, is not behind.
        SkipCase{"ClockJumpsNeverSkip",
                 500,
                 {{0, 0, true, 0, D},
                  {40, 40, false, 40, D},
                  {600000, 80, false, 80, D},
                  {600040, 120, false, 120, D},
                  {1000, 160, false, 160, D},
                  {1040, 200, false, 200, D}}},
        // Without time stamps only the wait for the decoder counts.
        SkipCase{"UntimedPacketsCountTheirWait",
                 500,
                 {{kNone, 0, true, 0, D},
                  {kNone, 40, false, 400, D},
                  {kNone, 80, false, 700, F},
                  {kNone, 120, true, 701, D},
                  {kNone, 160, false, 170, D}}},
        SkipCase{"BoundZeroNeverSkips",
                 0,
                 {{0, 0, true, 0, D}, {40, 40, false, 5000, D}, {80, 80, false, 9000, D}}},
        // A stream that marks no key frame: after kGiveUp of discarding it is decoded again
        // and not skipped until a key frame shows that skipping can end.
        SkipCase{"GivesUpWithoutKeyFrames",
                 500,
                 {{0, 0, true, 0, D},
                  {40, 40, false, 600, F},
                  {80, 80, false, 5000, S},
                  {120, 120, false, 10600, S},
                  {160, 160, false, 10601, D},
                  {200, 200, false, 11000, D},
                  {240, 240, true, 11001, D},
                  {280, 280, false, 11002, F}}}),
    [](const ::testing::TestParamInfo<SkipCase>& i) { return i.param.name; });

// Thirty seconds of a 25 fps camera with a key frame every 2 s, read on time, and a decoder
// that needs 60 ms per picture (it can keep up with two thirds of them). The lag stays within
// the bound plus one picture's decoding, packets are discarded, and the decoder is busy with
// pictures that can be shown for most of its time.
TEST(LiveSkipTest, SlowDecoderStaysWithinTheBound) {
    constexpr int64_t kFrameUs = 40000;
    constexpr int64_t kDecodeUs = 60000;
    constexpr int64_t kBoundUs = 500000;
    constexpr int kPackets = 25 * 30;
    LiveClock clock;
    LiveSkip skip{std::chrono::milliseconds(kBoundUs / 1000)};
    int64_t free_at_us = 0;
    int64_t worst_lag_us = 0;
    int decoded = 0;
    for (int i = 0; i < kPackets; ++i) {
        const int64_t arrival = kBase * 1000 + i * kFrameUs;
        const int64_t due = clock.DueUs(true, i * kFrameUs, arrival);
        const int64_t taken = std::max(arrival, free_at_us);
        const int64_t lag = LiveClock::LagUs(taken, due);
        if (skip.Judge(lag, i % 50 == 0, taken) != LiveSkip::Verdict::kDecode) {
            free_at_us = taken;
            continue;
        }
        ++decoded;
        free_at_us = taken + kDecodeUs;
        worst_lag_us = std::max(worst_lag_us, LiveClock::LagUs(free_at_us, due));
    }
    EXPECT_LE(worst_lag_us, kBoundUs + kDecodeUs);
    EXPECT_GT(skip.skipped(), 0);
    EXPECT_EQ(skip.skipped() + decoded, kPackets);
    // The decoder's capacity is 500 pictures; each spell costs at most the rest of a GOP.
    EXPECT_GE(decoded, kPackets / 2);
}

}  // namespace
