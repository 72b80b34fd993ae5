// The display program's only client of libLuSdk: device log-ons, previews in native windows,
// and the asynchronous outcome of every start.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QQueue>
#include <QScopedPointer>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "lustreamchoices.h"
#include "lustreoptions.h"

class QThread;

// First argument of VideoManager::VideoManagerNotifySignal.
enum NOTIFY_ACTION {
    NOTIFY_LOGIN_ERR = 0,
    NOTIFY_PREVIEW_OK = 1,
    NOTIFY_PREVIEW_ERR = 2,
    NOTIFY_PTZ = 3,
};

class VideoManager : public QObject {
    Q_OBJECT

public:
    static VideoManager* Instance();
    ~VideoManager() override;

    // Starts |channel| in |window| (a native window id) on Qt's global thread pool and returns 0
    // at once; the outcome arrives as one VideoManagerNotifySignal carrying |channel|.
    int MonitorStartPreView(void* window, const QJsonObject& channel);
    // Stops the preview of |window|; logs every device off once nothing plays any more. Starts
    // for |window| that were handed out earlier but have not begun are dropped.
    void MonitorStopPreView(void* window);
    // Drops the starts for |window| that were handed out but have not begun; returns at once.
    // Lets a caller that stops many windows cancel all their waiting starts before the first
    // stop waits for a running one.
    void CancelStarts(void* window);
    // The settings every later start applies to its channel object.
    void SetStreamSettings(const LuStreamSettings& settings);
    // Pushes the new geometry {"x","y","width","height"} of |window| to its running preview,
    // switching it to the sub-stream or back when its width crossed max_cell_width. The width
    // is noted also without a preview, so the next start knows which stream fits.
    void ReSize(void* window, const QJsonObject& geometry);
    // Device handle for the device of |channel|, logging on unless already logged on; -1 on
    // failure. Only called by a start, under the lock.
    long MonitorLogin(const QJsonObject& channel);
    // Logs every device off and releases the SDK. The canvas stops the windows first.
    void UnInit();
    void MonitorPtzCtrl(void* window, const QJsonObject& request);

    // Whether a preview started by this manager runs in |window| now.
    bool HasPreview(void* window) const;
    // Blocks until every start handed out so far has finished. For shut-down and tests.
    void WaitForStarts();

signals:
    void VideoManagerNotifySignal(int req_type, const QVariant& req);

private:
    struct StartJob {
        unsigned long long window = 0;
        QJsonObject channel;
        quint64 ticket = 0;
    };

    VideoManager();
    int RunNextStart();
    int RunStartLocked(const StartJob& job);
    quint64 TicketLocked(quint64 window) const;
    void Notify(int action, const QJsonObject& channel);
    // Has |preview| play the stream |options| name from now on, without a gap.
    static void SwitchStream(int preview, int options);

    QThread* thread_ = nullptr;
    bool sdk_init_ = false;

    // Serialises log-on, start and stop; a start holds it for its whole length. Standard
    // mutexes throughout, so thread checkers see every hand-over between the threads.
    std::mutex lock_;
    QMap<int, QJsonObject> login_cache_;

    // Short lock for the preview table and the stop counters, so that ReSize and the
    // hand-out of starts never wait for a running start.
    mutable std::mutex table_lock_;
    QMap<unsigned long long, int> preview_table_;
    // Every stop of a window (and UnInit, for all windows) bumps a counter; a start whose
    // counters moved since it was handed out was overtaken by a stop and is dropped.
    QHash<unsigned long long, quint64> stop_count_;
    quint64 uninit_count_ = 0;
    // Written by SetStreamSettings (GUI thread), read by the starts (pool threads), under
    // table_lock_.
    LuStreamSettings stream_settings_;
    // The stream of each window's preview; locks itself.
    LuStreamChoices stream_choices_;
    // Starts waiting for the lock, oldest first. Each pool task runs the oldest one once it
    // holds the lock, so starts run in the order they were asked for whatever order the
    // tasks win the lock in: a later channel for a window always ends up showing.
    QQueue<StartJob> start_queue_;

    std::mutex tasks_lock_;
    std::condition_variable tasks_done_;
    int tasks_running_ = 0;

    static QScopedPointer<VideoManager> self;
    // Published once |self| is fully built, for callers on other threads.
    static std::atomic<VideoManager*> instance_;
};
