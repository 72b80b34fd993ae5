// What a device plug-in reports about one running preview, checked before the wall uses it.
#pragma once

#include <QByteArray>
#include <QString>

struct LuCellFigures {
    // FFmpeg's short codec name ("h264"); letters, digits, '_' and '-' only.
    QString codec;
    int width = 0;
    int height = 0;
    // Counted since the preview started.
    qint64 received = 0;
    qint64 shown = 0;
    qint64 late = 0;
    qint64 hidden = 0;
    qint64 bytes = 0;
    qint64 reconnects = 0;
    // Since the latest picture; -1 before the first one.
    qint64 last_picture_age_ms = -1;
    bool viewable = true;
    // Optional: plug-ins that do not skip report none of them, read as 0 and false.
    // How far the newest picture lags the stream's own clock; 0 while unknown.
    qint64 behind_ms = 0;
    // Packets discarded undecoded since the preview started.
    qint64 skipped = 0;
    // Discarding towards the next key frame now, or within the last second.
    bool skipping = false;
};

// Reads the figures text of a plug-in (see PFN_DEV_PREVIEW_FIGURES). False, with the reason in
// |why|, unless it is one JSON object with every figure in range and every one but the optional
// ones present; nothing of a refused text is used.
bool LuParseCellFigures(const QByteArray& text, LuCellFigures* figures, QString* why);
