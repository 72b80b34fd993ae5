// Runs the widget tests inside a QApplication on the X display of the test run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "stdafx.h"

// Sanitizer builds: Qt's X11 start-up keeps a D-Bus connection buffer that it never
// frees; that is the library's, not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

// TSan builds: Qt and GLib are not instrumented, so TSan cannot see the atomics with which
// Qt's own X11 reader and wait conditions hand data over and reports them as races. These
// tests start no threads of their own.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "race:libQt5Core.so.5\n"
           "race:libQt5Gui.so.5\n"
           "race:libQt5XcbQpa.so.5\n"
           "race:libglib-2.0.so.0\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs at build time, possibly without a display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    QTemporaryDir log_dir;
    if (!log_dir.isValid()) return 2;
    Logger::Init((log_dir.path() + "/widgets_tests.log").toStdString(), spdlog::level::off,
                 spdlog::level::trace, 33554432, 2);
    const int rc = RUN_ALL_TESTS();
    Logger::Shutdown();
    return rc;
}
