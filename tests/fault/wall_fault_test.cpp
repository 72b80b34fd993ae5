// Faults around the real Lumigrid program, each on a private Xvfb with the real plug-ins:
// cameras that go away, freeze or never answer, URL services that are down, slow or lie,
// a control port someone else holds, a log directory it cannot write, a plug-in file that
// is not a plug-in, a GUI thread stuck in a stop while requests pile up, and closeexe in
// the middle of a burst of requests. The wall must keep answering, never hang, and close
// with status 0.
#include <signal.h>

#include <future>
#include <memory>

#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "fault_wall_util.h"

using namespace faulttest;
namespace net = lutest::net;

namespace {

// Cameras, control ports and URL services: the WallFault entries of tests/fixtures/LuTestNet.h.
const char* const kRestartCamera = net::kFaultRestartCamera.address;
const char* const kFrozenCamera = net::kFaultFrozenCamera.address;
const char* const kIscAddress = net::kFaultIscCamera.address;
const char* const kPortTakenCamera = net::kFaultPortTakenCamera.address;
const char* const kNoLogCamera = net::kFaultNoLogCamera.address;
const char* const kPluginCamera = net::kFaultPluginCamera.address;
const char* const kBurstCamera = net::kFaultBurstCamera.address;
const char* const kBusyCamera = net::kFaultBusyCamera.address;

const char* const kOk = "{\"result\":1}";
const char* const kStartFailed = "VideoManager::Start Preview Invoke Faild";
const char* const kStartOk = "VideoManager::Start Preview Ok";
const char* const kLoginFailed = "MonitorLogin ERR";
const char* const kSilenceNoticed = "no data for";

LuTestCamera::Options CameraAt(const char* address, int channels) {
    LuTestCamera::Options o;
    o.address = address;
    o.channels = channels;
    o.size = "320x180";
    return o;
}

// Every harmless request gets its own answer at once.
void ExpectAnswers(Wall& wall, const char* when) {
    for (const HarmlessRequest& r : HarmlessRequests()) {
        const HttpReply reply = wall.Call(r.method, r.target);
        EXPECT_TRUE(reply.ok) << when << ": " << r.target << ": " << reply.error;
        EXPECT_EQ(reply.status, r.status) << when << ": " << r.target;
    }
}

void ExpectCleanClose(Wall& wall) {
    HttpReply reply;
    const int status = wall.CloseExe(&reply);
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "{\"result\":0}");
    EXPECT_EQ(status, 0) << "exit status (1000: still running)\n" << wall.dir().Output();
    EXPECT_EQ(wall.dir().Output().find("fault-secret"), std::string::npos) << "password in the log";
}

}  // namespace

// The camera process ends under four playing previews and comes back a little later: the
// previews find it again by themselves, and the wall answers meanwhile.
TEST(WallFault, CameraRestartedUnderFourPreviewsComesBackWithoutACall) {
    LuTestCamera camera(CameraAt(kRestartCamera, 4));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    Wall wall;
    ASSERT_TRUE(wall.Start(net::kFaultRestartControl.port, TqChannels(kRestartCamera, 4), &error))
        << error;
    ASSERT_TRUE(WaitForLiveCells(wall, {0, 1, 2, 3}, milliseconds(60000), &error)) << error;
    const size_t reopened = wall.dir().Count("stream reopened after");

    camera.Stop();
    ExpectAnswers(wall, "camera away");
    // Every preview has noticed the silence and is trying again.
    ASSERT_TRUE(WaitForOutput(wall, kSilenceNoticed, 4, milliseconds(30000)))
        << wall.dir().Output();
    ExpectAnswers(wall, "previews reconnecting");

    ASSERT_TRUE(camera.Start(&error)) << error;
    EXPECT_TRUE(WaitForLiveCells(wall, {0, 1, 2, 3}, milliseconds(60000), &error)) << error;
    EXPECT_GE(wall.dir().Count("stream reopened after"), reopened + 4);
    ExpectCleanClose(wall);
}

// A camera that keeps its connections but stops sending (and takes new connections
// without ever answering them): the wall answers, a stop of all windows returns while the
// previews are retrying, and once the camera is back a new play works.
TEST(WallFault, CameraThatGoesSilentHangsNeitherTheWallNorItsStop) {
    LuTestCamera camera(CameraAt(kFrozenCamera, 4));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    Wall wall;
    ASSERT_TRUE(wall.Start(net::kFaultFrozenControl.port, TqChannels(kFrozenCamera, 4), &error))
        << error;
    ASSERT_TRUE(WaitForLiveCells(wall, {0, 1, 2, 3}, milliseconds(60000), &error)) << error;

    Freeze freeze(camera);
    ExpectAnswers(wall, "camera frozen");
    ASSERT_TRUE(WaitForOutput(wall, kSilenceNoticed, 4, milliseconds(30000)))
        << wall.dir().Output();
    ExpectAnswers(wall, "previews retrying a silent camera");

    // The socket time-out of a reopen is 2 s and a stop interrupts it: well inside 15 s.
    const auto stop_sent = Clock::now();
    const HttpReply stop = wall.Call("POST", "/api/v1/close", "", milliseconds(15000));
    std::printf("stop of four retrying previews answered after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<milliseconds>(Clock::now() - stop_sent).count()));
    ASSERT_TRUE(stop.ok) << stop.error;
    EXPECT_EQ(stop.body, kOk);
    ExpectAnswers(wall, "after the stop");

    freeze.Thaw();
    const HttpReply play =
        wall.Call("POST", "/api/v1/play", PlayBody(TqChannels(kFrozenCamera, 4)));
    EXPECT_EQ(play.body, kOk);
    EXPECT_TRUE(WaitForLiveCells(wall, {0, 1, 2, 3}, milliseconds(60000), &error)) << error;
    ExpectCleanClose(wall);
}

// Starts against a camera that never answers keep the start task waiting, and a stop on
// the GUI thread waits for that task: requests that arrive meanwhile wait too, and every
// one of them is answered afterwards.
TEST(WallFault, RequestsArrivingWhileTheGuiThreadWaitsInAStopAreAllAnswered) {
    LuTestCamera camera(CameraAt(kBusyCamera, 4));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    Wall wall;
    ASSERT_TRUE(wall.Start(net::kFaultBusyControl.port, QJsonArray(), &error)) << error;

    Freeze freeze(camera);
    const HttpReply play = wall.Call("POST", "/api/v1/play", PlayBody(TqChannels(kBusyCamera, 4)));
    ASSERT_EQ(play.body, kOk);
    // The first start has reached the camera and waits for its answer.
    ASSERT_TRUE(WaitForOutput(wall, "preview url = ", 1, milliseconds(15000)))
        << wall.dir().Output();

    const auto stop_sent = Clock::now();
    auto stop = std::async(std::launch::async, [&] {
        return wall.Call("POST", "/api/v1/close", "", milliseconds(60000));
    });
    ASSERT_TRUE(WaitForOutput(wall, "LuCanvas::MonitorStopPreView ... -1", 1, milliseconds(15000)))
        << wall.dir().Output();
    RequestBurst burst(net::kFaultBusyControl.port, 8, milliseconds(60000));
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the stop never came back";
    const int sent_while_busy = burst.sent();
    const HttpReply stopped = stop.get();
    const long long stop_ms =
        std::chrono::duration_cast<milliseconds>(Clock::now() - stop_sent).count();
    std::printf("the GUI thread was in the stop for %lld ms; %d requests came meanwhile\n", stop_ms,
                sent_while_busy);
    // A few more rounds once the GUI thread is free again.
    PollUntil([&] { return burst.sent() >= sent_while_busy + 24; }, milliseconds(30000));
    burst.Stop();

    EXPECT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.body, kOk);
    // The stop no longer waits for the start stuck on the frozen camera (it took 3 s while it
    // did): it answers at once, and the burst meets that start still under way instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT(stop_ms, 2000) << "the stop waited";
#else
    EXPECT_LT(stop_ms, 500) << "the stop waited";
#endif
    const RequestBurst::Tally tally = burst.tally();
    EXPECT_EQ(tally.answered, burst.sent());
    EXPECT_EQ(tally.wrong, 0) << (tally.wrong_replies.empty() ? "" : tally.wrong_replies[0]);
    EXPECT_EQ(tally.refused, 0);
    EXPECT_EQ(tally.timed_out, 0);

    freeze.Thaw();
    const HttpReply again =
        wall.Call("POST", "/api/v1/play", PlayBody({TqChannel(kBusyCamera, 1, 0)}));
    EXPECT_EQ(again.body, kOk);
    EXPECT_TRUE(WaitForLiveCells(wall, {0}, milliseconds(60000), &error)) << error;
    ExpectCleanClose(wall);
}

namespace {

struct IscCase {
    const char* name;
    bool listening;
    const char* reply;  // %s: the test camera's URL, %p: the service's own port
    double delay_s;
    bool plays;
};

// Runs the loopback URL service and always stops it; |record| lists the requests that came.
class UrlService {
public:
    bool Start(const std::string& address, unsigned short port, const std::string& reply,
               double delay_s, const fs::path& record, std::string* error) {
        record_ = record;
        if (!service_.Start(
                {"/usr/bin/python3", LU_URL_SERVICE, "--address", address, "--port",
                 std::to_string(port), "--reply", reply, "--delay", std::to_string(delay_s),
                 "--record", record_.string(), "--lifetime", "120"},
                {}, "", "", error)) {
            return false;
        }
        if (!PollUntil([&] { return walltest::Accepts(address.c_str(), port); },
                       milliseconds(15000))) {
            *error = "URL service did not come up";
            return false;
        }
        return true;
    }
    int Requests() const {
        std::ifstream in(record_);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

private:
    Child service_;
    fs::path record_;
};

}  // namespace

// The platform's URL service down, silent, slow or lying, through the TQISC plug-in: the
// wall answers its control API while each start waits and fails, and a slow but honest
// service still gets its channel played.
TEST(WallFault, UrlServiceDownSlowOrLyingNeverStopsTheWallAnswering) {
    LuTestCamera camera(CameraAt(kIscAddress, 1));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    const std::string camera_url = camera.Url(1);
    Wall wall;
    ASSERT_TRUE(wall.Start(net::kFaultIscControl.port, QJsonArray(), &error)) << error;

    const IscCase cases[] = {
        {"down", false, "", 0, false},
        {"silent", true, R"({"previewurl":"%s"})", 60, false},
        {"slow", true, R"({"previewurl":"%s"})", 3, true},
        {"not json", true, "<html><body>busy</body></html>", 0, false},
        {"no previewurl", true, R"({"code":0,"url":"%s"})", 0, false},
        {"dead stream", true, R"({"previewurl":"%c/Streaming/Channels/901"})", 0, false},
        {"not a stream", true, R"({"previewurl":"%u/index.html"})", 0, false},
    };
    int next = 0;
    int window = 0;
    for (const IscCase& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned short port = net::kFaultUrlServices.At(next++);
        std::string reply = c.reply;
        const size_t at = reply.find("%s");
        if (at != std::string::npos) reply.replace(at, 2, camera_url);
        // The camera itself, on a channel it does not have; the service's own address.
        const size_t camera_at = reply.find("%c");
        if (camera_at != std::string::npos) {
            reply.replace(camera_at, 2, net::RtspUrl(net::kFaultIscCamera, ""));
        }
        const size_t service_at = reply.find("%u");
        if (service_at != std::string::npos) {
            reply.replace(service_at, 2, net::HttpUrl(kIscAddress, port, ""));
        }
        UrlService service;
        if (c.listening) {
            ASSERT_TRUE(service.Start(kIscAddress, port, reply, c.delay_s,
                                      wall.dir().path() / ("requests_" + std::to_string(port)),
                                      &error))
                << error;
        }

        const size_t failed = wall.dir().Count(kStartFailed);
        const size_t ok = wall.dir().Count(kStartOk);
        const QJsonObject channel{{"dev_type", 23}, {"ip", kIscAddress}, {"port", port},
                                  {"user", ""},     {"pwd", ""},         {"channel", "isc-cam-1"},
                                  {"win", window}};
        const HttpReply play = wall.Call("POST", "/api/v1/play", PlayBody({channel}));
        EXPECT_EQ(play.body, kOk);
        if (c.delay_s > 0) {
            // The service has the request and sits on it: the wall answers meanwhile.
            ASSERT_TRUE(PollUntil([&] { return service.Requests() > 0; }, milliseconds(15000)));
            ExpectAnswers(wall, "service sitting on the request");
            EXPECT_EQ(wall.dir().Count(kStartFailed), failed) << "answered only after the start";
            EXPECT_EQ(wall.dir().Count(kStartOk), ok) << "answered only after the start";
        } else {
            ExpectAnswers(wall, "start under way");
        }
        // The client gives up on a silent service after 10 s.
        if (c.plays) {
            ASSERT_TRUE(WaitForOutput(wall, kStartOk, ok + 1, milliseconds(30000)))
                << wall.dir().Output();
            EXPECT_TRUE(WaitForLiveCells(wall, {window}, milliseconds(30000), &error)) << error;
            window = (window + 1) % 4;
        } else {
            ASSERT_TRUE(WaitForOutput(wall, kStartFailed, failed + 1, milliseconds(30000)))
                << wall.dir().Output();
        }
        ExpectAnswers(wall, "after the start");
    }
    ExpectCleanClose(wall);
}

// Someone else listens on the control port: the wall comes up without a control API, says
// why, plays its platform channels and leaves the other listener alone.
TEST(WallFault, ControlPortAlreadyTakenLeavesAWallThatStillPlays) {
    constexpr unsigned short kPort = net::kFaultPortTakenControl.port;
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPort);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << strerror(errno);
    ASSERT_EQ(::listen(holder, 8), 0);

    LuTestCamera camera(CameraAt(kPortTakenCamera, 1));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    Wall wall;
    ASSERT_TRUE(wall.Start(kPort, TqChannels(kPortTakenCamera, 1), &error, {}, false)) << error;
    EXPECT_TRUE(WaitForOutput(wall, "http server start failed", 1, milliseconds(15000)))
        << wall.dir().Output();
    EXPECT_TRUE(WaitForLiveCells(wall, {0}, milliseconds(60000), &error)) << error;
    EXPECT_TRUE(wall.process().Running());

    // A client of the port still reaches the listener that owns it.
    const int client = walltest::ConnectTo(net::kLoopback, kPort, milliseconds(5000));
    ASSERT_GE(client, 0);
    int accepted = -1;
    EXPECT_TRUE(PollUntil(
        [&] {
            accepted = ::accept4(holder, nullptr, nullptr, SOCK_CLOEXEC);
            return accepted >= 0;
        },
        milliseconds(5000)));
    if (accepted >= 0) ::close(accepted);
    ::close(client);
    ::close(holder);
}

// The log directory is read-only (a mount of its own in a private mount namespace), and so is
// the user's state folder the logs would fall back to: the wall runs on console logging, says
// so once per file, plays and closes normally.
TEST(WallFault, UnwritableLogDirectoryLeavesConsoleLoggingAndAWorkingWall) {
    const char* const kReadOnlyLogs =
        "mkdir -p /var/log/Lumigrid && mount -t tmpfs -o ro tmpfs /var/log/Lumigrid";
    const std::string probe = std::string("unshare -m --propagation private sh -c '") +
                              kReadOnlyLogs +
                              " && ! touch /var/log/Lumigrid/probe' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) {
        GTEST_SKIP() << "no private mount namespace here (needs root with CAP_SYS_ADMIN)";
    }
    LuTestCamera camera(CameraAt(kNoLogCamera, 1));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    Wall wall;
    ASSERT_TRUE(wall.Start(
        net::kFaultNoLogControl.port, TqChannels(kNoLogCamera, 1), &error,
        {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
         std::string(kReadOnlyLogs) + " && export XDG_STATE_HOME=/var/log/Lumigrid && exec \"$@\"",
         "sh"}))
        << error;
    EXPECT_TRUE(WaitForLiveCells(wall, {0}, milliseconds(60000), &error)) << error;
    ExpectAnswers(wall, "logging to the console");
    const std::string out = wall.dir().Output();
    // Once for the program's file, once for the plug-in's.
    EXPECT_EQ(wall.dir().Count("Logging to the console only"), 2u) << out;
    EXPECT_NE(out.find("/var/log/Lumigrid/Lumigrid.log"), std::string::npos) << out;
    EXPECT_NE(out.find("/var/log/Lumigrid/sdk/TQ_lusdk.log"), std::string::npos) << out;
    EXPECT_NE(out.find("http server start succeed"), std::string::npos) << out;
    ExpectCleanClose(wall);
}

// Files where the TQ plug-in belongs that the loader cannot load: each play fails at log-on
// with the loader's reason, the wall answers, and once the real plug-in is put back the
// next play shows the picture without a restart.
TEST(WallFault, PluginFileThatIsNotLoadableFailsPlaysUntilItIsReplaced) {
    std::string real;
    {
        std::ifstream in(std::string(LU_BIN_DIR) + "/devplugins/TQ/libTQ.so", std::ios::binary);
        real.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(real.size(), 8192u);
    const struct {
        const char* name;
        std::string bytes;
    } bad_files[] = {
        {"text", "this is not a shared object\n"},
        {"empty", ""},
        {"truncated", real.substr(0, 4096)},
        {"corrupt", real.substr(0, 64) + std::string(real.size() - 64, '\x5a')},
    };

    LuTestCamera camera(CameraAt(kPluginCamera, 1));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    Wall wall;
    ASSERT_TRUE(wall.Start(net::kFaultPluginControl.port, QJsonArray(), &error)) << error;
    const std::string play_body = PlayBody(TqChannels(kPluginCamera, 1));
    for (const auto& bad : bad_files) {
        SCOPED_TRACE(bad.name);
        wall.dir().ReplacePlugin("TQ", bad.bytes);
        const size_t dlopen_errors = wall.dir().Count("dlopen ERROR");
        const size_t login_errors = wall.dir().Count(kLoginFailed);
        const HttpReply play = wall.Call("POST", "/api/v1/play", play_body);
        EXPECT_EQ(play.body, kOk);
        EXPECT_TRUE(WaitForOutput(wall, kLoginFailed, login_errors + 1, milliseconds(20000)))
            << wall.dir().Output();
        EXPECT_EQ(wall.dir().Count("dlopen ERROR"), dlopen_errors + 1);
        ExpectAnswers(wall, "plug-in not loadable");
    }
    wall.dir().RestorePlugin("TQ");
    const HttpReply play = wall.Call("POST", "/api/v1/play", play_body);
    EXPECT_EQ(play.body, kOk);
    EXPECT_TRUE(WaitForLiveCells(wall, {0}, milliseconds(60000), &error)) << error;
    ExpectCleanClose(wall);
}

// closeexe while clients keep sending requests: the program ends with status 0 within a
// bounded time, no request hangs, and what was answered was answered right.
TEST(WallFault, CloseExeInTheMiddleOfABurstEndsCleanly) {
    LuTestCamera camera(CameraAt(kBurstCamera, 4));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    enum class Camera { kLive, kFrozenFromTheStart, kFrozenUnderPictures };
    const struct {
        const char* name;
        int channels;
        bool wait_for_pictures;
        Camera camera;
    } rounds[] = {
        {"idle wall", 0, false, Camera::kLive},
        {"starts still queued", 4, false, Camera::kLive},
        {"four pictures playing", 4, true, Camera::kLive},
        {"starts waiting for a frozen camera", 4, false, Camera::kFrozenFromTheStart},
        {"previews retrying a frozen camera", 4, true, Camera::kFrozenUnderPictures},
    };
    int next = 0;
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.name);
        const unsigned short port = net::kFaultBurstControls.At(next++);
        std::unique_ptr<Freeze> freeze;
        if (round.camera == Camera::kFrozenFromTheStart) freeze = std::make_unique<Freeze>(camera);
        Wall wall;
        ASSERT_TRUE(wall.Start(port, TqChannels(kBurstCamera, round.channels), &error)) << error;
        if (round.wait_for_pictures) {
            ASSERT_TRUE(WaitForLiveCells(wall, {0, 1, 2, 3}, milliseconds(60000), &error)) << error;
        }
        if (round.camera == Camera::kFrozenFromTheStart) {
            ASSERT_TRUE(WaitForOutput(wall, "preview url = ", 1, milliseconds(15000)));
        }
        if (round.camera == Camera::kFrozenUnderPictures) {
            freeze = std::make_unique<Freeze>(camera);
            ASSERT_TRUE(WaitForOutput(wall, kSilenceNoticed, 4, milliseconds(30000)));
        }
        RequestBurst burst(port, 6, milliseconds(30000));
        ASSERT_TRUE(PollUntil([&] { return burst.sent() >= 30; }, milliseconds(20000)));
        HttpReply close;
        const int status = wall.CloseExe(&close, milliseconds(40000));
        burst.Stop();
        freeze.reset();
        EXPECT_TRUE(close.ok) << close.error;
        EXPECT_EQ(close.body, "{\"result\":0}");
        EXPECT_EQ(status, 0) << "exit status (1000: still running)\n" << wall.dir().Output();
        const RequestBurst::Tally tally = burst.tally();
        EXPECT_GT(tally.answered, 0);
        EXPECT_EQ(tally.wrong, 0) << (tally.wrong_replies.empty() ? "" : tally.wrong_replies[0]);
        EXPECT_EQ(tally.timed_out, 0);
        std::printf("%s: %d answered, %d refused while closing\n", round.name, tally.answered,
                    tally.refused);
    }
}
