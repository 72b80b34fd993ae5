// Decides, packet by packet, whether a preview that fell behind live decodes or discards.
#pragma once

#include <chrono>
#include <cstdint>

// Keeps a preview within a bound of live when decoding is slower than the stream: once the
// packet about to be decoded lags live by more than the bound, compressed packets are
// discarded undecoded up to the next key frame, and decoding starts again from there (the
// decoder is flushed first: nothing before that key frame may be referenced). With a
// camera's IPPP stream, where every picture refers to the one before, that key frame is the
// first place decoding can start again, so the CPU goes only to pictures that can be shown.
//
// A stream that marks no key frame (or a GOP longer than kGiveUp) is decoded again after
// kGiveUp of discarding, and is not skipped again until a key frame has been seen: damaged
// pictures beat none.
//
// Pure arithmetic on the lags it is given: no clock, no locks. Owned by the decoding thread.
class LiveSkip {
public:
    // Discarding this long without meeting a key frame gives up (see the class comment).
    static constexpr std::chrono::milliseconds kGiveUp{10000};

    enum class Verdict {
        kDecode,
        kDiscardFirst,  // starts a spell of discarding: flush the decoder, discard
        kDiscard,
    };

    // |bound| 0: never discards.
    explicit LiveSkip(std::chrono::milliseconds bound = std::chrono::milliseconds(0))
        : bound_us_(std::chrono::microseconds(bound).count()) {}

    // The fate of the next packet in decoding order: it lags live by |lag_us| at |now_us|
    // (steady clock, microseconds) and is a key frame when |key|.
    Verdict Judge(int64_t lag_us, bool key, int64_t now_us);

    // Discarding now.
    bool skipping() const { return skipping_; }
    // Packets discarded since construction.
    int64_t skipped() const { return skipped_; }
    // Packets discarded in the spell that ended last or is under way.
    int64_t spell_skipped() const { return spell_skipped_; }
    // When the current (or last) spell began, microseconds of the clock given to Judge.
    int64_t spell_start_us() const { return spell_start_us_; }

private:
    int64_t bound_us_;
    bool skipping_ = false;
    // False after a give-up, until a key frame comes.
    bool armed_ = true;
    int64_t spell_start_us_ = 0;
    int64_t skipped_ = 0;
    int64_t spell_skipped_ = 0;
};
