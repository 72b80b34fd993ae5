// Preview orchestration of the canvas: which channel plays in which window, handed to the
// video manager, and what its notifications make of the windows.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QVariant>

#include "capture/lucapture.h"

class LuCellGrid;
class LuSceneItem;
class VideoManager;

// Thread contract: every method and slot runs on the GUI thread, the thread of the canvas and
// its windows (asserted: the start and stop sequences take no lock, so that no other sequence
// can interleave its hand-outs with them). The video manager starts previews on Qt's thread
// pool; their outcome comes back as its VideoManagerNotifySignal, queued to
// OnVideoManagerNotifyAction here.
//
// Order of a start: the window is stopped first if it plays, its note shows "loading...", the
// start is handed out; later the notification marks it playing (or shows an error note). A
// stop waits for nothing: the video manager drops or interrupts the start and stops the
// preview on its own threads; a notification overtaken by a later request is ignored.
class LuPreviewOrchestrator : public QObject {
    Q_OBJECT

public:
    // |grid| and |video| outlive this object. Whoever lays |grid| out connects
    // WinNumWantedSignal and CellsChangedSignal.
    LuPreviewOrchestrator(LuCellGrid& grid, VideoManager& video);
    ~LuPreviewOrchestrator() override;

    // Plays the request's "channels" (or "plateform", which replaces them) from the pressed
    // window on, wrapping round; with |adapt_win_num| the grid grows to fit them first.
    bool StartPlay(QJsonObject& request, bool adapt_win_num);
    // Stops every window, then StartPlay with adaptation.
    bool ReplaceEx(QJsonObject& request);
    // StartPlay without the adaptation; false when "channels" is no array.
    bool MonitorStartPreView(const QJsonObject& request);
    // Stops window |index|, or every window when there is no such window.
    bool MonitorStopPreView(int index);
    // Stops |item|, or the current window when null; false when there is none.
    bool StopPlay(LuSceneItem* item);
    // Stops every window and releases the SDK.
    void UnInit();
    // {"channel", "result": Base64 PNG} of a playing window (-1: the current one).
    QJsonObject CaptureForBase64(int index);
    // The GUI thread's part of CaptureForBase64: the picture and where it goes; the rest is
    // LuFinishCapture, on any thread.
    LuCapture GrabCapture(int index);
    // 1 while the pressed window plays, else 0.
    int GetStatus() const;
    // Applies a start's outcome (a NOTIFY_ACTION code) to the window named by its "win".
    void UpdateItemStatus(int code, QJsonObject& channel);
    // Tells the preview of |item| where its surface lies now.
    void PushVideoGeometry(LuSceneItem* item);

signals:
    // A start with adaptation needs |count| windows; the grid is laid out for it before the
    // start goes on (connect directly).
    void WinNumWantedSignal(int count);
    // Windows were stopped, or a start's outcome reached its window.
    void CellsChangedSignal();

public slots:
    void OnVideoManagerNotifyAction(int req_type, QVariant req);

private:
    void StopItem(LuSceneItem* item);

    // Fixed at construction.
    LuCellGrid& grid_;
    VideoManager& video_;
};
