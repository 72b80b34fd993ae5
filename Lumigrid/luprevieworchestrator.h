// Preview orchestration of the canvas: which channel plays in which window, handed to the
// video manager, and what its notifications make of the windows.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QVariant>

#include "lucapturestore.h"

class LuCanvas;
class LuSceneItem;

// A capture taken on the GUI thread, to be encoded and saved elsewhere.
struct LuCapture {
    QJsonObject reply;  // the whole reply when |image| is null, else all but "result"
    QImage image;
    LuCaptureTarget target;
};

// Thread contract: every method and slot runs on the GUI thread, the thread of the canvas and
// its windows. The video manager starts previews on Qt's thread pool; their outcome comes back
// as its VideoManagerNotifySignal, queued to OnVideoManagerNotifyAction here.
//
// Order of a start: the window is stopped first if it plays, its note shows "loading...", the
// start is handed out; later the notification marks it playing (or shows an error note). A
// stop waits for nothing: the video manager drops or interrupts the start and stops the
// preview on its own threads; a notification overtaken by a later request is ignored.
//
// Lock order: preview_lock_, then the video manager's locks. Nothing here is called with a
// video manager lock held.
class LuPreviewOrchestrator : public QObject {
    Q_OBJECT

public:
    // |canvas| owns the windows and outlives this object.
    explicit LuPreviewOrchestrator(LuCanvas& canvas);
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
    // The GUI thread's part of CaptureForBase64: the picture and where it goes.
    LuCapture GrabCapture(int index);
    // The rest, on any thread: saves the picture and gives the reply.
    static QJsonObject FinishCapture(const LuCapture& capture);
    // 1 while the pressed window plays, else 0.
    int GetStatus() const;
    // Applies a start's outcome (a NOTIFY_ACTION code) to the window named by its "win".
    void UpdateItemStatus(int code, QJsonObject& channel);
    // Tells the preview of |item| where its surface lies now.
    void PushVideoGeometry(LuSceneItem* item);

public slots:
    void OnVideoManagerNotifyAction(int req_type, QVariant req);

private:
    void StopItemLocked(LuSceneItem* item);

    // Fixed at construction.
    LuCanvas& canvas_;
    // Held for a whole start or stop sequence, so that no other sequence interleaves its
    // hand-outs with it. Every caller is on the GUI thread today.
    QMutex preview_lock_;
};
