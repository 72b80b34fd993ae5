/*
 * Lets concurrent starts share one SDK log-on per device. Acquire looks the device up by its key
 * and either waits for the entry it finds or adds a pending one, logs on with the lock released,
 * then publishes the handle and wakes the waiters. LogOffAll takes the finished entries out of the
 * list under the lock and logs them off outside it. UnInit runs that first, then releases the SDK.
 */
#include "preview/ludevicelogins.h"

#include "LUSDK.h"
#include "app/stdafx.h"

// One address used with two accounts gives two keys and so two log-ons. Missing fields count as 0
// or as empty text.
QString LuDeviceLogins::DeviceKey(const QJsonObject& channel) {
    // Unit separators cannot occur in the JSON texts, so two devices never share a key.
    return QString::number(channel.value("dev_type").toInt()) + QChar(0x1f) +
           channel.value("ip").toString() + QChar(0x1f) +
           QString::number(channel.value("port").toInt()) + QChar(0x1f) +
           channel.value("user").toString() + QChar(0x1f) + channel.value("pwd").toString();
}

long LuDeviceLogins::Acquire(const QJsonObject& channel) {
    const QString key = DeviceKey(channel);
    // Shared ownership keeps the entry alive for a waiter even after a refused log-on has removed
    // it from the list.
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock<std::mutex> locker(lock_);
        if (!sdk_init_) {
            if (LU_SDK_Init() == 0) {
                sdk_init_ = true;
            }
            LU_DEBUG("Sdk Init ...:{}", sdk_init_);
        }
        for (const std::shared_ptr<Entry>& e : entries_) {
            if (e->key == key) {
                entry = e;
                break;
            }
        }
        if (entry != nullptr) {
            // Another start is logging on to this device: its answer is ours too.
            done_.wait(locker, [&] { return !entry->pending; });
            if (entry->handle != -1) {
                LU_DEBUG("Sdk Login Already and find it to use...");
            }
            // A waiter also shares a refusal: it gets -1 without trying the device itself.
            return entry->handle;
        }
        entry = std::make_shared<Entry>();
        entry->key = key;
        entries_.append(entry);
    }

    // The temporary UTF-8 buffers live until the end of this full expression, so the pointers are
    // valid during the call only.
    const int handle = LU_SDK_LogOn(
        channel.value("dev_type").toInt(), channel.value("ip").toString().toUtf8().constData(),
        channel.value("port").toInt(), channel.value("user").toString().toUtf8().constData(),
        channel.value("pwd").toString().toUtf8().constData());
    {
        std::lock_guard<std::mutex> locker(lock_);
        // Both fields change under the lock before the wake-up, so a waiter that sees pending
        // cleared also sees the final handle.
        entry->pending = false;
        entry->handle = handle;
        if (handle == -1) {
            entries_.removeOne(entry);
        }
    }
    done_.notify_all();
    if (handle == -1) {
        LU_DEBUG("Sdk Login Fiald ...");
        return -1;
    }
    LU_DEBUG("Sdk Login ok and save ...");
    return handle;
}

void LuDeviceLogins::LogOffAll() {
    QList<std::shared_ptr<Entry>> done;
    {
        std::lock_guard<std::mutex> locker(lock_);
        for (const std::shared_ptr<Entry>& e : entries_) {
            // A pending entry has no handle to log off yet and its own thread will still complete
            // it, so it stays in the list.
            if (!e->pending) done.append(e);
        }
        for (const std::shared_ptr<Entry>& e : done) {
            entries_.removeOne(e);
        }
    }
    for (const std::shared_ptr<Entry>& e : done) {
        LU_DEBUG("VideoManager::MonitorStopPreView: LU_SDK_LogOff ...{}", e->handle);
        LU_SDK_LogOff(static_cast<int>(e->handle));
        LU_DEBUG("VideoManager::MonitorStopPreView: LU_SDK_LogOff ...ok");
    }
}

void LuDeviceLogins::UnInit() {
    LogOffAll();
    std::lock_guard<std::mutex> locker(lock_);
    if (sdk_init_) {
        LU_DEBUG("VideoManager::UnInit Sdk uninit ...");
        LU_SDK_UnInit();
    }
}
