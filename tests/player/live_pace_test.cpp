// The live pacing rule fed made-up stream and arrival times: when a picture is late, when a
// new timeline starts, how much clock drift it forgives, when it gives up dropping, and that
// a preview whose drawing is slower than the stream stays near live.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include "LivePace.h"

namespace {

// One picture: its stream time, the time it came out of the decoder, and the verdict.
struct Step {
    int64_t pts_ms;
    int64_t arrival_ms;
    bool late;
};

struct PaceCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.name;
}

// Arrival times sit on a clock of their own, far from the stream's.
constexpr int64_t kBase = 5000000;

class LivePaceCaseTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(LivePaceCaseTest, JudgesEveryPicture) {
    LivePace pace;
    int i = 0;
    for (const Step& s : GetParam().steps) {
        EXPECT_EQ(pace.IsLate(s.pts_ms * 1000, (kBase + s.arrival_ms) * 1000), s.late)
            << "picture " << i << " (stream " << s.pts_ms << " ms, arrival " << s.arrival_ms
            << " ms)";
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pace, LivePaceCaseTest,
    ::testing::Values(
        // Whatever its offset, the first picture sets the pace.
        PaceCase{"FirstPictureIsOnTime", {{0, 9000, false}}},
        PaceCase{"SteadyStreamIsOnTime",
                 {{0, 0, false}, {40, 40, false}, {80, 80, false}, {120, 120, false}}},
        // A picture at the limit is still on time; one just past it is not.
        PaceCase{"LateOnlyPastTheLimit",
                 {{0, 0, false}, {40, 160, false}, {80, 201, true}, {120, 120, false}}},
        // Arrival jitter: the earliest picture so far is the pace, later ones are measured
        // against it.
        PaceCase{"EarliestArrivalIsThePace",
                 {{0, 100, false}, {40, 40, false}, {80, 200, false}, {120, 281, true}}},
        // A stream time that jumps ahead by more than the timeline limit, or goes back, is a
        // new timeline (a restarted camera): its offset becomes the pace, nothing is late.
        PaceCase{"TimelineJumpForwardStartsAfresh",
                 {{0, 0, false}, {40, 40, false}, {2041, 3000, false}, {2081, 3040, false}}},
        PaceCase{"TimelineWithinTheJumpLimitIsKept",
                 {{0, 0, false}, {40, 40, false}, {2040, 3000, true}}},
        PaceCase{"StreamTimeGoingBackStartsAfresh",
                 {{1000, 0, false}, {1040, 40, false}, {0, 500, false}, {40, 540, false}}},
        // Late since the first late picture for more than a second: the lag becomes the
        // pace, and pictures at that lag are on time again.
        PaceCase{"GivesUpAfterASecondOfDropping",
                 {{0, 0, false},
                  {40, 500, true},
                  {80, 1000, true},
                  {120, 1500, true},
                  {160, 1501, false},
                  {200, 1541, false},
                  {240, 1710, true}}},
        // An on-time picture ends a late spell: the give-up second starts again.
        PaceCase{"OnTimePictureRestartsTheGiveUpSecond",
                 {{0, 0, false},
                  {40, 500, true},
                  {560, 520, false},
                  {600, 1400, true},
                  {640, 2300, true},
                  {680, 2401, false}}}),
    [](const ::testing::TestParamInfo<PaceCase>& i) { return i.param.name; });

struct DriftCase {
    const char* name;
    int64_t slower_per_mille;  // how much slower the camera's clock runs than ours
    bool any_late;
};

void PrintTo(const DriftCase& c, std::ostream* os) {
    *os << c.name;
}

class LivePaceDriftTest : public ::testing::TestWithParam<DriftCase> {};

// Five minutes of a 25 fps stream, each picture arriving as the camera's clock says: a
// camera clock up to kDriftPerMille slower than ours never makes a picture late, while one
// falling further behind does (the lag would pass the late limit after about 15 s).
TEST_P(LivePaceDriftTest, ForgivesOnlyASlightlySlowCameraClock) {
    LivePace pace;
    bool any_late = false;
    for (int64_t pts_us = 0; pts_us < 300 * 1000000LL; pts_us += 40000) {
        const int64_t arrival_us = pts_us + pts_us * GetParam().slower_per_mille / 1000;
        any_late = pace.IsLate(pts_us, kBase * 1000 + arrival_us) || any_late;
    }
    EXPECT_EQ(any_late, GetParam().any_late);
}

INSTANTIATE_TEST_SUITE_P(
    Drift, LivePaceDriftTest,
    ::testing::Values(DriftCase{"SameClock", 0, false},
                      DriftCase{"AtTheDriftLimit", LivePace::kDriftPerMille, false},
                      DriftCase{"FiveTimesTheLimit", 5 * LivePace::kDriftPerMille, true}),
    [](const ::testing::TestParamInfo<DriftCase>& i) { return i.param.name; });

// A 25 fps stream whose every drawn picture costs 100 ms (decoding costs nothing): the
// pictures are judged one after another as they come out of a single pull thread. Dropping
// keeps the window within the late limit of live and shows about 10 of every 25 pictures;
// a player that drew every picture would fall 60 ms further behind with each one.
TEST(LivePaceTest, OverloadedPreviewDropsPicturesAndStaysNearLive) {
    constexpr int64_t kFrameUs = 40000;
    constexpr int64_t kDrawUs = 100000;
    constexpr int kPictures = 25 * 30;
    LivePace pace;
    int64_t busy_until_us = 0;
    int64_t max_lag_us = 0;
    int shown = 0, dropped = 0;
    for (int i = 0; i < kPictures; ++i) {
        const int64_t sent_us = i * kFrameUs;
        const int64_t arrival_us = std::max(sent_us, busy_until_us);
        if (pace.IsLate(sent_us, kBase * 1000 + arrival_us)) {
            ++dropped;
            busy_until_us = arrival_us;
            continue;
        }
        ++shown;
        max_lag_us = std::max(max_lag_us, arrival_us - sent_us);
        busy_until_us = arrival_us + kDrawUs;
    }
    EXPECT_LE(max_lag_us, std::chrono::microseconds(LivePace::kLateLimit).count() + kDrawUs);
    EXPECT_GT(dropped, kPictures / 2);
    EXPECT_GE(shown, kPictures * 9 / 25);
}

}  // namespace
