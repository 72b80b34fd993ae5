// Runs the widget tests inside a QApplication on the X display of the test run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "app/stdafx.h"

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
