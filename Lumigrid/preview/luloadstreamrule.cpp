/*
 * Turns timed skipping readings into a wish for the sub-stream or the main stream, and returns
 * true only for a reading that flips it. Skipping readings extend a run that must last the
 * overload time; quiet ones are measured from the last skipping reading. Each flip to the
 * sub-stream also sets the wait before the next return.
 */
#include "preview/luloadstreamrule.h"

#include <algorithm>

constexpr qint64 LuLoadStreamRule::kOverloadAfterMs;
constexpr qint64 LuLoadStreamRule::kRecoverAfterMs;
constexpr qint64 LuLoadStreamRule::kGapMs;
constexpr int LuLoadStreamRule::kMaxRecoverFactor;

LuLoadStreamRule::LuLoadStreamRule(qint64 overload_after_ms, qint64 recover_after_ms)
    : overload_after_ms_(overload_after_ms),
      recover_after_ms_(recover_after_ms),
      recover_wait_ms_(recover_after_ms) {}

void LuLoadStreamRule::Reset() {
    *this = LuLoadStreamRule(overload_after_ms_, recover_after_ms_);
}

bool LuLoadStreamRule::Observe(bool skipping, qint64 now_ms) {
    if (!skipping) {
        if (!wants_sub_ || now_ms - last_skip_ms_ < recover_wait_ms_) return false;
        wants_sub_ = false;
        returned_ = true;
        returned_at_ms_ = now_ms;
        decided_after_ms_ = now_ms - last_skip_ms_;
        return true;
    }
    if (!in_run_ || now_ms - last_skip_ms_ > kGapMs) {
        in_run_ = true;
        run_began_ms_ = now_ms;
    }
    last_skip_ms_ = now_ms;
    if (wants_sub_ || now_ms - run_began_ms_ < overload_after_ms_) return false;
    wants_sub_ = true;
    decided_after_ms_ = now_ms - run_began_ms_;
    // The main stream held for less than the sub-stream was given: it will not hold next time
    // either, unless the next wait is longer.
    const bool came_back_soon = returned_ && run_began_ms_ - returned_at_ms_ < recover_wait_ms_;
    // With the default 60 s, early relapses give waits of 120, 240, 480 and then 960 s, the cap; a
    // run that begins exactly one wait after the return goes back to 60 s.
    recover_wait_ms_ = came_back_soon
                           ? std::min(recover_wait_ms_ * 2, recover_after_ms_ * kMaxRecoverFactor)
                           : recover_after_ms_;
    return true;
}
