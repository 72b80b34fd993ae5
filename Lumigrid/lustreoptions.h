// The display program's stream settings, and the options each start hands to a plug-in.
#pragma once

#include <QJsonObject>

#include "LuPreviewOptions.h"

// Read once from the configuration's "param" object; a channel object may override them.
struct LuStreamSettings {
    LU_RTSP_TRANSPORT_ transport = LU_RTSP_TRANSPORT_TCP;

    // Reads "rtsp_transport" ("tcp", "udp" or "auto") of |param|; a missing or unknown value
    // keeps the default (an unknown one is logged).
    static LuStreamSettings From(const QJsonObject& param);
    // The packed options (LuPreviewOptions.h) of a start of |channel|: what the channel
    // object names itself wins over these settings.
    int OptionsFor(const QJsonObject& channel) const;
};
