/*
 * Tries the application's own folder first and the user's cache second, creating each before
 * asking whether it is writable, and decides afresh on every call.
 */
#include "capture/lucapturedir.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cstdio>

#include "XdgDirs.h"
#include "app/stdafx.h"

namespace {

bool WritableDir(const QString& dir) {
    return QDir().mkpath(dir) && QFileInfo(dir).isWritable();
}

}  // namespace

QString LuCaptureDir() {
    const QString app_dir = QString("%1/cache/imgs/").arg(path_process);
    if (WritableDir(app_dir)) return app_dir;
    const std::string cache = lu::XdgCacheHome();
    if (cache.empty()) return app_dir;
    const QString user_dir = QString::fromStdString(cache) + "/Lumigrid/imgs/";
    if (!WritableDir(user_dir)) return app_dir;
    // Once per process: every capture would otherwise repeat it.
    static std::atomic<bool> reported{false};
    // exchange hands back the previous value, so of several threads arriving here together just
    // one prints.
    if (!reported.exchange(true)) {
        std::fprintf(stderr, "Captures go to %s: %s is not writable\n",
                     user_dir.toLocal8Bit().constData(), app_dir.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    return user_dir;
}
