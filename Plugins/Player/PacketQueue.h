// The compressed packets of a preview between the thread that reads them and the one that
// decodes them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

struct AVPacket;
class StreamSource;

// One video packet as it came off the stream, with what its reading knew of it.
struct LivePacket {
    AVPacket* packet = nullptr;      // owned by whoever holds the LivePacket
    StreamSource* source = nullptr;  // the stream it was read from (a switch changes it)
    int64_t due_us = 0;              // steady clock, microseconds: when it would be live
    bool base_known = false;         // the stream's live base (LiveClock) at its arrival
    int64_t base_us = 0;
    bool key = false;    // a key frame: decoding may start here
    bool stale = false;  // out only because a read waited the socket time-out in vain
};

// A bounded first-in first-out queue of packets: the reader never waits for the decoder
// while there is room, so packets leave the socket as they arrive and their arrival time is
// true; once full (the decoder held up for seconds) the reader waits, and the socket fills.
//
// Threads: Push from the reading thread, Pop from the decoding thread, Abort from any;
// all calls may overlap.
class PacketQueue {
public:
    // Enough for several seconds of a 25 fps camera; a preview that skips keeps far fewer.
    static constexpr size_t kMaxPackets = 256;

    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Takes |p| (and its packet), waiting while the queue is full. False once aborted (the
    // packet is then freed); |waited| says whether it had to wait for room.
    bool Push(LivePacket p, bool* waited = nullptr);
    // Waits for the oldest packet and hands it over. False once aborted.
    bool Pop(LivePacket* p);
    // Ends every wait for good and frees what is queued.
    void Abort();
    size_t size() const;
    // The live moment (LivePacket::due_us) of the oldest packet waiting; false when none is.
    bool OldestDueUs(int64_t* due_us) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<LivePacket> packets_;
    bool aborted_ = false;
};
