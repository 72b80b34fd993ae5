// The real LuLauncher starting and closing the real Lumigrid: the launcher runs in a private
// program directory, so its "./Lumigrid" is the wall itself.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "wall_program_util.h"
#include "wall_secrets_util.h"

namespace fs = std::filesystem;
using namespace walltest;
namespace net = lutest::net;

namespace {

const std::string kStartedLine = "Lumigrid started, pid = ";

// The launcher in |dir| (its working directory), listening on |port|: the build's program
// unless told otherwise.
class Launcher {
public:
    Launcher(const LumigridDir& dir, const std::string& display, unsigned short port,
             const std::string& program = LU_LAUNCHER_BIN)
        : dir_(dir), port_(port) {
        started_ = child_.Start({program, std::to_string(port)}, WallEnv(display), dir.Log(),
                                dir.path().string(), &error_) &&
                   PollUntil([&] { return Accepts(net::kLoopback, port) || !child_.Running(); },
                             milliseconds(15000)) &&
                   child_.Running();
        if (!started_ && error_.empty()) error_ = "launcher did not listen\n" + dir.Output();
    }
    bool started() const { return started_; }
    const std::string& error() const { return error_; }

    // Requests carry |token| when one is given.
    HttpReply Open(const QJsonObject& launch, const std::string& token = "") {
        const QJsonObject body{
            {"preview", QString::fromUtf8(QJsonDocument(launch).toJson(QJsonDocument::Compact))}};
        return Http(port_, "POST", "/api/v1/openexe",
                    QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                    milliseconds(30000), net::kLoopback, Bearer(token));
    }
    HttpReply CloseAll(const std::string& token = "") {
        return Http(port_, "POST", "/api/v1/closeall", "", milliseconds(30000), net::kLoopback,
                    Bearer(token));
    }

    // Pids of the instances started so far, from the launcher's log lines.
    std::vector<pid_t> StartedPids() const {
        std::vector<pid_t> pids;
        const std::string out = dir_.Output();
        for (size_t at = out.find(kStartedLine); at != std::string::npos;
             at = out.find(kStartedLine, at + 1)) {
            pids.push_back(static_cast<pid_t>(std::atoi(out.c_str() + at + kStartedLine.size())));
        }
        return pids;
    }

private:
    const LumigridDir& dir_;
    unsigned short port_;
    static std::vector<std::string> Bearer(const std::string& token) {
        if (token.empty()) return {};
        return {"Authorization: Bearer " + token};
    }

    Child child_;
    bool started_ = false;
    std::string error_;
};

// An empty 2x2 wall: it starts quickly and needs nothing else.
QJsonObject EmptyWall(unsigned short control_port) {
    return QJsonObject{
        {"winnum", 4},      {"hp_port", control_port},  {"x", 0}, {"y", 0}, {"w", kWallWidth},
        {"h", kWallHeight}, {"plateform", QJsonArray{}}};
}

// The instance on |port| is a wall: it acts on a control API request.
bool WallAnswers(unsigned short port) {
    const HttpReply reply = Http(port, "GET", "/api/v1/winnum/9");
    return reply.ok && reply.status == 200 && reply.body == "{\"result\":1}";
}

bool ProcessGone(pid_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

const char kWallToken[] = "wall-t0ken-51c2";
const char kLauncherToken[] = "launcher-t0ken-9d04";

// Sets the access keys of |dir|'s configuration file: both services on 127.0.0.1, with
// |launcher_token| and |wall_token|.
bool ConfigureAccess(const LumigridDir& dir, const char* launcher_token, const char* wall_token) {
    return dir.Configure(QJsonObject{
        {"launcher_api", QJsonObject{{"bind", net::kLoopback}, {"token", launcher_token}}},
        {"control_api", QJsonObject{{"bind", net::kLoopback}, {"token", wall_token}}}});
}

// Gives |dir| a launcher of its own, which reads |dir|'s configuration file.
std::string OwnLauncher(const LumigridDir& dir) {
    fs::copy_file(LU_LAUNCHER_BIN, dir.path() / "LuLauncher");
    return (dir.path() / "LuLauncher").string();
}

// The wall on |port| acts on a request carrying |token|.
bool WallAnswersTo(unsigned short port, const std::string& token) {
    const HttpReply reply = Http(port, "GET", "/api/v1/winnum/9", "", milliseconds(15000),
                                 net::kLoopback, {"Authorization: Bearer " + token});
    return reply.ok && reply.status == 200 && reply.body == "{\"result\":1}";
}

}  // namespace

TEST(LauncherWallEndToEnd, OpenedWallAnswersAndCloseAllEndsIt) {
    constexpr unsigned short kLauncherPort = net::kLauncherWallOpen.port;
    constexpr unsigned short kControlPort = net::kLauncherWallOpenControl.port;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LumigridDir dir;
    Launcher launcher(dir, xvfb.display(), kLauncherPort);
    ASSERT_TRUE(launcher.started()) << launcher.error();

    const HttpReply open = launcher.Open(EmptyWall(kControlPort));
    ASSERT_TRUE(open.ok) << open.error;
    EXPECT_EQ(open.body, "{\"result\":0}");
    ASSERT_TRUE(
        PollUntil([&] { return Accepts(net::kLoopback, kControlPort); }, milliseconds(30000)))
        << "the wall's control API never came up\n"
        << dir.Output();
    EXPECT_TRUE(WallAnswers(kControlPort));
    const std::vector<pid_t> pids = launcher.StartedPids();
    ASSERT_EQ(pids.size(), 1u) << dir.Output();
    ASSERT_FALSE(ProcessGone(pids[0]));

    const HttpReply close = launcher.CloseAll();
    ASSERT_TRUE(close.ok) << close.error;
    EXPECT_EQ(close.body, "{\"result\":0}");
    // Gone from the process table too: the launcher reaps what it started.
    EXPECT_TRUE(
        PollUntil([&] { return !Accepts(net::kLoopback, kControlPort); }, milliseconds(15000)))
        << "control port still accepting after close-all";
    EXPECT_TRUE(PollUntil([&] { return ProcessGone(pids[0]); }, milliseconds(15000)))
        << "instance " << pids[0] << " still there after close-all\n"
        << dir.Output();
}

// The launcher closes the old wall and starts the new one at once; the new one must get the
// control port even while the old one is still letting go of it.
TEST(LauncherWallEndToEnd, SecondOpenOnTheSamePortReplacesTheWall) {
    constexpr unsigned short kLauncherPort = net::kLauncherWallReplace.port;
    constexpr unsigned short kControlPort = net::kLauncherWallReplaceControl.port;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LumigridDir dir;
    Launcher launcher(dir, xvfb.display(), kLauncherPort);
    ASSERT_TRUE(launcher.started()) << launcher.error();

    ASSERT_TRUE(launcher.Open(EmptyWall(kControlPort)).ok);
    ASSERT_TRUE(
        PollUntil([&] { return Accepts(net::kLoopback, kControlPort); }, milliseconds(30000)))
        << dir.Output();
    ASSERT_TRUE(launcher.Open(EmptyWall(kControlPort)).ok);
    std::vector<pid_t> pids;
    ASSERT_TRUE(PollUntil(
        [&] {
            pids = launcher.StartedPids();
            return pids.size() == 2;
        },
        milliseconds(5000)))
        << dir.Output();
    EXPECT_TRUE(PollUntil([&] { return ProcessGone(pids[0]); }, milliseconds(15000)))
        << "the first wall did not end\n"
        << dir.Output();
    EXPECT_TRUE(PollUntil([&] { return WallAnswers(kControlPort); }, milliseconds(30000)))
        << "the second wall never answered\n"
        << dir.Output();
    EXPECT_FALSE(ProcessGone(pids[1]));

    ASSERT_TRUE(launcher.CloseAll().ok);
    EXPECT_TRUE(PollUntil([&] { return ProcessGone(pids[1]); }, milliseconds(15000)))
        << dir.Output();
}

// The race above made certain: the port is still held when the wall starts and is freed a
// moment later.
TEST(LauncherWallEndToEnd, WallTakesItsControlPortOnceTheHolderLetsGo) {
    constexpr unsigned short kControlPort = net::kLauncherWallHeldControl.port;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LumigridDir dir;
    auto holder = std::make_unique<StalledServer>();
    ASSERT_TRUE(holder->Start(net::kLoopback, kControlPort));

    Child wall;
    ASSERT_TRUE(wall.Start(
        {(dir.path() / "Lumigrid").string(),
         LaunchArgument(QJsonDocument(EmptyWall(kControlPort)).toJson(QJsonDocument::Compact))},
        WallEnv(xvfb.display()), dir.Log(), dir.path().string(), &error))
        << error;
    ASSERT_TRUE(PollUntil(
        [&] {
            return dir.Output().find("in use, trying again") != std::string::npos ||
                   !wall.Running();
        },
        milliseconds(30000)))
        << dir.Output();
    ASSERT_TRUE(wall.Running()) << dir.Output();
    holder.reset();
    EXPECT_TRUE(PollUntil([&] { return WallAnswers(kControlPort); }, milliseconds(10000)))
        << dir.Output();
    EXPECT_EQ(dir.Output().find("http server start failed"), std::string::npos) << dir.Output();

    ASSERT_TRUE(Http(kControlPort, "POST", "/api/v1/closeexe").ok);
    int status = -1;
    EXPECT_TRUE(wall.Wait(milliseconds(10000), &status));
    EXPECT_EQ(status, 0);
}

// Both services guarded: the launcher obeys only its own token and closes the wall it opened
// with the wall's token.
TEST(LauncherWallEndToEnd, WithBothTokensTheLauncherOpensAndClosesTheWall) {
    constexpr unsigned short kLauncherPort = net::kLauncherWallTokens.port;
    constexpr unsigned short kControlPort = net::kLauncherWallTokensControl.port;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LumigridDir dir;
    ASSERT_TRUE(ConfigureAccess(dir, kLauncherToken, kWallToken));
    Launcher launcher(dir, xvfb.display(), kLauncherPort, OwnLauncher(dir));
    ASSERT_TRUE(launcher.started()) << launcher.error();

    for (const char* token : {"", kWallToken}) {
        SCOPED_TRACE(token);
        const HttpReply refused = launcher.Open(EmptyWall(kControlPort), token);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.body, "{\"msg\":\"unauthorized\",\"result\":0}");
    }
    EXPECT_TRUE(launcher.StartedPids().empty()) << dir.Output();

    const HttpReply open = launcher.Open(EmptyWall(kControlPort), kLauncherToken);
    ASSERT_EQ(open.status, 200) << open.error;
    ASSERT_TRUE(
        PollUntil([&] { return Accepts(net::kLoopback, kControlPort); }, milliseconds(30000)))
        << dir.Output();
    EXPECT_TRUE(WallAnswersTo(kControlPort, kWallToken));
    EXPECT_FALSE(WallAnswers(kControlPort)) << "the wall obeyed a request without its token";
    const std::vector<pid_t> pids = launcher.StartedPids();
    ASSERT_EQ(pids.size(), 1u) << dir.Output();

    EXPECT_EQ(launcher.CloseAll().status, 401);
    EXPECT_FALSE(ProcessGone(pids[0]));
    ASSERT_EQ(launcher.CloseAll(kLauncherToken).status, 200);
    EXPECT_TRUE(PollUntil([&] { return ProcessGone(pids[0]); }, milliseconds(15000)))
        << dir.Output();
    EXPECT_EQ(dir.Output().find("refused by the instance"), std::string::npos) << dir.Output();
    EXPECT_EQ(dir.Output().find(kWallToken), std::string::npos) << "a token reached a log";
    EXPECT_EQ(dir.Output().find(kLauncherToken), std::string::npos) << "a token reached a log";
}

// The launcher's configuration names another wall token than the wall's own: its close is
// refused, the wall keeps running and the launcher says why.
TEST(LauncherWallEndToEnd, WrongWallTokenClosesNothingAndIsLogged) {
    constexpr unsigned short kLauncherPort = net::kLauncherWallWrongToken.port;
    constexpr unsigned short kControlPort = net::kLauncherWallWrongTokenControl.port;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LumigridDir wall_dir;
    ASSERT_TRUE(ConfigureAccess(wall_dir, "", kWallToken));
    LumigridDir launcher_dir;
    ASSERT_TRUE(ConfigureAccess(launcher_dir, "", "some-other-t0ken"));
    // The launcher reads launcher_dir's file and starts wall_dir's "./Lumigrid".
    Launcher launcher(wall_dir, xvfb.display(), kLauncherPort, OwnLauncher(launcher_dir));
    ASSERT_TRUE(launcher.started()) << launcher.error();

    ASSERT_EQ(launcher.Open(EmptyWall(kControlPort)).status, 200);
    ASSERT_TRUE(
        PollUntil([&] { return WallAnswersTo(kControlPort, kWallToken); }, milliseconds(30000)))
        << wall_dir.Output();
    const std::vector<pid_t> pids = launcher.StartedPids();
    ASSERT_EQ(pids.size(), 1u) << wall_dir.Output();

    ASSERT_EQ(launcher.CloseAll().status, 200);
    EXPECT_NE(wall_dir.Output().find("refused by the instance"), std::string::npos)
        << wall_dir.Output();
    EXPECT_TRUE(WallAnswersTo(kControlPort, kWallToken));
    EXPECT_FALSE(ProcessGone(pids[0]));

    EXPECT_EQ(Http(kControlPort, "POST", "/api/v1/closeexe", "", milliseconds(15000),
                   net::kLoopback, {std::string("Authorization: Bearer ") + kWallToken})
                  .status,
              200);
    EXPECT_TRUE(PollUntil([&] { return ProcessGone(pids[0]); }, milliseconds(15000)))
        << wall_dir.Output();
}

// The launcher hands the wall the launch description whole, passwords included; the wall's
// process list entry holds them no longer once it has read them, the launcher's listing never
// does, and the cameras play.
TEST(LauncherWallEndToEnd, PasswordsLeaveTheWallsProcessListAndTheWallPlays) {
    constexpr unsigned short kLauncherPort = net::kLauncherWallSecrets.port;
    constexpr unsigned short kControlPort = net::kLauncherWallSecretsControl.port;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LuTestCamera::Options options;
    options.address = net::kLauncherWallSecretsCamera.address;
    options.channels = 4;
    LuTestCamera camera(options);
    ASSERT_TRUE(camera.Start(&error)) << error;
    LumigridDir dir;
    Launcher launcher(dir, xvfb.display(), kLauncherPort);
    ASSERT_TRUE(launcher.started()) << launcher.error();

    const QJsonObject launch =
        SecretPlatformWall(kControlPort, net::kLauncherWallSecretsCamera.address);
    ASSERT_EQ(launcher.Open(launch).status, 200);
    ASSERT_TRUE(
        PollUntil([&] { return Accepts(net::kLoopback, kControlPort); }, milliseconds(30000)))
        << dir.Output();
    const std::vector<pid_t> pids = launcher.StartedPids();
    ASSERT_EQ(pids.size(), 1u) << dir.Output();
    const std::string preview = QJsonDocument(launch).toJson(QJsonDocument::Compact).toStdString();
    ExpectNoSecretsIn(CommandLineOf(pids[0]), "monitor://" + preview);
    const HttpReply listing = Http(kLauncherPort, "GET", "/api/v1/instances");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.body.find(kSecretPassword), std::string::npos) << listing.body;

    QImage after;
    const WallPictures pictures =
        WaitForFourLivePictures(xvfb.display(), milliseconds(60000), &after);
    EXPECT_TRUE(pictures.live) << pictures.why;
    ASSERT_TRUE(launcher.CloseAll().ok);
    EXPECT_TRUE(PollUntil([&] { return ProcessGone(pids[0]); }, milliseconds(15000)))
        << dir.Output();
    EXPECT_EQ(dir.Output().find(kSecretPassword), std::string::npos) << "password in the log";
}
