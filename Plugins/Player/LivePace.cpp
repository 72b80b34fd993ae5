#include "LivePace.h"

#include <algorithm>

constexpr std::chrono::milliseconds LivePace::kLateLimit;
constexpr std::chrono::milliseconds LivePace::kGiveUp;
constexpr std::chrono::microseconds LivePace::kTimelineJump;
constexpr int64_t LivePace::kDriftPerMille;

bool LivePace::IsLate(int64_t pts_us, int64_t arrival_us) {
    using std::chrono::microseconds;
    const int64_t offset = arrival_us - pts_us;
    if (!pace_known_ || pts_us < last_pts_us_ || pts_us - last_pts_us_ > kTimelineJump.count()) {
        pace_known_ = true;
        pace_offset_us_ = offset;
    } else {
        const int64_t drift = (arrival_us - last_arrival_us_) * kDriftPerMille / 1000;
        pace_offset_us_ = std::min(offset, pace_offset_us_ + drift);
    }
    last_pts_us_ = pts_us;
    last_arrival_us_ = arrival_us;
    if (offset - pace_offset_us_ <= microseconds(kLateLimit).count()) {
        late_ = false;
        return false;
    }
    if (!late_) {
        late_ = true;
        late_since_us_ = arrival_us;
    }
    if (arrival_us - late_since_us_ > microseconds(kGiveUp).count()) {
        // Dropping did not catch up: decoding alone is slower than the stream. Showing
        // pictures late beats showing none; the lag reached becomes the pace.
        pace_offset_us_ = offset;
        late_ = false;
        return false;
    }
    return true;
}
