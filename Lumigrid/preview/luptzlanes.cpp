/*
 * Runs jobs in order within a lane and side by side across lanes. Submit starts a Drain on the
 * pool only when the lane has none, and Drain clears the running flag under the lock that showed
 * it an empty queue, so a new job is either seen by the current Drain or starts another.
 */
#include "preview/luptzlanes.h"

#include <utility>

namespace {

std::shared_future<LuPtzOutcome> Answered(LuPtzFailure failure) {
    std::promise<LuPtzOutcome> promise;
    promise.set_value(LuPtzOutcome{failure, QByteArray()});
    return promise.get_future().share();
}

}  // namespace

LuPtzLanes::LuPtzLanes() {
    pool_.setMaxThreadCount(kThreads);
}

LuPtzLanes::~LuPtzLanes() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        for (auto& [name, lane] : lanes_) {
            for (Job& job : lane.waiting) {
                job.promise.set_value(LuPtzOutcome{LuPtzFailure::kClosing, QByteArray()});
            }
            lane.waiting.clear();
        }
    }
    // Must follow the release of the lock: a running Drain needs the mutex to finish, and waiting
    // with it held would deadlock.
    pool_.waitForDone();
}

std::shared_future<LuPtzOutcome> LuPtzLanes::Submit(const QString& name, Kind kind, Work work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return Answered(LuPtzFailure::kClosing);
    Lane& lane = lanes_[name];
    // Done before the size check, so a lane full with 16 waiting moves still takes the stop.
    if (kind == Kind::kStop) {
        for (auto it = lane.waiting.begin(); it != lane.waiting.end();) {
            if (it->move) {
                it->promise.set_value(LuPtzOutcome{});
                it = lane.waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (lane.waiting.size() >= kMaxWaiting) return Answered(LuPtzFailure::kBusy);
    Job job;
    job.move = kind == Kind::kMove;
    job.work = std::move(work);
    // Taken before the job is moved into the queue, as the promise goes with it.
    std::shared_future<LuPtzOutcome> outcome = job.promise.get_future().share();
    lane.waiting.push_back(std::move(job));
    if (!lane.running) {
        lane.running = true;
        pool_.start([this, name] { Drain(name); });
    }
    return outcome;
}

void LuPtzLanes::Drain(const QString& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Lane& lane = lanes_[name];
        if (lane.waiting.empty()) {
            lane.running = false;
            return;
        }
        Job job = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        // Unlocked so that Submit never waits for a camera; running stays true, which keeps a
        // second Drain out of this lane.
        lock.unlock();
        job.promise.set_value(job.work());
        lock.lock();
    }
}
