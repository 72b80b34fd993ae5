/*
 * Decides when a start may begin by counting places and comparing ticket numbers within a queue. A
 * start goes through Enqueue, MayEnter until that is true, Enter and finally Leave, or ends with
 * Drop if it never enters. Nothing here blocks: the caller does the waiting.
 */
#include "preview/lustartgate.h"

#include <algorithm>
#include <iterator>

void LuStartGate::Configure(int max_parallel, std::chrono::milliseconds interval) {
    // At least one place, or no start could ever enter.
    max_parallel_ = std::max(1, max_parallel);
    interval_ = std::max(std::chrono::milliseconds(0), interval);
}

QString LuStartGate::QueueOf(const QString& device) const {
    // The queue's name depends on max_parallel_, so changing that while tickets are out would look
    // for them in the wrong queue.
    return max_parallel_ == 1 ? QString() : device;
}

quint64 LuStartGate::Enqueue(const QString& device) {
    const quint64 ticket = next_ticket_++;
    devices_[QueueOf(device)].queued.insert(ticket);
    return ticket;
}

bool LuStartGate::MayEnter(const QString& device, quint64 ticket, Clock::time_point now,
                           Clock::time_point* wake_at) const {
    *wake_at = Clock::time_point::max();
    auto it = devices_.constFind(QueueOf(device));
    if (it == devices_.cend()) return true;
    const Device& d = it.value();
    const int free_places = max_parallel_ - d.running;
    // Earlier tickets still queued keep their places: a later start only takes one they leave.
    const auto earlier = std::distance(d.queued.begin(), d.queued.lower_bound(ticket));
    // With 4 places and 2 running, 2 are free: the two lowest tickets may enter and the third
    // waits.
    if (free_places <= 0 || earlier >= free_places) return false;
    if (now < d.free_at) {
        *wake_at = d.free_at;
        return false;
    }
    return true;
}

void LuStartGate::Enter(const QString& device, quint64 ticket) {
    Device& d = devices_[QueueOf(device)];
    d.queued.erase(ticket);
    ++d.running;
}

void LuStartGate::Leave(const QString& device, Clock::time_point now) {
    Device& d = devices_[QueueOf(device)];
    --d.running;
    d.free_at = now + interval_;
    // With a pause configured the idle entry stays, since the next start must still find its
    // free_at.
    if (d.running == 0 && d.queued.empty() && interval_.count() == 0) {
        devices_.remove(QueueOf(device));
    }
}

void LuStartGate::Drop(const QString& device, quint64 ticket) {
    auto it = devices_.find(QueueOf(device));
    if (it == devices_.end()) return;
    it->queued.erase(ticket);
    if (it->running == 0 && it->queued.empty() && interval_.count() == 0) {
        devices_.erase(it);
    }
}
