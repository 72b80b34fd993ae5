// The metrics page: the wall's health in the Prometheus text exposition format (0.0.4).
#pragma once

#include <QByteArray>

#include "health/luwallstatus.h"

// Content type of the page, as Prometheus servers expect it.
extern const char* const kLuMetricsContentType;

// Counters per window (pictures received, shown, dropped late and skipped undecoded,
// reconnections, stalls) and gauges (state, hidden, age of the latest picture, lag behind the
// stream, uptime, GUI lateness), every window series labelled "win" and "name"; a window
// without figures has only its state, hidden and stall series. Label values are escaped; channel
// names pass through lu::Redact first.
QByteArray LuMetricsText(const LuWallStatus& status);
