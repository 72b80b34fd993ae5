/*
 * Compares the calling thread with the application object's and aborts on a mismatch.
 */
#include "app/luguithread.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>

#include "app/stdafx.h"

void LuAssertGuiThread(const char* where) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        return;
    }
    LU_HI_AT(spdlog::level::critical, "{} called off the GUI thread", where);
    if (auto logger = Logger::Hi()) {
        // abort() runs no exit handlers, so a line still buffered would be lost.
        logger->flush();
    }
    std::abort();
}
