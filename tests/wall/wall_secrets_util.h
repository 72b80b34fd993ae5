// What the tests of passwords in the launch parameter share: the passwords, a wall that plays
// with them, and the check of a process's command line.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

#include "wall_program_util.h"

namespace walltest {

// Characters that percent-encoding changes, so both spellings can be looked for.
constexpr char kSecretPassword[] = "S3cr3t-p@ss w0rd";
constexpr char kSecretControlPassword[] = "0nvif-c0ntr@l";

// A 2x2 wall of |address|'s four channels, each carrying both passwords.
inline QJsonObject SecretPlatformWall(unsigned short control_port, const char* address) {
    QJsonArray channels;
    for (int n = 1; n <= 4; ++n) {
        channels.append(QJsonObject{{"dev_type", 1},
                                    {"ip", address},
                                    {"port", 554},
                                    {"user", "admin"},
                                    {"pwd", kSecretPassword},
                                    {"onvif_pwd", kSecretControlPassword},
                                    {"channel", n},
                                    {"name", QString("camera %1").arg(n)}});
    }
    return QJsonObject{
        {"winnum", 4},      {"hp_port", control_port}, {"x", 0}, {"y", 0}, {"w", kWallWidth},
        {"h", kWallHeight}, {"plateform", channels}};
}

// The arguments of |pid| as the process list shows them, NUL-separated.
inline std::string CommandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// |cmdline| ends in the launch parameter |arg| with its passwords overwritten: the same length,
// the rest unchanged, neither password left in any spelling.
inline void ExpectNoSecretsIn(const std::string& cmdline, const std::string& arg) {
    for (const char* secret : {kSecretPassword, kSecretControlPassword}) {
        const std::string encoded = QByteArray(secret).toPercentEncoding().toStdString();
        EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find(encoded), std::string::npos) << cmdline;
    }
    ASSERT_GT(cmdline.size(), arg.size() + 1);
    const std::string shown = cmdline.substr(cmdline.size() - arg.size() - 1, arg.size());
    ASSERT_EQ(shown.size(), arg.size());
    size_t hidden = 0;
    for (size_t i = 0; i < arg.size(); ++i) {
        if (shown[i] != arg[i]) {
            EXPECT_EQ(shown[i], '*') << "at " << i << ": " << shown;
            ++hidden;
        }
    }
    EXPECT_GT(hidden, 0u);
    EXPECT_EQ(cmdline.back(), '\0');
}

}  // namespace walltest
