// The real Lumigrid program with platform channels of the URL-service type: the TQISC
// plug-in asks a loopback URL service for each channel's stream and the 2x2 wall plays what
// it answers, one test-camera channel per cell.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "wall_program_util.h"

namespace fs = std::filesystem;
using namespace walltest;
namespace net = lutest::net;

namespace {

// A Python URL service and the wall run as child processes, the wall on a private X display, with
// the test camera supplying the streams. The service is given a map from channel names to camera
// URLs, and the wall is launched with four channels that point at the service. The camera and the
// service must be up before the wall starts. The result is judged from outside the wall: by screen
// grabs, the service's record of requests, the exit status and the log.
const char* const kCameraAddress = net::kIscWallCamera.address;
const char* const kServiceAddress = net::kIscWallService.address;
constexpr unsigned short kServicePort = net::kIscWallService.port;
constexpr unsigned short kControlPort = net::kIscWallControl.port;

// The same names serve as keys of the URL map, as channels in the launch argument and as the
// expected requests, so all three must agree: 3 gives "c03".
std::string ChannelName(int n) {
    return "c0" + std::to_string(n);
}

// A platform channel served by the URL service; the service address travels as the
// device's address and port.
QJsonObject IscChannel(int n) {
    // The password is a distinctive string because the end of the test searches the wall's log for
    // it.
    return QJsonObject{{"dev_type", 23},
                       {"ip", kServiceAddress},
                       {"port", kServicePort},
                       {"user", "platform"},
                       {"pwd", "isc-secret"},
                       {"channel", QString::fromStdString(ChannelName(n))},
                       {"name", QString("platform %1").arg(n)}};
}

std::vector<QJsonObject> RecordedRequests(const fs::path& record) {
    std::vector<QJsonObject> out;
    std::ifstream in(record);
    // The record holds one JSON object per line. A line that does not parse becomes an empty
    // object, which then fails the method check, and an unreadable file gives an empty list, which
    // fails the comparison of channels.
    for (std::string line; std::getline(in, line);) {
        out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    }
    return out;
}

}  // namespace

TEST(IscWallEndToEnd, PlatformChannelsOfTheUrlServiceTypePlayInTheGrid) {
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;

    LuTestCamera::Options options;
    options.address = kCameraAddress;
    options.channels = 4;
    LuTestCamera camera(options);
    ASSERT_TRUE(camera.Start(&error)) << error;

    // Each channel gets its own camera channel back, so four different pictures show that
    // every cell played the answer to its own request.
    LumigridDir dir;
    const fs::path record = dir.path() / "isc_requests.jsonl";
    QJsonObject urls;
    for (int n = 1; n <= 4; ++n) {
        urls[QString::fromStdString(ChannelName(n))] = QString::fromStdString(camera.Url(n));
    }
    Child service;
    ASSERT_TRUE(service.Start(
        {"/usr/bin/python3", LU_URL_SERVICE, "--address", kServiceAddress, "--port",
         std::to_string(kServicePort), "--record", record.string(), "--urls",
         QJsonDocument(urls).toJson(QJsonDocument::Compact).toStdString(), "--lifetime", "150"},
        {}, (dir.path() / "service.txt").string(), "", &error))
        << error;
    // The poll also ends when the service dies, so a failed start is reported at once instead of
    // after 15 seconds. Running() is asked again because the poll succeeds in either case.
    ASSERT_TRUE(
        PollUntil([&] { return fs::exists(record.string() + ".ready") || !service.Running(); },
                  milliseconds(15000)) &&
        service.Running())
        << "URL service did not start";

    QJsonArray channels;
    for (int n = 1; n <= 4; ++n) channels.append(IscChannel(n));
    const QJsonObject launch{
        {"winnum", 4},      {"hp_port", kControlPort}, {"x", 0}, {"y", 0}, {"w", kWallWidth},
        {"h", kWallHeight}, {"plateform", channels}};
    Child wall;
    ASSERT_TRUE(wall.Start({(dir.path() / "Lumigrid").string(),
                            LaunchArgument(QJsonDocument(launch).toJson(QJsonDocument::Compact))},
                           WallEnv(xvfb.display()), dir.Log(), dir.path().string(), &error))
        << error;
    // As with the service, an early exit ends the wait, and the next check tells the two outcomes
    // apart.
    ASSERT_TRUE(PollUntil([&] { return Accepts(net::kLoopback, kControlPort) || !wall.Running(); },
                          milliseconds(30000)))
        << "control API never came up\n"
        << dir.Output();
    ASSERT_TRUE(wall.Running()) << dir.Output();

    QImage last;
    const WallPictures pictures =
        WaitForFourLivePictures(xvfb.display(), milliseconds(60000), &last);
    fs::create_directories(LU_ARTIFACT_DIR);
    // The launch argument puts the wall at (0, 0), so the crop starts there. The file is written
    // before the check so that a failure has its screenshot.
    last.copy(0, 0, kWallWidth, kWallHeight).save(QString(LU_ARTIFACT_DIR) + "/wall_isc_2x2.png");
    EXPECT_TRUE(pictures.live) << pictures.why << "\nscreenshot: " << LU_ARTIFACT_DIR
                               << "/wall_isc_2x2.png\n"
                               << dir.Output();

    // One POST per channel, each naming its channel.
    const std::vector<QJsonObject> requests = RecordedRequests(record);
    // A multiset keeps repeats: a second request for c02 would show up here, where a set would
    // hide it.
    std::multiset<std::string> asked;
    for (const QJsonObject& r : requests) {
        EXPECT_EQ(r.value("method").toString(), "POST");
        EXPECT_EQ(r.value("path").toString(), "/api/v1/isc");
        // The service records the body as a string inside its own JSON, so it has to be parsed a
        // second time.
        asked.insert(QJsonDocument::fromJson(r.value("body").toString().toUtf8())
                         .object()
                         .value("channel")
                         .toString()
                         .toStdString());
    }
    EXPECT_EQ(asked, (std::multiset<std::string>{"c01", "c02", "c03", "c04"}));

    const HttpReply close = Http(kControlPort, "POST", "/api/v1/closeexe");
    ASSERT_TRUE(close.ok) << close.error;
    // Starting at -1 keeps a status that was never filled in from passing as a clean exit.
    int status = -1;
    ASSERT_TRUE(wall.Wait(milliseconds(10000), &status)) << "still running after closeexe";
    EXPECT_EQ(status, 0) << dir.Output();
    // Checked after the wall has ended, so the log includes what it wrote while closing.
    EXPECT_EQ(dir.Output().find("isc-secret"), std::string::npos) << "password in the log";
}
