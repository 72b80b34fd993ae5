/*
 * Adds a base to each stream time to get its live moment; the base is the smallest recent gap
 * between arrival and stream time, and timed packets lower, raise or replace it.
 */
#include "LiveClock.h"

#include <algorithm>

constexpr std::chrono::microseconds LiveClock::kTimelineJump;
constexpr int64_t LiveClock::kDriftPerMille;
constexpr std::chrono::microseconds LiveClock::kLateArrival;
constexpr std::chrono::microseconds LiveClock::kLateSpell;

int64_t LiveClock::DueUs(bool timed, int64_t pts_us, int64_t arrival_us) {
    if (!timed) return arrival_us;
    const int64_t offset = arrival_us - pts_us;
    if (!base_known_ || pts_us < last_pts_us_ || pts_us - last_pts_us_ > kTimelineJump.count()) {
        base_known_ = true;
        base_us_ = offset;
    } else {
        // Packets arriving 40 ms apart let the base rise by 80 us (40000 * 2 / 1000); a smaller
        // offset still lowers it at once.
        const int64_t drift = (arrival_us - last_arrival_us_) * kDriftPerMille / 1000;
        base_us_ = std::min(offset, base_us_ + drift);
    }
    last_pts_us_ = pts_us;
    last_arrival_us_ = arrival_us;
    if (offset - base_us_ <= late_arrival_us_) {
        arriving_late_ = false;
    } else if (!arriving_late_) {
        arriving_late_ = true;
        late_since_us_ = arrival_us;
    } else if (arrival_us - late_since_us_ > late_spell_us_) {
        // This packet then counts as live: its due time equals its arrival.
        base_us_ = offset;
        arriving_late_ = false;
    }
    return pts_us + base_us_;
}
