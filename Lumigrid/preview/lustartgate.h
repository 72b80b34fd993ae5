// How many starts of one device may run at once, and how far apart they begin.
#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <set>

// Pacing of the starts of each device: at most |max_parallel| run at once, a start begins at
// least |interval| after the previous one of its device ended, and a start that was asked for
// earlier is never overtaken by more than the free places allow. With one place the whole wall
// shares it: one start at a time, strictly in the order they were asked for, whatever device.
//
// Threads: no lock of its own; every call is made under the video manager's state lock, which
// also guards the waits for a place.
class LuStartGate {
public:
    using Clock = std::chrono::steady_clock;

    // Defaults: four starts per device at once, no pause between them.
    static constexpr int kDefaultMaxParallel = 4;

    // Only while no start is queued or running.
    void Configure(int max_parallel, std::chrono::milliseconds interval);

    // Queues a start of |device| at the time it is asked for; returns its ticket.
    quint64 Enqueue(const QString& device);
    // Whether ticket |ticket| of |device| may begin now; when not only because of the pause,
    // |*wake_at| says when to look again (otherwise it stays Clock::time_point::max()).
    bool MayEnter(const QString& device, quint64 ticket, Clock::time_point now,
                  Clock::time_point* wake_at) const;
    // The start of |ticket| begins: it holds one place until Leave.
    void Enter(const QString& device, quint64 ticket);
    // The start ended; the next one of |device| waits for the pause from |now| on.
    void Leave(const QString& device, Clock::time_point now);
    // A queued start that will never begin (its window was stopped or given another channel).
    void Drop(const QString& device, quint64 ticket);

private:
    // The queue |device| waits in.
    QString QueueOf(const QString& device) const;

    struct Device {
        std::set<quint64> queued;  // tickets asked for, not yet begun
        int running = 0;
        Clock::time_point free_at{};
    };

    int max_parallel_ = kDefaultMaxParallel;
    std::chrono::milliseconds interval_{0};
    quint64 next_ticket_ = 1;
    QHash<QString, Device> devices_;
};
