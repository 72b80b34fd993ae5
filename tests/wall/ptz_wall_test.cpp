// Camera control through a real wall: the control API's routes on cells that play the RTSP test
// camera, the commands as the ONVIF test camera sees them, and the failures a person can act on.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "LuTestOnvifCamera.h"
#include "canvas/lucanvas.h"
#include "canvas/luptzpad.h"
#include "wall_window_util.h"

using namespace wallwin;
using walltest::HttpReply;
namespace net = lutest::net;

namespace {

// Each test starts one RTSP camera for the pictures and one ONVIF camera per used cell for the
// control commands, then opens a wall in this process and waits until its cells play. Commands
// enter through the HTTP control API or through mouse and key events on the canvas. What came of
// them is read from the calls the ONVIF cameras recorded, by cell index. Those records grow over a
// test, so checks compare counts or look at the latest entry. The speed set by PlayingWall is what
// a command without its own speed is expected to use.
const char* const kOk = "{\"result\":1}";
const char* const kOnvifUser = "operator";
const char* const kOnvifPassword = "c0ntrol-Secr3t";

// Cells 0..3 play channels 1, 2, 1, 1 of the RTSP camera, each as a device of its own (another
// user name: one log-on each), whose camera control answers on the |n|-th ONVIF port.
QJsonObject Channel(int cell, int channel, const char* onvif_password = kOnvifPassword) {
    // The ONVIF port is chosen by cell and must match the order in which StartCameras creates the
    // cameras. Stream and control log-ons are separate, so a cell given a wrong ONVIF password
    // still plays its picture.
    return QJsonObject{{"dev_type", 1},
                       {"ip", net::kPtzWallCamera.address},
                       {"port", 554},
                       {"user", QString("viewer%1").arg(cell)},
                       {"pwd", "stream-pass"},
                       {"channel", channel},
                       {"name", QString("cell %1").arg(cell)},
                       {"win", cell},
                       {"onvif_port", net::kPtzWallOnvif.At(cell)},
                       {"onvif_user", kOnvifUser},
                       {"onvif_pwd", onvif_password}};
}

// Owns the cameras, with onvif[i] belonging to cell i. The tests declare it before the wall, so
// the wall is destroyed first and never outlives its cameras.
struct Cameras {
    std::unique_ptr<LuTestCamera> rtsp;
    std::vector<std::unique_ptr<LuTestOnvifCamera>> onvif;
};

// The RTSP camera and one ONVIF camera per cell, of the given variants.
Cameras StartCameras(const std::vector<std::string>& variants) {
    Cameras c;
    LuTestCamera::Options o;
    o.address = net::kPtzWallCamera.address;
    o.channels = 2;
    o.size = "320x180";
    c.rtsp = std::make_unique<LuTestCamera>(o);
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(c.rtsp->Start(&error)) << error;
    // The index ties together variant, port and cell: the third variant listens on At(2) and
    // answers for cell 2.
    for (std::size_t i = 0; i < variants.size(); ++i) {
        LuTestOnvifCamera::Options v;
        v.address = net::kPtzWallCamera.address;
        v.port = net::kPtzWallOnvif.At(static_cast<int>(i));
        v.user = kOnvifUser;
        v.password = kOnvifPassword;
        v.variant = variants[i];
        c.onvif.push_back(std::make_unique<LuTestOnvifCamera>(v));
        EXPECT_TRUE(c.onvif.back()->Start(&error)) << error;
    }
    return c;
}

// A 2x2 wall playing |channels|, once every cell plays; |pad|: with the camera control pad.
std::unique_ptr<Lumigrid> PlayingWall(const QJsonArray& channels, bool pad = false) {
    QJsonObject config = BaseConfig(net::kPtzWallControl.port);
    // "ctrlspeed" 2 is the source of the 2.0 / 9 that the tests expect when no speed is named.
    config["param"] = QJsonObject{
        {"win", 4}, {"ctrlspeed", 2}, {"ptzctrl", pad ? 1 : 0}, {"plateform", channels}};
    auto wall = OpenWall(config);
    const LuCellGrid& grid = wall->Canvas()->Grid();
    const bool playing = QTest::qWaitFor(
        [&] {
            // Only cells with a channel are waited for. With one channel in the 2x2 wall, cells 1
            // to 3 may stay empty.
            for (int i = 0; i < channels.size(); ++i) {
                if (!grid.Item(i)->IsPlaying()) return false;
            }
            return true;
        },
        30000);
    // On a time-out the failure is recorded and the wall is still returned, so the calling test
    // carries on.
    EXPECT_TRUE(playing) << "the cells did not all play";
    return wall;
}

// Where the process logs once the TQ plug-in is loaded.
const char* const kPluginLog = "/var/log/Lumigrid/sdk/TQ_lusdk.log";

// The bytes of |path| from |offset| on (empty when it cannot be read).
std::string ReadFrom(const char* path, std::streamoff offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::streamoff SizeOf(const char* path) {
    // Opening at the end makes tellg the file's size. A file that does not exist yet counts as 0,
    // so ReadFrom later returns all that has been written to it.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

double Number(const nlohmann::json& entry, const char* key) {
    // NAN stands for a value that is absent or not a number, which keeps "not sent" apart from a
    // zero that was sent.
    return entry.contains(key) && entry[key].is_number() ? entry[key].get<double>() : NAN;
}

}  // namespace

TEST(PtzWall, EveryRouteReachesTheCameraOfItsCell) {
    Cameras cameras = StartCameras({"normal", "normal"});
    auto wall = PlayingWall(QJsonArray{Channel(0, 1), Channel(1, 2)});

    struct Move {
        const char* target;
        int camera;              // which ONVIF camera (cell) it reaches
        const char* profile;     // the profile of the cell's channel
        double pan, tilt, zoom;  // NAN: not sent
    };
    // A speed n is expected as n / 9: 3 gives 0.333, and 12 is held to 9 and gives a full -1 for
    // down. Right, up and zoom in are positive, their opposites negative. A pan or tilt move sends
    // both of these axes, one of them 0, and no zoom; a zoom move sends neither pan nor tilt.
    const Move moves[] = {
        {"/api/v1/start/ptzcontrol/right/3?win=0", 0, "vs1_main", 3.0 / 9, 0, NAN},
        // No speed: the configured "ctrlspeed" (2).
        {"/api/v1/start/ptzcontrol/up?win=0", 0, "vs1_main", 0, 2.0 / 9, NAN},
        {"/api/v1/start/ptzcontrol/down/12?win=0", 0, "vs1_main", 0, -1, NAN},
        {"/api/v1/start/ptzcontrol/left/9?win=1", 1, "vs2_main", -1, 0, NAN},
        {"/api/v1/start/ptzcontrol/zoonin/5?win=1", 1, "vs2_main", NAN, NAN, 5.0 / 9},
        {"/api/v1/start/ptzcontrol/zoonout/1?win=0", 0, "vs1_main", NAN, NAN, -1.0 / 9},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.target);
        // Several moves go to the same camera, so the count taken before the request shows that it
        // caused exactly one call.
        const std::size_t before = cameras.onvif[m.camera]->Calls("ContinuousMove").size();
        const HttpReply reply = Request(net::kPtzWallControl.port, "GET", m.target);
        EXPECT_EQ(reply.body, kOk);
        const auto calls = cameras.onvif[m.camera]->Calls("ContinuousMove");
        // Must stop the test on failure, since back() on an empty list is undefined.
        ASSERT_EQ(calls.size(), before + 1);
        const nlohmann::json& call = calls.back();
        EXPECT_EQ(call.value("auth", ""), "ok");
        EXPECT_EQ(call.value("profile", ""), m.profile);
        for (const auto& [key, want] :
             {std::pair<const char*, double>{"pan", m.pan}, {"tilt", m.tilt}, {"zoom", m.zoom}}) {
            const double got = Number(call, key);
            // NAN compares unequal even to itself, so an axis that must be absent needs its own
            // branch; EXPECT_NEAR could not pass for it.
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << key << " sent: " << got;
            } else {
                EXPECT_NEAR(got, want, 0.001) << key;
            }
        }
        EXPECT_FALSE(call.value("timeout", std::string()).empty())
            << "a move without a time-out turns on when its stop is lost";
    }

    // Stop, presets by name, a preset by the camera's own token.
    EXPECT_EQ(Request(net::kPtzWallControl.port, "POST", "/api/v1/stop/ptzcontrol?win=1").body,
              kOk);
    // Cell 1 plays channel 2, hence the second profile. The stop route does not say which movement
    // to end, so both pan/tilt and zoom have to be stopped.
    const auto stops = cameras.onvif[1]->Calls("Stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value("profile", ""), "vs2_main");
    EXPECT_EQ(stops[0]["pantilt"], true);
    EXPECT_EQ(stops[0]["zoom"], true);

    const HttpReply presets =
        Request(net::kPtzWallControl.port, "GET", "/api/v1/ptz/presets?win=0");
    EXPECT_EQ(presets.status, 200);
    EXPECT_EQ(presets.body,
              R"({"presets":[{"index":1,"name":"Gate"},{"index":2,"name":"Car park"},)"
              R"({"index":3,"name":"Lobby"}],"result":1})");
    // The number in the route is the position in the list above, counted from 1. Position 2, "Car
    // park", has to reach the camera as that preset's own token.
    EXPECT_EQ(Request(net::kPtzWallControl.port, "GET", "/api/v1/ptz/preset/2?win=0").body, kOk);
    const auto gotos = cameras.onvif[0]->Calls("GotoPreset");
    ASSERT_EQ(gotos.size(), 1u);
    EXPECT_EQ(gotos[0].value("preset", ""), "tok-19");
    EXPECT_EQ(gotos[0].value("profile", ""), "vs1_main");

    const HttpReply missing =
        Request(net::kPtzWallControl.port, "GET", "/api/v1/ptz/preset/4?win=0");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "{\"msg\":\"no such preset\",\"result\":0}");
    // The count is still 1 from the preset 2 request, so the refused number never became a call to
    // the camera.
    EXPECT_EQ(cameras.onvif[0]->Calls("GotoPreset").size(), 1u) << "nothing sent for it";
}

TEST(PtzWall, FailuresSayWhatToFixAndNeverHoldTheWall) {
    // Taken before anything starts, so that the search at the end covers only what this test
    // logged and not what the file held already.
    const std::streamoff log_start = SizeOf(kPluginLog);
    // Cells 0, 2 and 3 get their fault from the camera variant. Cell 1 has a normal camera, and
    // its fault is the wrong password in its channel entry.
    Cameras cameras = StartCameras({"no-ptz", "normal", "silent", "clock-off"});
    auto wall = PlayingWall(
        QJsonArray{Channel(0, 1), Channel(1, 1, "wrong-password"), Channel(2, 1), Channel(3, 1)});
    struct Case {
        const char* target;
        int status;
        const char* reply;
    };
    const Case cases[] = {
        {"/api/v1/start/ptzcontrol/up?win=0", 400, "{\"msg\":\"camera has no PTZ\",\"result\":0}"},
        {"/api/v1/start/ptzcontrol/up?win=1", 400,
         "{\"msg\":\"camera refused the user or password\",\"result\":0}"},
        {"/api/v1/ptz/presets?win=2", 400, "{\"msg\":\"camera did not answer\",\"result\":0}"},
        // A camera whose clock is hours off is asked in its own time.
        {"/api/v1/start/ptzcontrol/left?win=3", 200, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Another route answers while the camera command waits.
        auto command = std::async(std::launch::async, [&c] {
            // The command runs on a second thread, which leaves this one free to send the status
            // request and to keep processing the wall's Qt events while the camera is slow.
            return walltest::Http(net::kPtzWallControl.port, "GET", c.target, "");
        });
        const auto started = std::chrono::steady_clock::now();
        const HttpReply status = Request(net::kPtzWallControl.port, "GET", "/api/v1/status");
        EXPECT_EQ(status.status, 200);
        const bool done = QTest::qWaitFor(
            [&] { return command.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            15000);
        ASSERT_TRUE(done);
        const auto took = std::chrono::steady_clock::now() - started;
        const HttpReply reply = command.get();
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
        // The limit leaves 1.5 s above the 3 s camera wait for the status request and the polling.
        EXPECT_LT(took, std::chrono::milliseconds(4500)) << "a camera command waited past 3 s";
    }
    // The wrong password was tried once more after the clock was read again, no more.
    int refused = 0;
    for (const auto& call : cameras.onvif[1]->Journal()) {
        if (call.value("auth", "") == "refused") ++refused;
    }
    EXPECT_EQ(refused, 2);

    // The failures were logged, the passwords never.
    const std::string log = ReadFrom(kPluginLog, log_start);
    // Shows first that something about the camera was logged; without this the search for
    // passwords would also pass on an empty log.
    EXPECT_NE(log.find(net::kPtzWallCamera.address), std::string::npos) << "nothing logged";
    // The correct ONVIF password, the wrong one and the stream password are each looked for, as
    // all three were in the wall's configuration.
    for (const char* secret : {kOnvifPassword, "wrong-password", "stream-pass"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << kPluginLog;
    }
}

TEST(PtzWall, PadAndKeysSteerTheSelectedCellAndStopOnRelease) {
    Cameras cameras = StartCameras({"normal"});
    auto wall = PlayingWall(QJsonArray{Channel(0, 1)}, true);
    LuCanvas* canvas = wall->Canvas();
    LuPtzPad* pad = canvas->PtzPad();
    ASSERT_NE(pad, nullptr);
    EXPECT_FALSE(pad->isVisible()) << "no cell is selected yet";

    LuSceneItem* cell = canvas->Grid().Item(0);
    // geometry() is relative to the parent widget, and it is used here as canvas coordinates for
    // the click and again to compare the pad with its cell.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, cell->geometry().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pad->isVisible(); }, 5000));
    EXPECT_TRUE(cell->geometry().contains(pad->geometry())) << "the pad lies over its cell";

    LuTestOnvifCamera& onvif = *cameras.onvif[0];
    auto count = [&onvif](const char* op) { return onvif.Calls(op).size(); };
    auto* up = pad->findChild<QToolButton*>("btn_ptz_up");
    ASSERT_NE(up, nullptr);
    QTest::mousePress(up, Qt::LeftButton);
    // Mouse and key events return no reply, so the camera's record is polled. Waiting for the move
    // before releasing the button makes sure that the stop follows a move the camera has already
    // seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("ContinuousMove") == 1; }, 10000));
    QTest::mouseRelease(up, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("Stop") == 1; }, 10000));

    // The key goes to the canvas itself, not to a button of the pad, and relies on the cell
    // selected by the click above.
    QTest::keyPress(canvas, Qt::Key_Left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("ContinuousMove") == 2; }, 10000));
    QTest::keyRelease(canvas, Qt::Key_Left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("Stop") == 2; }, 10000));

    std::vector<std::string> ops;
    // The counts alone do not prove the order. The journal is filtered to the two operations of
    // interest, since it may hold other calls as well.
    for (const auto& call : onvif.Journal()) {
        const std::string op = call.value("op", "");
        if (op == "ContinuousMove" || op == "Stop") ops.push_back(op);
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"ContinuousMove", "Stop", "ContinuousMove", "Stop"}));
    const auto moves = onvif.Calls("ContinuousMove");
    // Neither input names a speed, so both use the configured 2: up is a tilt of about 0.222 and
    // left a pan of about -0.222.
    EXPECT_NEAR(Number(moves[0], "tilt"), 2.0 / 9, 0.001) << "the configured speed";
    EXPECT_NEAR(Number(moves[1], "pan"), -2.0 / 9, 0.001);
}
