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

#include "wall_program_util.h"

namespace fs = std::filesystem;
using namespace walltest;

namespace {

const std::string kStartedLine = "Lumigrid started, pid = ";

// The launcher in |dir|, listening on |port|.
class Launcher {
public:
    Launcher(const LumigridDir& dir, const std::string& display, unsigned short port)
        : dir_(dir), port_(port) {
        started_ = child_.Start({LU_LAUNCHER_BIN, std::to_string(port)}, WallEnv(display),
                                dir.Log(), dir.path().string(), &error_) &&
                   PollUntil([&] { return Accepts("127.0.0.1", port) || !child_.Running(); },
                             milliseconds(15000)) &&
                   child_.Running();
        if (!started_ && error_.empty()) error_ = "launcher did not listen\n" + dir.Output();
    }
    bool started() const { return started_; }
    const std::string& error() const { return error_; }

    HttpReply Open(const QJsonObject& launch) {
        const QJsonObject body{
            {"preview", QString::fromUtf8(QJsonDocument(launch).toJson(QJsonDocument::Compact))}};
        return Http(port_, "POST", "/api/v1/openexe",
                    QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                    milliseconds(30000));
    }
    HttpReply CloseAll() {
        return Http(port_, "POST", "/api/v1/closeall", "", milliseconds(30000));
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

}  // namespace

TEST(LauncherWallEndToEnd, OpenedWallAnswersAndCloseAllEndsIt) {
    constexpr unsigned short kLauncherPort = 33501;
    constexpr unsigned short kControlPort = 33511;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LumigridDir dir;
    Launcher launcher(dir, xvfb.display(), kLauncherPort);
    ASSERT_TRUE(launcher.started()) << launcher.error();

    const HttpReply open = launcher.Open(EmptyWall(kControlPort));
    ASSERT_TRUE(open.ok) << open.error;
    EXPECT_EQ(open.body, "{\"result\":0}");
    ASSERT_TRUE(PollUntil([&] { return Accepts("127.0.0.1", kControlPort); }, milliseconds(30000)))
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
    EXPECT_TRUE(PollUntil([&] { return !Accepts("127.0.0.1", kControlPort); }, milliseconds(15000)))
        << "control port still accepting after close-all";
    EXPECT_TRUE(PollUntil([&] { return ProcessGone(pids[0]); }, milliseconds(15000)))
        << "instance " << pids[0] << " still there after close-all\n"
        << dir.Output();
}

// The launcher closes the old wall and starts the new one at once; the new one must get the
// control port even while the old one is still letting go of it.
TEST(LauncherWallEndToEnd, SecondOpenOnTheSamePortReplacesTheWall) {
    constexpr unsigned short kLauncherPort = 33502;
    constexpr unsigned short kControlPort = 33512;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LumigridDir dir;
    Launcher launcher(dir, xvfb.display(), kLauncherPort);
    ASSERT_TRUE(launcher.started()) << launcher.error();

    ASSERT_TRUE(launcher.Open(EmptyWall(kControlPort)).ok);
    ASSERT_TRUE(PollUntil([&] { return Accepts("127.0.0.1", kControlPort); }, milliseconds(30000)))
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
    constexpr unsigned short kControlPort = 38111;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LumigridDir dir;
    auto holder = std::make_unique<StalledServer>();
    ASSERT_TRUE(holder->Start("127.0.0.1", kControlPort));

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
