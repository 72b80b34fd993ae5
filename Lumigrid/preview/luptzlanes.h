// Runs the wall's camera commands off the GUI thread, one lane per device: in the order they
// were asked, a stop overtaking the moves still waiting in its lane.
#pragma once

#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "preview/luptzoutcome.h"

// Thread contract: Submit from any thread (the GUI thread in the wall); the work runs on the
// lanes' own pool, one job of a lane at a time. The destructor waits for the running jobs and
// answers the waiting ones kClosing.
class LuPtzLanes {
public:
    using Work = std::function<LuPtzOutcome()>;
    enum class Kind { kMove, kStop, kOther };
    // A lane holds at most this many waiting jobs; one more is answered kBusy at once. Each job
    // takes at most a few seconds, so a full lane is already more than a person waits for.
    static constexpr std::size_t kMaxWaiting = 16;
    // Lanes (cameras) served at once; the others wait for a thread.
    static constexpr int kThreads = 8;

    LuPtzLanes();
    ~LuPtzLanes();
    LuPtzLanes(const LuPtzLanes&) = delete;
    LuPtzLanes& operator=(const LuPtzLanes&) = delete;

    // Queues |work| in |lane|. A stop first drops the moves waiting in the lane (answered as
    // done: the stop ends what they would have started).
    std::shared_future<LuPtzOutcome> Submit(const QString& lane, Kind kind, Work work);

private:
    struct Job {
        bool move = false;
        Work work;
        std::promise<LuPtzOutcome> promise;
    };
    struct Lane {
        std::deque<Job> waiting;
        bool running = false;
    };

    void Drain(const QString& lane);

    // Guards lanes_ and closing_.
    std::mutex mutex_;
    std::map<QString, Lane> lanes_;
    bool closing_ = false;
    QThreadPool pool_;
};
