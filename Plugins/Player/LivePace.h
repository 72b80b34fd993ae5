// Decides, picture by picture, whether a live preview can afford to draw or must drop.
#pragma once

#include <chrono>
#include <cstdint>

// Keeps a preview live: fed each picture's stream time and the time it came out of the
// decoder, it says whether drawing that picture would hold the window behind live.
//
// The smallest gap seen between arrival and stream time is the pace of a preview that
// keeps up; a picture whose gap exceeds it by kLateLimit is late. Pure arithmetic on the
// times it is given: no clock, no locks. Owned and used by one thread (the pull thread).
class LivePace {
public:
    // A picture this much later than the stream's pace is dropped before it is scaled.
    static constexpr std::chrono::milliseconds kLateLimit{120};
    // Dropping pictures this long without catching up means decoding is the bottleneck.
    static constexpr std::chrono::milliseconds kGiveUp{1000};
    // Stream times further apart than this between two pictures are a new timeline (a
    // restarted camera, the first sender report), not lateness.
    static constexpr std::chrono::microseconds kTimelineJump{2000000};
    // How fast the pace may drift towards later arrival: the camera's clock may run a little
    // slower than ours, while a preview that falls behind loses far more than this.
    static constexpr int64_t kDriftPerMille = 2;

    // True when the picture of stream time |pts_us| that arrived at |arrival_us| (both in
    // microseconds, each on its own monotonic clock) should be dropped to stay live.
    bool IsLate(int64_t pts_us, int64_t arrival_us);

private:
    bool pace_known_ = false;
    int64_t pace_offset_us_ = 0;  // arrival minus stream time of a preview that keeps up
    int64_t last_pts_us_ = 0;
    int64_t last_arrival_us_ = 0;
    bool late_ = false;  // the previous picture was late, since late_since_us_
    int64_t late_since_us_ = 0;
};
