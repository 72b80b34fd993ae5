// The log-ons of the wall's devices, one per device however many starts race for it.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

// Keeps one SDK device handle per device (type, address, port, user, password). The first
// start of a device logs on; starts that come while that log-on runs wait for it and share its
// result. A refused log-on is not kept: the next start after it tries again.
//
// Threads: every call may come from any thread except the GUI thread (they wait on the SDK).
// lock_ guards sdk_init_ and entries_; it is held across LU_SDK_Init and LU_SDK_UnInit only
// (neither uses the network), never across a log-on or log-off. done_ wakes the starts that
// wait for a log-on running on another thread.
class LuDeviceLogins {
public:
    // Text naming the device of |channel|: starts with the same text share one log-on.
    static QString DeviceKey(const QJsonObject& channel);

    // Device handle for the device of |channel|, logging on unless logged on; -1 on failure.
    long Acquire(const QJsonObject& channel);
    // Logs every kept device off. Starts must not be using their handles any more.
    void LogOffAll();
    // Releases the SDK once every device was logged off.
    void UnInit();

private:
    struct Entry {
        QString key;
        bool pending = true;
        long handle = -1;
    };

    std::mutex lock_;
    std::condition_variable done_;
    bool sdk_init_ = false;
    QList<std::shared_ptr<Entry>> entries_;
};
