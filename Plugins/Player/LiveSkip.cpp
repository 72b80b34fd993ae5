/*
 * Runs a small state machine: lag past the bound starts a spell of discarding, which a key frame
 * or the time limit ends.
 */
#include "LiveSkip.h"

constexpr std::chrono::milliseconds LiveSkip::kGiveUp;

LiveSkip::Verdict LiveSkip::Judge(int64_t lag_us, bool key, int64_t now_us) {
    if (key) {
        // Decoding can start here whatever the lag: nothing before it is needed.
        armed_ = true;
        skipping_ = false;
        return Verdict::kDecode;
    }
    if (skipping_) {
        if (now_us - spell_start_us_ <= std::chrono::microseconds(kGiveUp).count()) {
            ++skipped_;
            ++spell_skipped_;
            return Verdict::kDiscard;
        }
        skipping_ = false;
        // If it stayed armed, the next packet still lagging past the bound would start another
        // spell at once.
        armed_ = false;
        return Verdict::kDecode;
    }
    if (bound_us_ <= 0 || !armed_ || lag_us <= bound_us_) return Verdict::kDecode;
    skipping_ = true;
    spell_start_us_ = now_us;
    spell_skipped_ = 1;
    ++skipped_;
    return Verdict::kDiscardFirst;
}
