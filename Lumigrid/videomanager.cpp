#include "videomanager.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QThread>
#include <QtConcurrent>

#include <malloc.h>

#include <exception>

#include "LUSDK.h"
#include "stdafx.h"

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
    thread_ = new QThread();
    moveToThread(thread_);
    thread_->start(QThread::InheritPriority);
    LU_WARN("LuSceneItem::move thread id ... ");
}

VideoManager::~VideoManager() {
    // Start tasks use this object until they end; the pool may outlive us.
    WaitForStarts();
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void VideoManager::WaitForStarts() {
    std::unique_lock<std::mutex> locker(tasks_lock_);
    tasks_done_.wait(locker, [this] { return tasks_running_ == 0; });
}

quint64 VideoManager::TicketLocked(quint64 window) const {
    return stop_count_.value(window, 0) + uninit_count_;
}

void VideoManager::Notify(int action, const QJsonObject& channel) {
    emit VideoManagerNotifySignal(action, QVariant(channel));
}

long VideoManager::MonitorLogin(const QJsonObject& channel) {
    if (!sdk_init_) {
        if (LU_SDK_Init() == 0) {
            sdk_init_ = true;
        }
        LU_DEBUG("Sdk Init ...:{}", sdk_init_);
    }
    const int dev_type = channel.value("dev_type").toInt();
    const QString ip = channel.value("ip").toString();
    const int port = channel.value("port").toInt();
    const QString user = channel.value("user").toString();
    const QString pwd = channel.value("pwd").toString();

    for (auto it = login_cache_.cbegin(); it != login_cache_.cend(); ++it) {
        const QJsonObject& cached = it.value();
        if (cached.value("dev_type").toInt() == dev_type && cached.value("ip").toString() == ip &&
            cached.value("port").toInt() == port && cached.value("user").toString() == user &&
            cached.value("pwd").toString() == pwd) {
            LU_DEBUG("Sdk Login Already and find it to use...");
            return it.key();
        }
    }

    const int handle = LU_SDK_LogOn(dev_type, ip.toUtf8().constData(), port,
                                    user.toUtf8().constData(), pwd.toUtf8().constData());
    if (handle == -1) {
        LU_DEBUG("Sdk Login Fiald ...");
        return -1;
    }
    login_cache_.insert(handle, channel);
    LU_DEBUG("Sdk Login ok and save ...");
    return handle;
}

int VideoManager::MonitorStartPreView(void* window, const QJsonObject& channel) {
    StartJob job;
    job.window = WindowKey(window);
    job.channel = channel;
    {
        std::lock_guard<std::mutex> table(table_lock_);
        job.ticket = TicketLocked(job.window);
        start_queue_.enqueue(job);
    }
    {
        std::lock_guard<std::mutex> tasks(tasks_lock_);
        ++tasks_running_;
    }
    QtConcurrent::run([this] {
        RunNextStart();
        std::lock_guard<std::mutex> tasks(tasks_lock_);
        if (--tasks_running_ == 0) {
            tasks_done_.notify_all();
        }
    });
    return 0;
}

int VideoManager::RunNextStart() {
    LU_WARN("VideoManager::Start Preview New Thread");
    LU_WARN("VideoManager::Start Preview locked");
    std::lock_guard<std::mutex> locker(lock_);
    StartJob job;
    {
        std::lock_guard<std::mutex> table(table_lock_);
        job = start_queue_.dequeue();
    }
    try {
        return RunStartLocked(job);
    } catch (const std::exception& e) {
        LU_WARN("New Thread for Preview Expretion:{} ", e.what());
        Notify(NOTIFY_PREVIEW_ERR, job.channel);
        return -1;
    }
}

int VideoManager::RunStartLocked(const StartJob& job) {
    const unsigned long long window = job.window;
    const QJsonObject& channel = job.channel;
    {
        std::lock_guard<std::mutex> table(table_lock_);
        if (TicketLocked(window) != job.ticket) {
            // A stop for this window came after the start was handed out: starting now would
            // leave a stream running that the caller has already been told is stopped.
            LU_WARN("VideoManager::Start Preview dropped, window {} was stopped meanwhile", window);
            return -1;
        }
    }

    const long device = MonitorLogin(channel);
    if (device == -1) {
        LU_WARN("LuSceneItem::MonitorStartPreView MonitorLogin ERR...");
        Notify(NOTIFY_LOGIN_ERR, channel);
        return -1;
    }

    QByteArray channel_text;
    const QJsonValue value = channel.value("channel");
    if (value.isString()) {
        bool is_number = false;
        const int number = value.toString().toInt(&is_number, 10);
        if (is_number) {
            LU_WARN("请确认参数是int 还是 string :{} - {}", LuStr(value.toString()), number);
            Notify(NOTIFY_PREVIEW_ERR, channel);
            return -1;
        }
        channel_text = value.toString().toUtf8();
    } else if (value.isDouble()) {
        channel_text = QByteArray::number(value.toInt());
    } else {
        LU_WARN("VideoManager::Start Preview Param Err And Auto Release lock");
        Notify(NOTIFY_PREVIEW_ERR, channel);
        return -1;
    }

    // A window shows one stream: an older preview still in it would keep drawing there with
    // nobody left to stop it.
    int older = -1;
    {
        std::lock_guard<std::mutex> table(table_lock_);
        auto it = preview_table_.find(window);
        if (it != preview_table_.end()) {
            older = it.value();
            preview_table_.erase(it);
        }
    }
    if (older != -1) {
        LU_WARN("VideoManager::Start Preview stops the older preview {} of window {} first", older,
                window);
        LU_SDK_StopPreview(older);
    }

    int options = 0;
    {
        std::lock_guard<std::mutex> table(table_lock_);
        options = stream_choices_.StartOptions(window, channel, stream_settings_);
    }
    const int preview = LU_SDK_StartPreview(static_cast<int>(device), channel_text.constData(),
                                            options, 0, static_cast<unsigned int>(window));
    QThread::msleep(1000);
    if (preview == -1) {
        LU_WARN("VideoManager::Start Preview Invoke Faild And Auto Release lock,Result:{}",
                preview);
        Notify(NOTIFY_PREVIEW_ERR, channel);
        return -1;
    }
    {
        // In the table before the canvas hears of it, so its first ReSize reaches the preview.
        std::lock_guard<std::mutex> table(table_lock_);
        preview_table_.insert(window, preview);
    }
    Notify(NOTIFY_PREVIEW_OK, channel);
    LU_WARN("VideoManager::Start Preview Ok And Auto Release lock");
    return preview;
}

void VideoManager::SetStreamSettings(const LuStreamSettings& settings) {
    std::lock_guard<std::mutex> table(table_lock_);
    stream_settings_ = settings;
}

void VideoManager::CancelStarts(void* window) {
    std::lock_guard<std::mutex> table(table_lock_);
    ++stop_count_[WindowKey(window)];
}

void VideoManager::MonitorStopPreView(void* window) {
    const unsigned long long key = WindowKey(window);
    CancelStarts(window);
    std::lock_guard<std::mutex> locker(lock_);
    int preview = -1;
    bool found = false;
    {
        std::lock_guard<std::mutex> table(table_lock_);
        auto it = preview_table_.find(key);
        if (it != preview_table_.end()) {
            found = true;
            preview = it.value();
            // Out of the table before the stop, so a concurrent ReSize cannot reach a handle
            // the SDK may already hand to another preview.
            preview_table_.erase(it);
        }
    }
    if (found) {
        LU_DEBUG("VideoManager::MonitorStopPreView: preview_handle: ready stop: ...{}", preview);
        LU_SDK_StopPreview(preview);
        LU_DEBUG("VideoManager::MonitorStopPreView: stop finish...: ...{}", key);
        // The stopped player's buffers were freed by its own threads' arenas, which keep the
        // holes; give the pages back now rather than when those arenas happen to shrink.
        ReturnFreedMemory();
    }

    bool nothing_plays = false;
    {
        std::lock_guard<std::mutex> table(table_lock_);
        nothing_plays = preview_table_.isEmpty();
    }
    if (nothing_plays) {
        for (auto it = login_cache_.cbegin(); it != login_cache_.cend(); ++it) {
            LU_DEBUG("VideoManager::MonitorStopPreView: LU_SDK_LogOff ...{}", it.key());
            LU_SDK_LogOff(it.key());
            LU_DEBUG("VideoManager::MonitorStopPreView: LU_SDK_LogOff ...ok");
        }
        login_cache_.clear();
    }
}

bool VideoManager::HasPreview(void* window) const {
    std::lock_guard<std::mutex> table(table_lock_);
    return preview_table_.contains(WindowKey(window));
}

void VideoManager::ReSize(void* window, const QJsonObject& geometry) {
    const unsigned long long key = WindowKey(window);
    int stream = 0;
    const bool switch_stream =
        stream_choices_.NoteWidth(key, geometry.value("width").toInt(), &stream);
    std::lock_guard<std::mutex> table(table_lock_);
    auto it = preview_table_.constFind(key);
    if (it == preview_table_.cend()) {
        return;
    }
    // Pushed under the table lock: a stop takes the handle out of the table first, so the
    // event cannot reach a slot that was freed and handed to another preview meanwhile.
    const QByteArray text = QJsonDocument(geometry).toJson(QJsonDocument::Indented);
    LU_SDK_PushDevEvent(it.value(), DEF_EVENT_RESIZE, text.constData());
    if (switch_stream) SwitchStream(it.value(), stream);
}

void VideoManager::SwitchStream(int preview, int options) {
    const bool sub = LuPreviewWantsSubstream(options);
    if (LU_SDK_SwitchPreviewStream(preview, options) != 0) {
        LU_DEBUG("preview {} stays on its stream: the {} stream is not available", preview,
                 sub ? "sub" : "main");
        return;
    }
    LU_DEBUG("preview {} switches to its {} stream", preview, sub ? "sub" : "main");
}

void VideoManager::UnInit() {
    LU_DEBUG("all clear ...");
    {
        std::lock_guard<std::mutex> table(table_lock_);
        ++uninit_count_;
    }
    // Under the lock, so a start that is running finishes its log-on first.
    std::lock_guard<std::mutex> locker(lock_);
    for (auto it = login_cache_.cbegin(); it != login_cache_.cend(); ++it) {
        LU_DEBUG("VideoManager::UnInit: LU_SDK_LogOff ...{}", it.key());
        LU_SDK_LogOff(it.key());
        LU_DEBUG("VideoManager::UnInit: LU_SDK_LogOff ...ok");
    }
    login_cache_.clear();
    if (sdk_init_) {
        LU_DEBUG("VideoManager::UnInit Sdk uninit ...");
        LU_SDK_UnInit();
    }
}

void VideoManager::MonitorPtzCtrl(void* window, const QJsonObject& request) {
    Q_UNUSED(window);
    Q_UNUSED(request);
    LU_DEBUG("VideoManager::MonitorPtzCtrl Not Code ...");
}
