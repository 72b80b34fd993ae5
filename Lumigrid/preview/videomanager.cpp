#include "preview/videomanager.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QThread>
#include <QtConcurrent>

#include <malloc.h>

#include <algorithm>
#include <exception>

#include "LUSDK.h"
#include "preview/luptzaccess.h"
#include "app/stdafx.h"

QScopedPointer<VideoManager> VideoManager::self;
std::atomic<VideoManager*> VideoManager::instance_{nullptr};

namespace {

unsigned long long WindowKey(void* window) {
    return static_cast<unsigned long long>(reinterpret_cast<quintptr>(window));
}

std::atomic<bool> g_trim_pending_{false};

// Giving the pages back walks every arena: a few ms, tens with sixteen previews' arenas. It
// runs on the thread pool rather than the GUI thread, once for a burst of stops ("stop all").
void ReturnFreedMemory() {
    if (g_trim_pending_.exchange(true)) return;
    QtConcurrent::run([] {
        g_trim_pending_ = false;
        malloc_trim(0);
    });
}

// The channel text the plug-in gets, or empty when the channel value is not acceptable.
QByteArray ChannelText(const QJsonObject& channel) {
    const QJsonValue value = channel.value("channel");
    if (value.isString()) {
        bool is_number = false;
        const int number = value.toString().toInt(&is_number, 10);
        if (is_number) {
            LU_WARN("请确认参数是int 还是 string :{} - {}", LuStr(value.toString()), number);
            return QByteArray();
        }
        return value.toString().toUtf8();
    }
    if (value.isDouble()) {
        return QByteArray::number(value.toInt());
    }
    LU_WARN("VideoManager::Start Preview Param Err And Auto Release lock");
    return QByteArray();
}

}  // namespace

VideoManager* VideoManager::Instance() {
    if (VideoManager* manager = instance_.load(std::memory_order_acquire)) {
        return manager;
    }
    static std::mutex create_lock;
    std::lock_guard<std::mutex> locker(create_lock);
    if (self.isNull()) {
        self.reset(new VideoManager());
        instance_.store(self.data(), std::memory_order_release);
    }
    return self.data();
}

VideoManager::VideoManager() {
    LU_WARN("LuSceneItem::current thread id ... ");
    pool_.setMaxThreadCount(kMaxWindowTasks);
    thread_ = new QThread();
    moveToThread(thread_);
    thread_->start(QThread::InheritPriority);
    LU_WARN("LuSceneItem::move thread id ... ");
}

VideoManager::~VideoManager() {
    // The window tasks use this object until they end.
    WaitForStarts();
    pool_.waitForDone();
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void VideoManager::SetStartPacing(int max_parallel, std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> locker(state_lock_);
    gate_.Configure(max_parallel, interval);
    interval_ = std::max(std::chrono::milliseconds(0), interval);
    LU_DEBUG("VideoManager: up to {} starts per device at once, {} ms apart",
             std::max(1, max_parallel), interval_.count());
}

void VideoManager::WaitForStarts() {
    std::unique_lock<std::mutex> locker(state_lock_);
    WaitForTasksLocked(locker);
}

void VideoManager::WaitForTasksLocked(std::unique_lock<std::mutex>& locker) {
    // No bound: the callers free what the tasks' plug-in calls still use (the windows they
    // draw into, the SDK). A plug-in call that never returns is named in the log instead.
    constexpr std::chrono::seconds kReport{5};
    while (!state_cv_.wait_for(locker, kReport, [this] { return tasks_running_ == 0; })) {
        LU_ERROR(
            "VideoManager: still waiting for {} window task(s): a plug-in call has not "
            "returned for {} s",
            tasks_running_, kReport.count());
    }
}

void VideoManager::Notify(int action, const QJsonObject& channel) {
    emit VideoManagerNotifySignal(action, QVariant(channel));
}

int VideoManager::MonitorStartPreView(void* window, const QJsonObject& channel) {
    std::lock_guard<std::mutex> locker(state_lock_);
    RequestLocked(WindowKey(window), true, channel);
    return 0;
}

void VideoManager::MonitorStopPreView(void* window) {
    std::lock_guard<std::mutex> locker(state_lock_);
    RequestLocked(WindowKey(window), false, QJsonObject());
}

void VideoManager::RequestLocked(unsigned long long key, bool play, const QJsonObject& channel) {
    Window& w = windows_[key];
    ++w.request;
    if (w.ticket != 0) {
        gate_.Drop(w.device, w.ticket);
        w.ticket = 0;
    }
    w.want_play = play;
    if (play) {
        w.channel = channel;
        w.device = LuDeviceLogins::DeviceKey(channel);
        w.ticket = gate_.Enqueue(w.device);
    } else {
        log_off_due_ = true;
    }
    if (w.opening) {
        // The running start is of no use any more, whatever comes next for the window: its
        // open must not keep the window's task (and the next request) waiting on the network.
        LU_WARN("VideoManager: window {} asked for again while its stream opens", key);
        LU_SDK_AbortStart(static_cast<unsigned int>(key));
    }
    // Starts waiting at the gate look again: a dropped ticket frees a place.
    state_cv_.notify_all();
    if (!w.task) {
        w.task = true;
        ++tasks_running_;
        // The pool may make a thread for the task, which takes the dynamic loader's lock; a
        // start loading its device's plug-in holds that lock for a tenth of a second. Handed to
        // the manager's own thread, that wait never falls on the GUI thread.
        QMetaObject::invokeMethod(
            this, [this, key] { pool_.start([this, key] { RunWindow(key); }); },
            Qt::QueuedConnection);
    }
}

bool VideoManager::EnterGateLocked(std::unique_lock<std::mutex>& locker, unsigned long long key,
                                   quint64 request) {
    for (;;) {
        const Window& w = windows_[key];
        if (w.request != request) return false;
        LuStartGate::Clock::time_point wake_at;
        if (!logging_off_ &&
            gate_.MayEnter(w.device, w.ticket, LuStartGate::Clock::now(), &wake_at)) {
            return true;
        }
        if (wake_at == LuStartGate::Clock::time_point::max()) {
            state_cv_.wait(locker);
        } else {
            state_cv_.wait_until(locker, wake_at);
        }
    }
}

void VideoManager::RunWindow(unsigned long long key) {
    std::unique_lock<std::mutex> locker(state_lock_);
    for (;;) {
        Window* w = &windows_[key];
        if (w->preview != -1 && !(w->want_play && w->done == w->request)) {
            if (w->ptz_calls > 0) {
                // A camera command runs on the handle (at most a few seconds); no new one can
                // begin now that the window is asked for something else.
                state_cv_.wait(locker, [&] { return windows_[key].ptz_calls == 0; });
                continue;
            }
            // Out of the table before the stop, so a ReSize cannot reach a handle the SDK may
            // already hand to another preview.
            const int preview = w->preview;
            w->preview = -1;
            locker.unlock();
            LU_DEBUG("VideoManager::MonitorStopPreView: preview_handle: ready stop: ...{}",
                     preview);
            LU_SDK_StopPreview(preview);
            LU_DEBUG("VideoManager::MonitorStopPreView: stop finish...: ...{}", key);
            // The stopped player's buffers were freed by its own threads' arenas, which keep
            // the holes; give the pages back now rather than when those arenas shrink.
            ReturnFreedMemory();
            locker.lock();
            continue;
        }
        if (w->want_play && w->done != w->request) {
            const quint64 request = w->request;
            if (!EnterGateLocked(locker, key, request)) continue;
            w = &windows_[key];
            const QJsonObject channel = w->channel;
            const QString device = w->device;
            gate_.Enter(device, w->ticket);
            w->ticket = 0;
            w->opening = true;
            locker.unlock();
            const Outcome outcome = Start(key, channel, request);
            locker.lock();
            w = &windows_[key];
            w->opening = false;
            w->done = request;
            w->preview = outcome.preview;
            if (interval_.count() > 0) {
                // The pause between two starts of a device; a later request for this window
                // ends it early, as the start's place is then of no more use to it.
                const auto until = LuStartGate::Clock::now() + interval_;
                state_cv_.wait_until(locker, until,
                                     [&] { return windows_[key].request != request; });
                w = &windows_[key];
            }
            gate_.Leave(device, LuStartGate::Clock::now());
            state_cv_.notify_all();
            if (w->request != request) {
                LU_WARN("VideoManager::Start Preview dropped, window {} was stopped meanwhile",
                        key);
                continue;
            }
            if (outcome.preview != -1) {
                LU_WARN("VideoManager::Start Preview Ok And Auto Release lock");
                Notify(NOTIFY_PREVIEW_OK, channel);
            } else {
                Notify(outcome.failure, channel);
            }
            continue;
        }
        w->task = false;
        if (log_off_due_ && AllIdleLocked()) {
            log_off_due_ = false;
            logging_off_ = true;
            locker.unlock();
            logins_.LogOffAll();
            locker.lock();
            logging_off_ = false;
        }
        --tasks_running_;
        state_cv_.notify_all();
        return;
    }
}

bool VideoManager::AllIdleLocked() const {
    for (const Window& w : windows_) {
        if (w.task || w.preview != -1 || w.opening) return false;
    }
    return true;
}

VideoManager::Outcome VideoManager::Start(unsigned long long window, const QJsonObject& channel,
                                          quint64 request) {
    LU_WARN("VideoManager::Start Preview New Thread");
    Outcome outcome;
    try {
        const long device = logins_.Acquire(channel);
        if (device == -1) {
            LU_WARN("LuSceneItem::MonitorStartPreView MonitorLogin ERR...");
            outcome.failure = NOTIFY_LOGIN_ERR;
            return outcome;
        }
        const QByteArray channel_text = ChannelText(channel);
        if (channel_text.isEmpty()) {
            return outcome;
        }
        int options = 0;
        QByteArray ptz_access;
        {
            std::lock_guard<std::mutex> locker(state_lock_);
            // A stop or another start during the log-on found no open to abort yet (the
            // log-on may load the plug-in, a tenth of a second or more): this start is of no
            // use any more, and its open would keep the window's next request waiting.
            const auto it = windows_.constFind(window);
            if (it == windows_.cend() || it->request != request) {
                return outcome;
            }
            options = stream_choices_.StartOptions(window, channel, stream_settings_);
            ptz_access = LuPtzAccessText(channel, ptz_access_defaults_);
        }
        // Plug-ins without camera control refuse it; the camera is not asked before a command.
        LU_SDK_SetPtzAccess(static_cast<int>(device), ptz_access.constData());
        outcome.preview = LU_SDK_StartPreview(static_cast<int>(device), channel_text.constData(),
                                              options, 0, static_cast<unsigned int>(window));
        if (outcome.preview == -1) {
            LU_WARN("VideoManager::Start Preview Invoke Faild And Auto Release lock,Result:{}",
                    outcome.preview);
        }
    } catch (const std::exception& e) {
        LU_WARN("New Thread for Preview Expretion:{} ", e.what());
    }
    return outcome;
}

bool VideoManager::HasPreview(void* window) const {
    std::lock_guard<std::mutex> locker(state_lock_);
    auto it = windows_.constFind(WindowKey(window));
    return it != windows_.cend() && it->preview != -1 && it->want_play && it->done == it->request;
}

bool VideoManager::IsCurrentOutcome(void* window, const QJsonObject& channel, bool ok) const {
    std::lock_guard<std::mutex> locker(state_lock_);
    auto it = windows_.constFind(WindowKey(window));
    return it != windows_.cend() && it->want_play && it->done == it->request &&
           (it->preview != -1) == ok && it->channel == channel;
}

int VideoManager::PreviewFigures(void* window, QByteArray* text) const {
    // A preview's figures are a few hundred bytes; more is a broken plug-in.
    constexpr int kFiguresTextMax = 4096;
    text->resize(kFiguresTextMax);
    std::lock_guard<std::mutex> locker(state_lock_);
    auto it = windows_.constFind(WindowKey(window));
    if (it == windows_.cend() || it->preview == -1 || !it->want_play || it->done != it->request) {
        text->clear();
        return -1;
    }
    // Under the state lock for the reason ReSize gives.
    const int length = LU_SDK_GetPreviewFigures(it->preview, text->data(), kFiguresTextMax);
    text->resize(length < 0 ? 0 : std::min(length, kFiguresTextMax - 1));
    return length;
}

void VideoManager::SetStreamSettings(const LuStreamSettings& settings) {
    std::lock_guard<std::mutex> locker(state_lock_);
    stream_settings_ = settings;
}

void VideoManager::ReSize(void* window, const QJsonObject& geometry) {
    const unsigned long long key = WindowKey(window);
    int stream = 0;
    const bool switch_stream =
        stream_choices_.NoteWidth(key, geometry.value("width").toInt(), &stream);
    const QByteArray text = QJsonDocument(geometry).toJson(QJsonDocument::Indented);
    std::lock_guard<std::mutex> locker(state_lock_);
    auto it = windows_.constFind(key);
    if (it == windows_.cend() || it->preview == -1 || !it->want_play || it->done != it->request) {
        return;
    }
    // Pushed under the state lock: a stop takes the handle out of the table first, so the
    // event cannot reach a slot that was freed and handed to another preview meanwhile. The
    // push is short: the player moves the X window and leaves the rest to its next picture.
    LU_SDK_PushDevEvent(it->preview, DEF_EVENT_RESIZE, text.constData());
    if (switch_stream) SwitchStream(it->preview, stream);
}

LuLoadSwitch VideoManager::NoteLoad(void* window, bool skipping, qint64 now_ms, bool* taken) {
    const unsigned long long key = WindowKey(window);
    *taken = false;
    std::lock_guard<std::mutex> locker(state_lock_);
    auto it = windows_.constFind(key);
    if (it == windows_.cend() || it->preview == -1 || !it->want_play || it->done != it->request) {
        return LuLoadSwitch();
    }
    const LuLoadSwitch change = stream_choices_.NoteLoad(key, skipping, now_ms);
    // Under the state lock for the reason ReSize gives.
    if (change.switched) *taken = SwitchStream(it->preview, change.options);
    return change;
}

bool VideoManager::SwitchStream(int preview, int options) {
    const bool sub = LuPreviewWantsSubstream(options);
    if (LU_SDK_SwitchPreviewStream(preview, options) != 0) {
        LU_DEBUG("preview {} stays on its stream: the {} stream is not available", preview,
                 sub ? "sub" : "main");
        return false;
    }
    LU_DEBUG("preview {} switches to its {} stream", preview, sub ? "sub" : "main");
    return true;
}

void VideoManager::UnInit() {
    LU_DEBUG("all clear ...");
    {
        std::unique_lock<std::mutex> locker(state_lock_);
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if (it->want_play || it->preview != -1) {
                RequestLocked(it.key(), false, QJsonObject());
            }
        }
        WaitForTasksLocked(locker);
    }
    logins_.UnInit();
}

void VideoManager::SetPtzAccessDefaults(const QJsonObject& defaults) {
    std::lock_guard<std::mutex> locker(state_lock_);
    ptz_access_defaults_ = defaults;
}

QString VideoManager::PlayingDevice(void* window) const {
    std::lock_guard<std::mutex> locker(state_lock_);
    auto it = windows_.constFind(WindowKey(window));
    if (it == windows_.cend() || it->preview == -1 || !it->want_play || it->done != it->request) {
        return QString();
    }
    return it->device;
}

bool VideoManager::WithPreview(void* window, const std::function<void(int preview)>& call) {
    const unsigned long long key = WindowKey(window);
    int preview = -1;
    {
        std::lock_guard<std::mutex> locker(state_lock_);
        auto it = windows_.find(key);
        if (it == windows_.end() || it->preview == -1 || !it->want_play ||
            it->done != it->request) {
            return false;
        }
        preview = it->preview;
        ++it->ptz_calls;
    }
    call(preview);
    std::lock_guard<std::mutex> locker(state_lock_);
    --windows_[key].ptz_calls;
    state_cv_.notify_all();
    return true;
}

void VideoManager::MonitorPtzCtrl(void* window, const QJsonObject& request) {
    Q_UNUSED(window);
    Q_UNUSED(request);
    LU_DEBUG("VideoManager::MonitorPtzCtrl Not Code ...");
}
