/*
 * Runs one picture fetch on a worker thread and emits its outcome as a signal.
 */
#include "window/lubackgroundloader.h"

#include <utility>

#include "window/lubackgroundfetch.h"

LuBackgroundLoader::LuBackgroundLoader(QString url, QObject* parent)
    : QObject(parent), url_(std::move(url)) {}

LuBackgroundLoader::~LuBackgroundLoader() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void LuBackgroundLoader::Start() {
    // A finished thread stays joinable until joined, so later calls are ignored too.
    if (thread_.joinable()) {
        return;
    }
    thread_ = std::thread([this] {
        const LuFetchedPicture picture = LuBackgroundFetch(url_).Run();
        emit PictureFetchedSignal(picture.answered, picture.image);
    });
}
