// The control API on its own: every route through a real HTTP client against the real server,
// the wall behind it a stand-in that records what it was asked and answers as each row says.
// Covers the answers a real wall gives only in rare states (no video any more, a failed stop).
#include <QJsonObject>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "LuTestNet.h"
#include "control/lucontrolapi.h"
#include "control/luwallhost.h"
#include "wall_window_util.h"

using namespace wallwin;
namespace net = lutest::net;

namespace {

// Answers as told; notes each call as one word (and its argument).
class FakeHost : public LuWallHost {
public:
    // The defaults describe a healthy wall whose requests succeed, so a row changes only the one
    // answer it is about.
    bool has_video = true;
    bool play_ok = true;
    bool stop_ok = true;
    bool win_num_ok = true;
    bool move_ok = true;
    bool pressed_plays = true;
    LuPtzFailure ptz_failure = LuPtzFailure::kNone;
    // In the order the calls came in, which matters where one request leads to two, such as stop
    // and hide.
    std::vector<std::string> calls;

    // Not recorded, and neither are PressedCellPlays and CellReports: they only read state. An
    // empty list of calls in a row thus means that nothing was asked to act, not that the wall was
    // never consulted.
    bool HasVideo() const override { return has_video; }
    // Notes only how many channels arrived, which shows that the body was parsed and passed on:
    // the two-channel body gives "Play 2". The call is noted before the answer, so a refused play
    // is listed too.
    bool Play(QJsonObject& request, bool replace) override {
        calls.push_back(std::string(replace ? "Replace " : "Play ") +
                        std::to_string(request.value("channels").toArray().size()));
        return play_ok;
    }
    bool StopAll() override { return Note("StopAll", stop_ok); }
    bool SetWinNum(int count) override {
        return Note("SetWinNum " + std::to_string(count), win_num_ok);
    }
    // The answer is the same for each index and has no image, so the API has only the JSON object
    // to send back. The capture rows expect exactly this object as the reply.
    LuCapture GrabCapture(int index) override {
        calls.push_back("GrabCapture " + std::to_string(index));
        return LuCapture{QJsonObject{{"result", "Not Find win id"}}, QImage(), LuCaptureTarget()};
    }
    bool PressedCellPlays() const override { return pressed_plays; }
    std::vector<LuCellReport> CellReports() const override { return {}; }
    bool MoveWindow(const QRect& r) override {
        return Note("MoveWindow " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                        std::to_string(r.width()) + "x" + std::to_string(r.height()),
                    move_ok);
    }
    // std::to_string turns the bool into 0 or 1, so the rows read "ShowHeader 0". The void calls
    // drop the answer Note returns.
    void ShowHeader(bool shown) override { Note("ShowHeader " + std::to_string(shown)); }
    void ShowToolbar(bool shown) override { Note("ShowToolbar " + std::to_string(shown)); }
    void ShowWall(bool shown) override { Note("ShowWall " + std::to_string(shown)); }
    void SetTopmost(bool topmost) override { Note("SetTopmost " + std::to_string(topmost)); }
    // Left, top, right, bottom, the same order as the numbers in the route, so swapped sides would
    // show in "1,2,3,4".
    void SetContentMargins(const QMargins& m) override {
        Note("SetContentMargins " + std::to_string(m.left()) + "," + std::to_string(m.top()) + "," +
             std::to_string(m.right()) + "," + std::to_string(m.bottom()));
    }
    void CloseWall() override { Note("CloseWall"); }
    // The command is noted as its number, which pins the mapping from the word in the route: in
    // the rows up is 1, left 3, right 4 and zoonout 6. The window is -1 when the request names
    // none, and the speed is 0 when the route carries none.
    std::shared_future<LuPtzOutcome> PtzMove(int window, _E_PTZ_COMMAND_ command,
                                             int speed) override {
        return Ptz("PtzMove " + std::to_string(window) + " " + std::to_string(command) + " " +
                   std::to_string(speed));
    }
    std::shared_future<LuPtzOutcome> PtzStop(int window) override {
        return Ptz("PtzStop " + std::to_string(window));
    }
    std::shared_future<LuPtzOutcome> PtzPresets(int window) override {
        return Ptz("PtzPresets " + std::to_string(window));
    }
    std::shared_future<LuPtzOutcome> PtzGotoPreset(int window, int index) override {
        return Ptz("PtzGotoPreset " + std::to_string(window) + " " + std::to_string(index));
    }

private:
    // The promise is fulfilled before the future is returned, so the API finds the outcome ready
    // and the rows do not depend on timing. The shared state outlives the local promise. The
    // preset text goes along with every outcome, even a failed one, and must reach the client only
    // through the presets route.
    std::shared_future<LuPtzOutcome> Ptz(const std::string& call) {
        calls.push_back(call);
        std::promise<LuPtzOutcome> promise;
        promise.set_value(LuPtzOutcome{
            ptz_failure, QByteArray(R"([{"index":1,"name":"Gate"},{"index":2,"name":"Lobby"}])")});
        return promise.get_future().share();
    }
    // The default answer serves the calls that return nothing; the others pass the field that a
    // row may have set to false.
    bool Note(const std::string& call, bool answer = true) {
        calls.push_back(call);
        return answer;
    }
};

// One request and all that must come of it, both towards the client and towards the wall.
struct HostCase {
    const char* what;
    // Prepares the host before the server starts. A nullptr makes an empty function and leaves the
    // host healthy.
    std::function<void(FakeHost&)> state;
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* reply;  // exact body
    // Compared whole and in order, so an extra call fails the row as much as a missing one. Empty
    // means the request must be answered without asking the wall to do anything.
    std::vector<std::string> calls;
};

const char* const kOk = "{\"result\":1}";
const char* const kTwoChannels = R"({"channels":[{"name":"a"},{"name":"b"}]})";

// A plain function with the signature of HostCase::state, so rows can name it instead of repeating
// a lambda.
void NoVideo(FakeHost& h) {
    h.has_video = false;
}

}  // namespace

TEST(ControlApiHost, EveryRouteAsksTheWallAndAnswersWhatItSays) {
    // One port for all rows. That works because each row stops its server before the next one
    // starts.
    constexpr int kPort = net::kControlApiHost.port;
    // The rows for show differ in what they stop: 2 only hides, while 0 stops and then hides. When
    // the stop fails, "ShowWall 0" still follows although the answer is 400, and without video
    // only the hiding is left. Status and "result" are separate: closeexe answers 200 with result
    // 0, and a capture without video 200 with an empty object. The speed 12 is passed on
    // unchanged. An unknown direction such as zoomin gets the 404 page, while a bad window number
    // gets 400, both without a call.
    const std::vector<HostCase> cases = {
        {"play", nullptr, "POST", "/api/v1/play", kTwoChannels, 200, kOk, {"Play 2"}},
        {"play refused",
         [](FakeHost& h) { h.play_ok = false; },
         "POST",
         "/api/v1/play",
         kTwoChannels,
         400,
         "{\"msg\":\"参数不合法\",\"result\":0}",
         {"Play 2"}},
        {"play without video",
         NoVideo,
         "POST",
         "/api/v1/play",
         kTwoChannels,
         400,
         "{\"msg\":\"参数不合法\",\"result\":0}",
         {}},
        {"replace", nullptr, "POST", "/api/v1/replace", kTwoChannels, 200, kOk, {"Replace 2"}},
        {"empty body",
         nullptr,
         "POST",
         "/api/v1/replace",
         "",
         400,
         "{\"msg\":\"请求body为空\",\"result\":0}",
         {}},
        {"stop", nullptr, "GET", "/api/v1/close", "", 200, kOk, {"StopAll"}},
        {"stop failed",
         [](FakeHost& h) { h.stop_ok = false; },
         "GET",
         "/api/v1/close",
         "",
         400,
         "{\"msg\":\"StopPreview failed ...\",\"result\":0}",
         {"StopAll"}},
        {"stop without video",
         NoVideo,
         "GET",
         "/api/v1/close",
         "",
         400,
         "{\"msg\":\"lu_canvas_ is nullptr ...\",\"result\":0}",
         {}},
        {"move",
         nullptr,
         "GET",
         "/api/v1/csize/10/20/800/600",
         "",
         200,
         kOk,
         {"MoveWindow 10,20 800x600"}},
        {"move refused",
         [](FakeHost& h) { h.move_ok = false; },
         "GET",
         "/api/v1/csize/10/20/800/600",
         "",
         400,
         "{\"msg\":\"嵌入式监控插件不允许独自移动，move = false,请检查配置文件\",\"result\":0}",
         {"MoveWindow 10,20 800x600"}},
        {"title", nullptr, "GET", "/api/v1/title/0", "", 200, kOk, {"ShowHeader 0"}},
        {"toolbar", nullptr, "GET", "/api/v1/toolbar/1", "", 200, kOk, {"ShowToolbar 1"}},
        {"show", nullptr, "GET", "/api/v1/show/1", "", 200, kOk, {"ShowWall 1"}},
        {"hide", nullptr, "GET", "/api/v1/show/2", "", 200, kOk, {"ShowWall 0"}},
        {"stop and hide",
         nullptr,
         "GET",
         "/api/v1/show/0",
         "",
         200,
         kOk,
         {"StopAll", "ShowWall 0"}},
        {"stop failed, hidden all the same",
         [](FakeHost& h) { h.stop_ok = false; },
         "GET",
         "/api/v1/show/0",
         "",
         400,
         "{\"msg\":\"隐藏失败停止预览失败\",\"result\":0}",
         {"StopAll", "ShowWall 0"}},
        {"hidden without video",
         NoVideo,
         "GET",
         "/api/v1/show/0",
         "",
         400,
         "{\"msg\":\"隐藏失败停止预览失败\",\"result\":0}",
         {"ShowWall 0"}},
        {"window count", nullptr, "GET", "/api/v1/winnum/9", "", 200, kOk, {"SetWinNum 9"}},
        {"window count failed",
         [](FakeHost& h) { h.win_num_ok = false; },
         "GET",
         "/api/v1/winnum/9",
         "",
         400,
         "{\"msg\":\"设置监控画面数失败\",\"result\":0}",
         {"SetWinNum 9"}},
        {"window count without video",
         NoVideo,
         "GET",
         "/api/v1/winnum/9",
         "",
         400,
         "{\"msg\":\"设置监控画面数失败\",\"result\":0}",
         {}},
        {"topmost", nullptr, "GET", "/api/v1/topmost/1", "", 200, kOk, {"SetTopmost 1"}},
        {"margins",
         nullptr,
         "GET",
         "/api/v1/margins/1/2/3/4",
         "",
         200,
         kOk,
         {"SetContentMargins 1,2,3,4"}},
        {"capture",
         nullptr,
         "GET",
         "/api/v1/capture/3",
         "",
         200,
         "{\"result\":\"Not Find win id\"}",
         {"GrabCapture 3"}},
        {"capture of the current window",
         nullptr,
         "GET",
         "/api/v1/capture",
         "",
         200,
         "{\"result\":\"Not Find win id\"}",
         {"GrabCapture -1"}},
        {"capture without video", NoVideo, "GET", "/api/v1/capture/3", "", 200, "{}", {}},
        {"pressed window plays", nullptr, "GET", "/api/v1/login/status", "", 200, kOk, {}},
        {"pressed window idle",
         [](FakeHost& h) { h.pressed_plays = false; },
         "GET",
         "/api/v1/login/status",
         "",
         400,
         "{\"msg\":\"获取监控状态失败\",\"result\":0}",
         {}},
        {"close", nullptr, "GET", "/api/v1/closeexe", "", 200, "{\"result\":0}", {"CloseWall"}},
        {"move the current window's camera at the configured speed",
         nullptr,
         "GET",
         "/api/v1/start/ptzcontrol/up",
         "",
         200,
         kOk,
         {"PtzMove -1 1 0"}},
        {"move window 2's camera",
         nullptr,
         "POST",
         "/api/v1/start/ptzcontrol/zoonout/7?win=2",
         "",
         200,
         kOk,
         {"PtzMove 2 6 7"}},
        {"a speed above 9 goes as it is: the control counts it as 9",
         nullptr,
         "GET",
         "/api/v1/start/ptzcontrol/left/12",
         "",
         200,
         kOk,
         {"PtzMove -1 3 12"}},
        {"stop", nullptr, "GET", "/api/v1/stop/ptzcontrol?win=0", "", 200, kOk, {"PtzStop 0"}},
        {"presets",
         nullptr,
         "GET",
         "/api/v1/ptz/presets?win=3",
         "",
         200,
         R"({"presets":[{"index":1,"name":"Gate"},{"index":2,"name":"Lobby"}],"result":1})",
         {"PtzPresets 3"}},
        {"go to a preset",
         nullptr,
         "GET",
         "/api/v1/ptz/preset/2",
         "",
         200,
         kOk,
         {"PtzGotoPreset -1 2"}},
        {"a window that is no number",
         nullptr,
         "GET",
         "/api/v1/stop/ptzcontrol?win=two",
         "",
         400,
         "{\"msg\":\"no such window\",\"result\":0}",
         {}},
        {"camera control without video",
         NoVideo,
         "GET",
         "/api/v1/start/ptzcontrol/up",
         "",
         400,
         "{\"msg\":\"wall is closing\",\"result\":0}",
         {}},
        {"camera refused the password",
         [](FakeHost& h) { h.ptz_failure = LuPtzFailure::kNotAuthorized; },
         "GET",
         "/api/v1/start/ptzcontrol/right/3",
         "",
         400,
         "{\"msg\":\"camera refused the user or password\",\"result\":0}",
         {"PtzMove -1 4 3"}},
        {"camera silent",
         [](FakeHost& h) { h.ptz_failure = LuPtzFailure::kNoAnswer; },
         "GET",
         "/api/v1/ptz/presets",
         "",
         400,
         "{\"msg\":\"camera did not answer\",\"result\":0}",
         {"PtzPresets -1"}},
        {"source without camera control",
         [](FakeHost& h) { h.ptz_failure = LuPtzFailure::kUnsupported; },
         "GET",
         "/api/v1/stop/ptzcontrol",
         "",
         400,
         "{\"msg\":\"source without camera control\",\"result\":0}",
         {"PtzStop -1"}},
        {"unknown direction",
         nullptr,
         "GET",
         "/api/v1/start/ptzcontrol/zoomin",
         "",
         404,
         NotFoundPage(),
         {}},
    };
    for (const HostCase& c : cases) {
        // A fresh host for each row keeps answers and noted calls from leaking into the next. It
        // is declared before the API that refers to it and is therefore destroyed after it.
        FakeHost host;
        // The test for emptiness is needed because calling an empty std::function throws
        // std::bad_function_call.
        if (c.state) c.state(host);
        LuControlApi api(host);
        // A failed start ends the whole table, since the later rows need the same port.
        ASSERT_TRUE(api.Start(kPort, std::chrono::milliseconds(3000), net::kLoopback)) << c.what;
        const walltest::HttpReply reply = Request(kPort, c.method, c.target, c.body);
        // Stopped before the first check, so the port is free again whichever check fails, and no
        // request is being served while host.calls is read.
        api.Stop();
        // Without a complete reply the status and body mean nothing, so this ends the test, while
        // a mismatch below lets the remaining rows run.
        ASSERT_TRUE(reply.ok) << c.what << ": " << reply.error;
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.body, c.reply) << c.what;
        EXPECT_EQ(host.calls, c.calls) << c.what;
    }
}
