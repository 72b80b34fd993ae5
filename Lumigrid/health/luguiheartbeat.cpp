/*
 * Measures how long the event loop keeps a 50 ms timer waiting. Each tick compares the time since
 * the previous one with the period and keeps the worst excess, which is published through an
 * atomic when the window is over. Start resets the measurement and makes this object the one
 * Current returns.
 */
#include "health/luguiheartbeat.h"

#include <algorithm>

#include "app/stdafx.h"

constexpr std::chrono::milliseconds LuGuiHeartbeat::kPeriod;
constexpr std::chrono::milliseconds LuGuiHeartbeat::kWindow;
std::atomic<const LuGuiHeartbeat*> LuGuiHeartbeat::current_{nullptr};

LuGuiHeartbeat::LuGuiHeartbeat(std::chrono::milliseconds window, QObject* parent)
    : QObject(parent), window_(window) {
    // A coarse timer may fire up to 5 % early or late by design, which would read as lateness.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(static_cast<int>(kPeriod.count()));
    connect(&timer_, &QTimer::timeout, this, &LuGuiHeartbeat::OnTick);
}

LuGuiHeartbeat::~LuGuiHeartbeat() {
    const LuGuiHeartbeat* self = this;
    // Clears the pointer only if it still names this object, so a heartbeat started later stays
    // current.
    current_.compare_exchange_strong(self, nullptr);
}

void LuGuiHeartbeat::Start() {
    clock_.start();
    last_tick_ms_ = 0;
    window_start_ms_ = 0;
    worst_ms_ = 0;
    timer_.start();
    current_.store(this, std::memory_order_release);
}

void LuGuiHeartbeat::OnTick() {
    const qint64 now = clock_.elapsed();
    // A gap of 180 ms counts as 130 ms late. An early tick gives a negative value, which loses
    // against the starting 0.
    worst_ms_ = std::max(worst_ms_, now - last_tick_ms_ - static_cast<qint64>(kPeriod.count()));
    last_tick_ms_ = now;
    if (now - window_start_ms_ >= window_.count()) {
        last_worst_ms_.store(static_cast<int>(worst_ms_), std::memory_order_relaxed);
        LU_DEBUG("gui heartbeat: worst lateness {} ms in the last {} s", worst_ms_,
                 (now - window_start_ms_) / 1000);
        window_start_ms_ = now;
        worst_ms_ = 0;
    }
}
