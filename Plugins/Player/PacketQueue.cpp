/*
 * Passes packets between threads through a locked deque, with one condition variable for both
 * waits, for room and for packets. An abort is final: it wakes both sides, and what was still
 * queued is freed, not delivered.
 */
#include "PacketQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <utility>

constexpr size_t PacketQueue::kMaxPackets;

PacketQueue::~PacketQueue() {
    Abort();
}

bool PacketQueue::Push(LivePacket p, bool* waited) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Taken before the wait, because afterwards the queue has room or is aborted either way.
    if (waited != nullptr) *waited = !aborted_ && packets_.size() >= kMaxPackets;
    changed_.wait(lock, [this] { return aborted_ || packets_.size() < kMaxPackets; });
    if (aborted_) {
        lock.unlock();
        av_packet_free(&p.packet);
        return false;
    }
    packets_.push_back(std::move(p));
    lock.unlock();
    changed_.notify_all();
    return true;
}

bool PacketQueue::Pop(LivePacket* p) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return aborted_ || !packets_.empty(); });
    // Tested before front(), since an abort also ends the wait with the deque empty.
    if (aborted_) return false;
    *p = packets_.front();
    packets_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return true;
}

void PacketQueue::Abort() {
    std::deque<LivePacket> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        // Swapped out so that freeing happens outside the lock; a repeated Abort finds an empty
        // deque and frees nothing twice.
        left.swap(packets_);
    }
    changed_.notify_all();
    for (LivePacket& p : left) av_packet_free(&p.packet);
}

size_t PacketQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
}

bool PacketQueue::OldestDueUs(int64_t* due_us) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packets_.empty()) return false;
    *due_us = packets_.front().due_us;
    return true;
}
