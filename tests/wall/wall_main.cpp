// Runs the in-process wall tests inside a real QApplication on an Xvfb of their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

#include "stdafx.h"
#include "wall_test_util.h"

// Sanitizer builds: the same list as lsan.supp, which the real program gets in the
// end-to-end test.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
}

// TSan builds: the same list as tsan.supp (Qt, GLib and D-Bus hand data to their own
// threads in ways TSan cannot see).
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "race:libQt5Core.so.5\n"
           "race:libQt5Gui.so.5\n"
           "race:libQt5Widgets.so.5\n"
           "race:libQt5XcbQpa.so.5\n"
           "race:libQt5DBus.so.5\n"
           "race:libglib-2.0.so.0\n"
           "race:libdbus-1.so.3\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests must not need a display.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    walltest::PrivateXvfb xvfb;
    std::string error;
    if (!xvfb.Start(&error)) {
        fprintf(stderr, "no private X display: %s\n", error.c_str());
        return 2;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    QApplication app(argc, argv);
    // Skins are looked up under resources/skins/<application name>/ beside the program.
    QCoreApplication::setApplicationName("Lumigrid");
    QTemporaryDir app_dir;
    if (!app_dir.isValid()) {
        return 2;
    }
    path_process = app_dir.path();
    Logger::Init((app_dir.path() + "/wall_tests.log").toStdString(), spdlog::level::off,
                 spdlog::level::trace, 33554432, 2);
    const int rc = RUN_ALL_TESTS();
    Logger::Shutdown();
    return rc;
}
