// Places each packet of a live stream on our own clock: the moment it would be live.
#pragma once

#include <chrono>
#include <cstdint>

// Fed each packet as it arrives, it gives the steady-clock moment at which that packet would
// be shown by a preview that keeps up; how far "now" is past that moment is the packet's lag
// behind live. The smallest gap seen between arrival and stream time is the base (a packet
// that came that early was live when it came); a packet without a stream time is live when
// it arrives (RTSP gives the first packets none until the first sender report). Packets that
// keep arriving later than the base says for kLateSpell are a new base: a camera clock that
// runs slower than ours, or a network path that got longer, is no lag a preview can win
// back by discarding, while a burst after a stall of the network is (it arrives at once).
//
// Pure arithmetic on the times it is given: no clock, no locks. Owned by the thread that
// reads the stream.
class LiveClock {
public:
    // Stream times further apart than this between two packets are a new timeline (a
    // restarted camera, the first sender report), not lag.
    static constexpr std::chrono::microseconds kTimelineJump{2000000};
    // How fast the base may drift towards later arrival: the camera's clock may run a little
    // slower than ours, while a stream that falls behind loses far more than this.
    static constexpr int64_t kDriftPerMille = 2;
    // Arriving later than the base by more than kLateArrival for longer than kLateSpell
    // moves the base (see the class comment).
    static constexpr std::chrono::microseconds kLateArrival{300000};
    static constexpr std::chrono::microseconds kLateSpell{1000000};

    // |late_arrival| and |late_spell|: how much later than the base, for how long, makes a
    // new base (kLateArrival and kLateSpell for packets; the drop-late rule uses its own).
    explicit LiveClock(std::chrono::microseconds late_arrival = kLateArrival,
                       std::chrono::microseconds late_spell = kLateSpell)
        : late_arrival_us_(late_arrival.count()), late_spell_us_(late_spell.count()) {}

    // The live moment of a packet that arrived at |arrival_us| (steady clock) with stream
    // time |pts_us| (|timed| false: none), both in microseconds.
    int64_t DueUs(bool timed, int64_t pts_us, int64_t arrival_us);
    // Whether a base is known; |base_us| then is arrival minus stream time of a packet that
    // is live, so a picture of stream time t is live at t + base_us.
    bool base_known() const { return base_known_; }
    int64_t base_us() const { return base_us_; }

    // How far |now_us| is past the live moment |due_us|; never negative.
    static int64_t LagUs(int64_t now_us, int64_t due_us) {
        return now_us > due_us ? now_us - due_us : 0;
    }

private:
    int64_t late_arrival_us_;
    int64_t late_spell_us_;
    bool base_known_ = false;
    int64_t base_us_ = 0;
    int64_t last_pts_us_ = 0;
    int64_t last_arrival_us_ = 0;
    bool arriving_late_ = false;  // since late_since_us_
    int64_t late_since_us_ = 0;
};
