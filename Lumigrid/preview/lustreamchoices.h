// Which stream (main or sub) the preview of each window plays, as its cell changes size.
#pragma once

#include <QHash>
#include <QJsonObject>

#include <mutex>

#include "preview/luloadstreamrule.h"
#include "preview/lustreoptions.h"

// What a reading of a preview's load decided about its stream.
struct LuLoadSwitch {
    bool switched = false;  // the preview should switch streams
    bool to_sub = false;    // to its sub-stream, else back to its main stream
    int options = 0;        // the packed options of the stream to play
    // How long the preview had been skipping (to the sub-stream) or had not (back).
    qint64 after_ms = 0;
};

// Remembers per window the width of its cell, its preview's load and the stream its preview
// was asked for, so a start asks for the stream that fits and a resize that crosses
// max_cell_width, or a load the machine cannot carry (LuLoadStreamRule), asks for the other
// one. Only a window whose stream follows its cell's width switches: a channel that names its
// stream, or sub-streams turned off, keep the stream they started with.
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
    // Notes a reading of the figures of |window|'s preview at |now_ms|: whether it is skipping
    // pictures undecoded to keep up.
    LuLoadSwitch NoteLoad(quint64 window, bool skipping, qint64 now_ms);

private:
    struct Cell {
        int width = 0;  // 0: not known yet
        // Of the latest start in the window:
        bool by_width = false;  // follows the cell's width
        bool sub = false;       // asked for the sub-stream
        LuStreamSettings settings;
        int options = 0;  // packed options without the sub-stream bit
        LuLoadStreamRule load;
    };

    // The stream |cell| should play now: the sub-stream while it is narrow or overloaded.
    static bool WantsSub(const Cell& cell) {
        return cell.settings.SubstreamFits(cell.width) || cell.load.WantsSub();
    }

    // Guards cells_.
    std::mutex mutex_;
    QHash<quint64, Cell> cells_;
};
