// Camera passwords in the launch parameter of the real Lumigrid program: once the wall has
// read it, the process list (/proc/<pid>/cmdline, what ps shows every local user) holds them
// no more, plain or percent-encoded, and the cameras play all the same.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "wall_program_util.h"
#include "wall_secrets_util.h"

using namespace walltest;
namespace net = lutest::net;

namespace {

// The device form needs all six device keys; it plays nothing at start-up.
QJsonObject DeviceWall(unsigned short control_port, const char* address) {
    return QJsonObject{{"dev_type", 1},
                       {"ip", address},
                       {"port", 554},
                       {"user", "admin"},
                       {"pwd", kSecretPassword},
                       {"onvif_pwd", kSecretControlPassword},
                       {"channels", QJsonArray{}},
                       {"winnum", 4},
                       {"hp_port", control_port},
                       {"x", 0},
                       {"y", 0},
                       {"w", kWallWidth},
                       {"h", kWallHeight}};
}

}  // namespace

TEST(WallSecrets, LaunchParameterPasswordsLeaveTheProcessListAndTheCamerasPlay) {
    const char* const address = net::kSecretsCamera.address;
    struct Case {
        const char* name;
        QJsonObject launch;
        bool percent_encoded;  // else the JSON text as it stands, as the launcher passes it
        bool plays;
    };
    const Case cases[] = {
        {"platform form, percent-encoded",
         SecretPlatformWall(static_cast<unsigned short>(net::kSecretsControls.At(0)), address),
         true, true},
        {"device form, plain",
         DeviceWall(static_cast<unsigned short>(net::kSecretsControls.At(1)), address), false,
         false},
    };
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LuTestCamera::Options options;
    options.address = address;
    options.channels = 4;
    LuTestCamera camera(options);
    ASSERT_TRUE(camera.Start(&error)) << error;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto port = static_cast<unsigned short>(c.launch.value("hp_port").toInt());
        const QByteArray json = QJsonDocument(c.launch).toJson(QJsonDocument::Compact);
        const std::string arg =
            c.percent_encoded ? LaunchArgument(json) : "monitor://" + json.toStdString();
        LumigridDir dir;
        Child wall;
        ASSERT_TRUE(wall.Start({(dir.path() / "Lumigrid").string(), arg}, WallEnv(xvfb.display()),
                               dir.Log(), dir.path().string(), &error))
            << error;
        // The control API comes up after the launch parameter was read.
        ASSERT_TRUE(PollUntil([&] { return Accepts(net::kLoopback, port) || !wall.Running(); },
                              milliseconds(30000)));
        ASSERT_TRUE(wall.Running()) << dir.Output();
        ExpectNoSecretsIn(CommandLineOf(wall.pid()), arg);

        if (c.plays) {
            QImage after;
            const WallPictures pictures =
                WaitForFourLivePictures(xvfb.display(), milliseconds(60000), &after);
            EXPECT_TRUE(pictures.live) << pictures.why;
        }
        ASSERT_EQ(Http(port, "POST", "/api/v1/closeexe").status, 200);
        int status = -1;
        EXPECT_TRUE(wall.Wait(milliseconds(15000), &status)) << dir.Output();
        EXPECT_EQ(status, 0) << dir.Output();
        EXPECT_EQ(dir.Output().find(kSecretPassword), std::string::npos) << "password in the log";
    }
}
