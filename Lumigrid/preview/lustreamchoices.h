// Which stream (main or sub) the preview of each window plays, as its cell changes size.
#pragma once

#include <QHash>
#include <QJsonObject>

#include <mutex>

#include "preview/lustreoptions.h"

// Remembers per window the width of its cell and the stream its preview was asked for, so a
// start asks for the stream that fits and a resize that crosses max_cell_width asks for the
// other one.
//
// Threads: every call may come from any thread (starts from pool threads, resizes from the
// GUI thread); one lock of its own guards the table.
class LuStreamChoices {
public:
    // The packed options (LuPreviewOptions.h) of a start of |channel| in |window|.
    int StartOptions(quint64 window, const QJsonObject& channel, const LuStreamSettings& settings);
    // Notes that |window|'s cell is |width| pixels wide now. True when its preview should
    // switch streams; |options| then holds the packed options of the stream to play.
    bool NoteWidth(quint64 window, int width, int* options);

private:
    struct Cell {
        int width = 0;  // 0: not known yet
        // Of the latest start in the window:
        bool by_width = false;  // follows the cell's width
        bool sub = false;       // asked for the sub-stream
        LuStreamSettings settings;
        int options = 0;  // packed options without the sub-stream bit
    };

    // Guards cells_.
    std::mutex mutex_;
    QHash<quint64, Cell> cells_;
};
