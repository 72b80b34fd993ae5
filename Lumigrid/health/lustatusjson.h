// The reply of the status route: the wall's health as compact JSON.
#pragma once

#include <QByteArray>

#include "health/luwallstatus.h"

// {"result":1,"uptime_s":…,"version":…,"gui_lateness_ms_max":…,"windows":[…]}; a window whose
// plug-in reports no figures has only "win", "name", "state", "since_ms", "hidden" and
// "stalls". Channel names pass through lu::Redact.
QByteArray LuStatusJson(const LuWallStatus& status);
