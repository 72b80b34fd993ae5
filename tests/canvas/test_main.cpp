// Runs the canvas tests inside a real QApplication on the X display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "app/stdafx.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests must not need a display.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    QApplication app(argc, argv);
    QTemporaryDir app_dir;
    if (!app_dir.isValid()) {
        return 2;
    }
    path_process = app_dir.path();
    Logger::Init((app_dir.path() + "/canvas_tests.log").toStdString(), spdlog::level::off,
                 spdlog::level::trace, 33554432, 2);
    const int rc = RUN_ALL_TESTS();
    Logger::Shutdown();
    return rc;
}
