// Decides, picture by picture, whether a live preview can afford to draw or must drop.
#pragma once

#include <chrono>
#include <cstdint>

#include "LiveClock.h"

// Keeps a preview live: fed each picture's stream time and the time it came out of the
// decoder, it says whether drawing that picture would hold the window behind live.
//
// The pace of a preview that keeps up is a LiveClock over the pictures' decoder times; a
// picture that comes more than kLateLimit after its live moment is late, and late pictures
// for kGiveUp move the pace (see kGiveUp). Pure arithmetic on the times it is given: no
// clock, no locks. Owned and used by one thread (the pull thread).
class LivePace {
public:
    // A picture this much later than the stream's pace is dropped before it is scaled.
    static constexpr std::chrono::milliseconds kLateLimit{120};
    // Dropping pictures this long without catching up means decoding is the bottleneck:
    // showing pictures late beats showing none, so the lag reached becomes the pace.
    static constexpr std::chrono::milliseconds kGiveUp{1000};
    static constexpr int64_t kDriftPerMille = LiveClock::kDriftPerMille;

    // True when the picture of stream time |pts_us| that arrived at |arrival_us| (both in
    // microseconds, each on its own monotonic clock) should be dropped to stay live.
    bool IsLate(int64_t pts_us, int64_t arrival_us) {
        return LiveClock::LagUs(arrival_us, pace_.DueUs(true, pts_us, arrival_us)) >
               std::chrono::microseconds(kLateLimit).count();
    }

private:
    LiveClock pace_{kLateLimit, kGiveUp};
};
