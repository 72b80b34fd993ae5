/*
 * Maps the channels of a request onto the canvas windows and keeps each window's note and playing
 * flag in step with the video manager. Start requests end up in MonitorStartPreView, which walks a
 * cursor over the grid and hands out one start per channel. Outcomes return through
 * OnVideoManagerNotifyAction to UpdateItemStatus, which finds the window by the "win" number in
 * the channel object. Stops clear the playing flag immediately, and outcomes that no longer match
 * the latest request are discarded.
 */
#include "preview/luprevieworchestrator.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <exception>

#include "canvas/lucellgrid.h"
#include "app/luguithread.h"
#include "canvas/lusceneitem.h"
#include "app/stdafx.h"
#include "preview/videomanager.h"

LuPreviewOrchestrator::LuPreviewOrchestrator(LuCellGrid& grid, VideoManager& video)
    : grid_(grid), video_(video) {
    // The default connection type queues the call when the signal is emitted on a thread other
    // than this object's, which moves pool results to the GUI thread.
    connect(&video_, &VideoManager::VideoManagerNotifySignal, this,
            &LuPreviewOrchestrator::OnVideoManagerNotifyAction);
}

LuPreviewOrchestrator::~LuPreviewOrchestrator() = default;

bool LuPreviewOrchestrator::StartPlay(QJsonObject& request, bool adapt_win_num) {
    // A missing or non-numeric "win" counts as 1.
    const int win = request.contains("win") ? request.value("win").toInt(1) : 1;
    int count = 0;
    if (request.value("plateform").isArray()) {
        const QJsonArray channels = request.value("plateform").toArray();
        count = channels.size();
        // MonitorStartPreView reads "channels" alone, so the list is copied there; the caller's
        // request is changed by this.
        request["channels"] = channels;
    } else if (request.value("channels").isArray()) {
        count = request.value("channels").toArray().size();
    } else {
        LU_WARN("非标准协议");
    }
    if (adapt_win_num) {
        // Four channels with "win" 1 ask for 4 windows, one channel with "win" 9 asks for 9. The
        // layout has to be finished when emit returns, because the start below looks the windows
        // up at once.
        emit WinNumWantedSignal(std::max(count, win));
    }
    const bool result = MonitorStartPreView(request);
    LU_DEBUG("StartPreviewEx end");
    return result;
}

bool LuPreviewOrchestrator::ReplaceEx(QJsonObject& request) {
    // No window has the index -1, so this stops them all.
    MonitorStopPreView(-1);
    return StartPlay(request, true);
}

bool LuPreviewOrchestrator::MonitorStartPreView(const QJsonObject& request) {
    if (!request.value("channels").isArray()) {
        LU_WARN("LuCanvas::MonitorStartPreView release lock");
        return false;
    }
    LuAssertGuiThread("LuPreviewOrchestrator::MonitorStartPreView");
    LU_WARN("LuCanvas::MonitorStartPreView locked");
    const QMap<int, LuSceneItem*>& items = grid_.Items();
    try {
        LuSceneItem* pressed = grid_.PressedItem();
        // Without a pressed window the walk begins at index 0.
        int cursor = pressed != nullptr ? pressed->Index() : 0;
        const QJsonArray channels = request.value("channels").toArray();
        for (const QJsonValue& value : channels) {
            QJsonObject channel = value.toObject();
            // An explicit "win" moves the cursor for the channels after it too: from pressed
            // window 2 in a grid of 9, three channels of which the second names 5 go to 2, 5 and
            // 6.
            if (channel.contains("win") && channel.value("win").toInt(-1) != -1) {
                cursor = channel.value("win").toInt(-1);
            }
            // The number travels with the channel object, and UpdateItemStatus uses it to find the
            // window again.
            channel["win"] = cursor;
            LU_WARN("currnet wid ready preview: {}", cursor);

            auto it = items.find(cursor);
            // A missing window costs only this channel; the others go on and the method still
            // returns true.
            if (it == items.end()) {
                LU_WARN("未找到对应序号的窗口： {},当前窗口总数：{} ", cursor, items.size());
                for (auto id = items.keyBegin(); id != items.keyEnd(); ++id) {
                    LU_DEBUG("all wid: {}", *id);
                }
                ++cursor;
                continue;
            }
            LuSceneItem* item = it.value();
            void* key = LuVideoKey(item);
            // The old preview is stopped before the new start is handed out under the same key.
            // Clearing the flag makes GetStatus and GrabCapture treat the window as idle until the
            // new outcome arrives.
            if (item->IsPlaying()) {
                LU_DEBUG("find and stop first: {}", reinterpret_cast<quintptr>(key));
                video_.MonitorStopPreView(key);
                item->SetPlaying(false);
                item->UpdateItemStatus(ITEM_CLEAR);
            }
            item->UpdateItem(channel);
            item->UpdateItemStatus(ITEM_LOADING);
            // The start chooses the stream by the cell's width.
            PushVideoGeometry(item);
            video_.MonitorStartPreView(key, channel);

            ++cursor;
            // In a grid of 4 with window 2 pressed, four channels fill 2, 3, 0 and 1.
            if (cursor == grid_.WinNum()) {
                cursor = 0;
            }
            // The key still names the window just started, although the cursor has already moved
            // on.
            video_.MonitorPtzCtrl(key, QJsonObject{{"type", "getgis"}});
        }
    } catch (const std::exception& e) {
        LU_DEBUG("exception : {}", e.what());
        LU_WARN("LuCanvas::MonitorStartPreView release lock");
        // Nothing is rolled back: windows reached before the exception keep the starts handed out
        // for them.
        return false;
    }
    LU_WARN("LuCanvas::MonitorStartPreView release lock");
    return true;
}

// The stop goes out whether or not the window is marked playing, because a start may still be
// loading with the flag unset.
void LuPreviewOrchestrator::StopItem(LuSceneItem* item) {
    video_.MonitorStopPreView(LuVideoKey(item));
    item->SetPlaying(false);
}

bool LuPreviewOrchestrator::MonitorStopPreView(int index) {
    LU_DEBUG("LuCanvas::MonitorStopPreView ... {}", index);
    LuAssertGuiThread("LuPreviewOrchestrator::MonitorStopPreView");
    if (LuSceneItem* item = grid_.Item(index)) {
        StopItem(item);
    } else {
        for (LuSceneItem* each : grid_.Items()) {
            StopItem(each);
        }
    }
    // Sent once after the whole sequence, not for each window.
    emit CellsChangedSignal();
    return true;
}

bool LuPreviewOrchestrator::StopPlay(LuSceneItem* item) {
    if (item == nullptr) {
        item = grid_.CurrentItem();
    }
    if (item == nullptr) {
        return false;
    }
    return MonitorStopPreView(item->Index());
}

void LuPreviewOrchestrator::UnInit() {
    // The previews are stopped before the SDK they run on is released.
    MonitorStopPreView(-1);
    video_.UnInit();
}

QJsonObject LuPreviewOrchestrator::CaptureForBase64(int index) {
    // Runs both halves on the calling thread, so encoding and saving hold that thread up as well;
    // GrabCapture alone leaves them to another.
    return LuFinishCapture(GrabCapture(index));
}

LuCapture LuPreviewOrchestrator::GrabCapture(int index) {
    LuSceneItem* current = grid_.CurrentItem();
    // With no current window the index stays -1 and the lookup below ends in the "Not Find win id"
    // reply.
    if (index == -1 && current != nullptr) {
        index = current->Index();
    }
    LuSceneItem* item = grid_.Item(index);
    if (item == nullptr) {
        return LuCapture{QJsonObject{{"result", "Not Find win id"}}, QImage(), LuCaptureTarget()};
    }
    if (!item->IsPlaying()) {
        LU_WARN("Not StartPreview ,Not Support Capture it:{}", index);
        // An idle window gives an empty reply object with a null image, unlike an unknown window,
        // whose reply carries a text in "result".
        return LuCapture();
    }
    LuCapture capture;
    capture.image = item->GrabImage();
    capture.target = item->CaptureTarget();
    const QJsonObject data = item->Channel();
    QJsonObject& reply = capture.reply;
    if (capture.image.isNull()) {
        // A null image makes this object the whole reply, so "result" has to be filled in here;
        // otherwise it is left to LuFinishCapture.
        reply["result"] = QString();
    }
    const QJsonValue channel = data.value("channel");
    // The reply keeps the type the channel was given in, text or number; a missing one becomes 0.
    if (channel.isString()) {
        reply["channel"] = channel.toString();
    } else {
        reply["channel"] = channel.toInt();
        LU_DEBUG("CaptureForBase64: {} - {}", index, channel.toInt());
    }
    return capture;
}

int LuPreviewOrchestrator::GetStatus() const {
    LuSceneItem* pressed = grid_.PressedItem();
    // The conditional applies to the whole && expression, so no pressed window gives 0.
    return pressed != nullptr && pressed->IsPlaying() ? 1 : 0;
}

// Runs before a start is handed out and again once it has succeeded, as the layout can change in
// between.
void LuPreviewOrchestrator::PushVideoGeometry(LuSceneItem* item) {
    const QRect rc = item->SettledVideoRect();
    video_.ReSize(
        LuVideoKey(item),
        QJsonObject{{"x", rc.x()}, {"y", rc.y()}, {"width", rc.width()}, {"height", rc.height()}});
}

void LuPreviewOrchestrator::OnVideoManagerNotifyAction(int req_type, QVariant req) {
    LU_DEBUG("On LuCanvas::OnVideoManagerNotifyAction req Action: {}", req_type);
    if (req_type < 0) {
        return;
    }
    switch (req_type) {
        case NOTIFY_LOGIN_ERR:
        case NOTIFY_PREVIEW_OK:
        case NOTIFY_PREVIEW_ERR: {
            QJsonObject channel;
            // A payload of another type leaves the object empty, and its "win" then reads as 0.
            if (req.canConvert<QJsonObject>()) {
                channel = req.value<QJsonObject>();
            }
            UpdateItemStatus(req_type, channel);
            break;
        }
        case NOTIFY_PTZ:
            LU_DEBUG("On LuCanvas::OnVideoManagerNotifyAction NOTIFY_PTZ ..Not Code...");
            break;
        default:
            break;
    }
}

void LuPreviewOrchestrator::UpdateItemStatus(int code, QJsonObject& channel) {
    const int win = channel.value("win").toInt(0);
    LU_DEBUG("Cur Win is {}...", win);
    LuSceneItem* item = grid_.Item(win);
    // The grid may have been laid out with fewer windows since the start was handed out.
    if (item == nullptr) {
        LU_WARN("未找到对应序号的窗口： {},当前窗口总数：{} ", win, grid_.Items().size());
        return;
    }
    // The notification is queued: the window may have been stopped or given another channel
    // since the start ended. Its note and state follow the last request only.
    if (!video_.IsCurrentOutcome(LuVideoKey(item), channel, code == NOTIFY_PREVIEW_OK)) {
        LU_WARN("Cur Win {} was stopped before its start was reported, ignored", win);
        return;
    }
    switch (code) {
        case NOTIFY_PREVIEW_OK:
            item->SetPlaying(true);
            item->UpdateItemStatus(ITEM_LOAD_OK);
            // GrabCapture takes the channel for its reply from the item.
            item->SetChannel(channel);
            // The window may have changed size while the start ran.
            PushVideoGeometry(item);
            break;
        case NOTIFY_PREVIEW_ERR:
            // The playing flag needs no change on an error, since MonitorStartPreView cleared it
            // before handing the start out.
            item->UpdateItemStatus(ITEM_LOAD_ERR);
            break;
        // Of the codes OnVideoManagerNotifyAction passes on, only NOTIFY_LOGIN_ERR gets here.
        default:
            item->UpdateItemStatus(ITEM_LOGIN_ERR);
            break;
    }
    // Reached only when an outcome was applied; unknown windows and overtaken outcomes have
    // returned above.
    emit CellsChangedSignal();
}
