// Runs the in-process wall tests inside a real QApplication on an Xvfb of their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

#include "app/stdafx.h"
#include "wall_test_util.h"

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
