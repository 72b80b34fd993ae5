// The display program's only client of libLuSdk: device log-ons, previews in native windows,
// and the asynchronous outcome of every start.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QScopedPointer>
#include <QThreadPool>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>

#include "preview/ludevicelogins.h"
#include "preview/lustartgate.h"
#include "preview/lustreamchoices.h"
#include "preview/lustreoptions.h"

class QThread;

// First argument of VideoManager::VideoManagerNotifySignal.
enum NOTIFY_ACTION {
    NOTIFY_LOGIN_ERR = 0,
    NOTIFY_PREVIEW_OK = 1,
    NOTIFY_PREVIEW_ERR = 2,
    NOTIFY_PTZ = 3,
};

// Every start and stop is a request that returns at once: the last request for a window is
// what the window ends up in. One task per window on the manager's own thread pool carries the
// requests out in order (stop the stream it shows, then start the one asked for); the windows'
// tasks run side by side, paced per device by LuStartGate. A stop of a window whose start is
// still opening its stream interrupts that open; a start overtaken by a later request is
// stopped as soon as it returns and its notification is dropped.
//
// Threads: the GUI thread asks (MonitorStartPreView, MonitorStopPreView, ReSize, HasPreview,
// IsCurrentOutcome); none of these waits on the SDK's network calls or on a task. The window
// tasks alone call LU_SDK_LogOn/StartPreview/StopPreview/LogOff. WaitForStarts and UnInit wait
// for the tasks (shut-down and tests).
class VideoManager : public QObject {
    Q_OBJECT

public:
    static VideoManager* Instance();
    ~VideoManager() override;

    // Pacing of the starts of one device: |max_parallel| at once, the next beginning
    // |interval| after one ended. (1, 1000 ms) runs them one after another a second apart.
    void SetStartPacing(int max_parallel, std::chrono::milliseconds interval);

    // Asks for |channel| in |window| (a native window id) and returns 0 at once; the outcome
    // arrives as one VideoManagerNotifySignal carrying |channel|, unless a later request for
    // |window| came first.
    int MonitorStartPreView(void* window, const QJsonObject& channel);
    // Asks for |window| to show nothing and returns at once: a start not yet begun is dropped,
    // an open under way is interrupted, a running preview is stopped by the window's task. Once
    // nothing plays any more, every device is logged off.
    void MonitorStopPreView(void* window);
    // The settings every later start applies to its channel object.
    void SetStreamSettings(const LuStreamSettings& settings);
    // Pushes the new geometry {"x","y","width","height"} of |window| to its running preview,
    // switching it to the sub-stream or back when its width crossed max_cell_width. The width
    // is noted also without a preview, so the next start knows which stream fits.
    void ReSize(void* window, const QJsonObject& geometry);
    // Notes whether the running preview of |window| is skipping pictures undecoded now (its
    // figures, read at |now_ms|) and switches it to the sub-stream or back when its load says
    // so (LuStreamChoices::NoteLoad). |*taken|: whether the plug-in took the switch.
    LuLoadSwitch NoteLoad(void* window, bool skipping, qint64 now_ms, bool* taken);
    // Stops every window, waits for the tasks, logs every device off and releases the SDK.
    void UnInit();
    void MonitorPtzCtrl(void* window, const QJsonObject& request);

    // Whether the preview asked for last in |window| runs now.
    bool HasPreview(void* window) const;
    // The figures the plug-in reports for the preview of |window| (see LU_SDK_GetPreviewFigures)
    // in |text|: the length of the whole text (more than |text| holds: it was cut), or -1 when
    // nothing plays there or its plug-in reports no figures.
    int PreviewFigures(void* window, QByteArray* text) const;
    // Whether a notification with |channel| for |window| is the outcome of the window's last
    // request (|ok|: it started), rather than of a request overtaken since it was sent.
    bool IsCurrentOutcome(void* window, const QJsonObject& channel, bool ok) const;
    // Blocks until every request made so far has been carried out. For shut-down and tests.
    void WaitForStarts();

    // Camera control. The "onvif_*" keys every start's channel falls back on (the launch
    // object's, in the device form).
    void SetPtzAccessDefaults(const QJsonObject& defaults);
    // The device (LuDeviceLogins::DeviceKey) of what plays in |window|, empty when nothing does.
    QString PlayingDevice(void* window) const;
    // Runs |call| with the preview handle of |window| while the window plays its last request,
    // and returns true; false, without running it, when nothing plays there. A stop of the
    // window waits until |call| returned, so the handle cannot be handed to another preview
    // meanwhile. Not on the GUI thread: |call| may wait on the network.
    bool WithPreview(void* window, const std::function<void(int preview)>& call);

signals:
    void VideoManagerNotifySignal(int req_type, const QVariant& req);

private:
    // What a window was asked for, and what its task has made of it.
    struct Window {
        quint64 request = 0;  // bumped by every start or stop asked for the window
        bool want_play = false;
        QJsonObject channel;   // of the last start asked for
        QString device;        // LuDeviceLogins::DeviceKey of |channel|
        quint64 ticket = 0;    // its place in the device's queue; 0 once begun or dropped
        quint64 done = 0;      // the last request the task carried out
        int preview = -1;      // the running preview, -1 none
        bool task = false;     // a task works for this window
        bool opening = false;  // the task is inside LU_SDK_StartPreview
        int ptz_calls = 0;     // WithPreview calls running on |preview|; a stop waits for them
    };
    struct Outcome {
        int preview = -1;
        int failure = NOTIFY_PREVIEW_ERR;
    };

    VideoManager();
    void RequestLocked(unsigned long long window, bool play, const QJsonObject& channel);
    void RunWindow(unsigned long long window);
    // Waits for a place at the gate; false when a later request overtook this start.
    bool EnterGateLocked(std::unique_lock<std::mutex>& locker, unsigned long long window,
                         quint64 request);
    // Logs on and starts |channel| in |window| for its request number |request|; a start
    // overtaken by a later request during the log-on stops there.
    Outcome Start(unsigned long long window, const QJsonObject& channel, quint64 request);
    bool AllIdleLocked() const;
    // Until no window task runs, logging every few seconds while one does.
    void WaitForTasksLocked(std::unique_lock<std::mutex>& locker);
    void Notify(int action, const QJsonObject& channel);
    // Has |preview| play the stream |options| name from now on, without a gap; false when its
    // plug-in cannot.
    static bool SwitchStream(int preview, int options);

    // The manager's own thread: it hands the window tasks to the pool, so that making a pool
    // thread never waits on the GUI thread.
    QThread* thread_ = nullptr;
    LuDeviceLogins logins_;
    // The window tasks: at most one per window, and the SDK serves at most 64 previews.
    static constexpr int kMaxWindowTasks = 64;
    QThreadPool pool_;

    // state_lock_ guards everything below; held by the GUI thread only for bookkeeping and by
    // the tasks never across an SDK call that uses the network. state_cv_ wakes starts
    // waiting at the gate, WaitForStarts and UnInit.
    mutable std::mutex state_lock_;
    std::condition_variable state_cv_;
    QHash<unsigned long long, Window> windows_;
    LuStartGate gate_;
    std::chrono::milliseconds interval_{0};
    // Written by SetStreamSettings (GUI thread), read by the starts (pool threads), under
    // state_lock_.
    LuStreamSettings stream_settings_;
    // Written by SetPtzAccessDefaults (GUI thread), read by the starts, under state_lock_.
    QJsonObject ptz_access_defaults_;
    // The stream of each window's preview; locks itself.
    LuStreamChoices stream_choices_;
    int tasks_running_ = 0;
    // A stop came since the last log-off: log every device off once nothing plays.
    bool log_off_due_ = false;
    // Set while the devices are logged off: no start takes a log-on meanwhile.
    bool logging_off_ = false;

    static QScopedPointer<VideoManager> self;
    // Published once |self| is fully built, for callers on other threads.
    static std::atomic<VideoManager*> instance_;
};
