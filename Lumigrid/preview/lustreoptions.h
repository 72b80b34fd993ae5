// The display program's stream settings, and the options each start hands to a plug-in.
#pragma once

#include <QJsonObject>

#include "LuPreviewOptions.h"

// Which of a camera's streams a preview plays.
enum class LuStreamPick {
    kMain,
    kSub,
    // The sub-stream while the cell is narrower than max_cell_width, else the main stream.
    kByCellWidth,
};

// Read once from the configuration's "param" object; a channel object may override them.
struct LuStreamSettings {
    // A 4x4 cell on a 1080p wall is 474 pixels wide: a sub-stream shows all it can.
    static constexpr int kDefaultMaxCellWidth = 960;
    // "max_behind_ms" is 0 (a preview never skips) or within these: below, a camera's jitter
    // and a key frame's decoding alone would make a preview skip; above, it is no longer live.
    static constexpr int kMinMaxBehindMs = 100;
    static constexpr int kMaxMaxBehindMs = 10000;

    LU_RTSP_TRANSPORT_ transport = LU_RTSP_TRANSPORT_TCP;
    // "substream": {"enabled": bool, "max_cell_width": int}
    bool substream = false;
    int max_cell_width = kDefaultMaxCellWidth;
    // How far behind live a preview may fall before it skips to the camera's next key frame.
    int max_behind_ms = LU_PREVIEW_DEFAULT_MAX_BEHIND_MS;

    // Reads "rtsp_transport" ("tcp", "udp" or "auto"), "substream" and "max_behind_ms" of
    // |param|; a missing or unknown value keeps the default (an unknown one is logged).
    static LuStreamSettings From(const QJsonObject& param);
    // The packed options (LuPreviewOptions.h) of a start of |channel|: what the channel
    // object names itself wins over these settings.
    int OptionsFor(const QJsonObject& channel) const;
    // The stream |channel| plays: its object's "stream" ("main" or "sub") wins; otherwise
    // chosen by the cell's width while sub-streams are enabled, else the main stream.
    LuStreamPick PickFor(const QJsonObject& channel) const;
    // Whether a cell |width| pixels wide (0: not known yet) plays the sub-stream.
    bool SubstreamFits(int width) const { return width > 0 && width < max_cell_width; }
};
