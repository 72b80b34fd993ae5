// Whether a preview that keeps skipping pictures undecoded should play its camera's sub-stream.
#pragma once

#include <QtGlobal>

// Fed with a preview's "skipping" figure at every reading of its figures. A preview that has
// been skipping for |overload_after_ms| asks for the sub-stream; once it has skipped nothing
// for the recovery wait it asks for its main stream again. The wait is |recover_after_ms|,
// doubled (up to kMaxRecoverFactor times) each time the main stream overloads again sooner
// than that wait after a return, so a wall that cannot carry the main stream settles on the
// sub-stream instead of switching back and forth; a main stream that held longer resets it.
//
// A run of skipping survives readings without it shorter than kGapMs: under steady overload
// the player skips to each key frame and decodes a while in between.
//
// Threads: a plain value; its owner serialises the calls.
class LuLoadStreamRule {
public:
    // Long enough that a burst (a busy minute of the machine, a camera's reconnect) is waited
    // out on the main stream.
    static constexpr qint64 kOverloadAfterMs = 10000;
    // The sub-stream costs detail: try the main stream again once the load has been gone a
    // minute.
    static constexpr qint64 kRecoverAfterMs = 60000;
    // Longer than a key-frame interval of usual cameras (1 to 2 s).
    static constexpr qint64 kGapMs = 2000;
    // A quarter of an hour after a minute: a wall whose load changes with the hour still gets
    // its main stream back.
    static constexpr int kMaxRecoverFactor = 16;

    explicit LuLoadStreamRule(qint64 overload_after_ms = kOverloadAfterMs,
                              qint64 recover_after_ms = kRecoverAfterMs);

    // One reading at |now_ms| (monotonic, never going back): whether the preview is skipping.
    // True when WantsSub() changed with it.
    bool Observe(bool skipping, qint64 now_ms);
    bool WantsSub() const { return wants_sub_; }
    // What decided the latest change: how long the preview had been skipping (to the
    // sub-stream) or had skipped nothing (back to the main stream).
    qint64 DecidedAfterMs() const { return decided_after_ms_; }
    // Forgets every reading: a new preview.
    void Reset();

private:
    // Fixed at construction.
    qint64 overload_after_ms_;
    qint64 recover_after_ms_;

    bool wants_sub_ = false;
    bool in_run_ = false;
    qint64 run_began_ms_ = 0;
    qint64 last_skip_ms_ = 0;
    qint64 recover_wait_ms_;
    bool returned_ = false;
    qint64 returned_at_ms_ = 0;
    qint64 decided_after_ms_ = 0;
};
