// How late the GUI thread runs: a short timer that measures its own lateness.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>

// Ticks every kPeriod on the thread it lives on (the GUI thread) and keeps the worst lateness
// of a tick in each window of |window| length; the worst of the last completed window is
// logged once per window and readable from any thread.
//
// Threads: Start and the ticks run on the object's thread and alone touch the timers and the
// running window's worst; last_worst_ms_ is written by the ticks and read by anyone.
class LuGuiHeartbeat : public QObject {
    Q_OBJECT

public:
    // Short enough to catch any stall an operator would feel, long enough to cost nothing.
    static constexpr std::chrono::milliseconds kPeriod{50};
    // The span each published worst lateness covers (one log line per span).
    static constexpr std::chrono::milliseconds kWindow{10000};

    explicit LuGuiHeartbeat(std::chrono::milliseconds window = kWindow, QObject* parent = nullptr);
    ~LuGuiHeartbeat() override;

    void Start();
    // Worst lateness of a tick, in ms, in the last completed window; 0 before the first.
    int WorstLatenessMs() const { return last_worst_ms_.load(std::memory_order_relaxed); }

    // The heartbeat of the display program, once started; null before. For the status route.
    static const LuGuiHeartbeat* Current() { return current_.load(std::memory_order_acquire); }

private slots:
    void OnTick();

private:
    const std::chrono::milliseconds window_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_tick_ms_ = 0;
    qint64 window_start_ms_ = 0;
    qint64 worst_ms_ = 0;
    std::atomic<int> last_worst_ms_{0};

    static std::atomic<const LuGuiHeartbeat*> current_;
};
