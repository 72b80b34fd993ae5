// Every control route through a real HTTP client against the window's real server: statuses,
// exact bodies and the effects on the window and the canvas.
#include <QEvent>
#include <QFrame>
#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "LuTestNet.h"
#include "wall_window_util.h"

using namespace wallwin;
using walltest::HttpReply;
namespace net = lutest::net;

namespace {

// Replies are compared by content as whole strings, so a different key order or an added space in
// the server's JSON fails the rows that expect this.
const char* const kOk = "{\"result\":1}";

// A channel on an address where no camera listens: the start fails later, asynchronously.
const std::string kNowhere = std::string(R"({"dev_type":1,"ip":")") + net::kWallDead.address +
                             R"(","port":554,"user":"u","pwd":"p","channel":1,"name":"nowhere"})";
// Must stay below kNowhere: strings in one source file are initialized from top to bottom, and
// this one copies kNowhere's text.
const std::string kPlayBodyText = R"({"channels":[)" + kNowhere + "]}";
// Points into the constant string above, which lives until the program ends. RouteCase keeps bare
// pointers, so a temporary string's c_str() would dangle there.
const char* const kPlayBody = kPlayBodyText.c_str();
// The last of a repeated key counts: the first "channels" alone would be refused.
const std::string kRepeatedKeyBodyText =
    R"({"channels":[{"name":"first"}],"channels":[)" + kNowhere + "]}";
const char* const kRepeatedKeyBody = kRepeatedKeyBodyText.c_str();

// Counts how often the window was hidden, to see whether a request re-applied its flags.
class HideCounter : public QObject {
public:
    // A running total that is not reset between rows, so the counts the topmost rows expect
    // include the hides caused by the show rows before them.
    int hides = 0;
    // Returning false passes the event on, so the window still handles its own hide and the filter
    // only observes.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) ++hides;
        return false;
    }
};

// One request with its expected answer. The strings are not owned: they are literals or point into
// text that must outlive the table.
struct RouteCase {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* reply;  // exact body; NotFoundPage() for 404
    // Runs after the reply has been compared, with the window as argument. It is nullptr where
    // only the reply matters.
    std::function<void(Lumigrid*)> check;
};

}  // namespace

// The rows share one window and run in order, so a row's expectation often rests on the state an
// earlier row left. After winnum/4 the three refused counts still expect 4, which shows that a
// refused request changes nothing. Inserting or moving a row can therefore break later ones.
TEST(ControlApi, EveryRouteAnswersAndActs) {
    constexpr int kPort = net::kControlApiRoutes.port;
    auto wall = OpenWall(BaseConfig(kPort));
    LuCanvas* canvas = wall->Canvas();
    // The grid checks keep this pointer and use it without testing it, so the test has to stop
    // here if there is no canvas.
    ASSERT_NE(canvas, nullptr);
    XView x;
    ASSERT_TRUE(x.ok());
    HideCounter hide_counter;
    wall->installEventFilter(&hide_counter);
    // Taken before the first request. It is the handle for the X queries and the reference that
    // shows whether a flag change kept the same native window.
    const WId native = wall->winId();

    // Expected not only for an empty body but also for a JSON array, broken JSON and a raw tab in
    // a string: what does not parse as an object is answered as if there were no body.
    const char* const kBodyEmpty = "{\"msg\":\"请求body为空\",\"result\":0}";
    // Covers three cases in the table: no window selected, an index outside the grid (win=99) and
    // one that is not a number (win=x).
    const char* const kNoSuchWindow = "{\"msg\":\"no such window\",\"result\":0}";
    const char* const kNotPlaying = "{\"msg\":\"window not playing\",\"result\":0}";
    const char* const kBadParams = "{\"msg\":\"参数不合法\",\"result\":0}";
    // Builds a check for one row. Repeating the previous row's margins after a 404 shows that the
    // refused request left them alone.
    auto margins_are = [](QMargins m) {
        return [m](Lumigrid* w) { EXPECT_EQ(BorderMargins(w), m); };
    };
    // The canvas pointer and the number are copied into the returned lambda, because it runs long
    // after this call has ended.
    auto win_num_is = [canvas](int n) {
        return [canvas, n](Lumigrid*) { EXPECT_EQ(canvas->Grid().WinNum(), n); };
    };
    auto frame_shown = [](const char* name, bool shown) {
        // isHidden() tells whether the frame itself was hidden. isVisible() would also be false
        // whenever the window around it is not shown.
        return [name, shown](Lumigrid* w) { EXPECT_EQ(!Frame(w, name)->isHidden(), shown); };
    };
    auto window_shown = [&x, native](bool shown) {
        return [&x, native, shown](Lumigrid* w) {
            // Qt's own state is already settled when the reply arrives, but the X server maps and
            // unmaps windows asynchronously, so the second check has to wait for it.
            EXPECT_EQ(w->isVisible(), shown);
            EXPECT_TRUE(x.WaitFor([&] { return x.Viewable(native) == shown; }));
        };
    };
    // The hides argument is the total since the test began. show/2 and show/0 make two, the first
    // topmost/1 hides the window once more to change its flags and makes three, the repeated
    // topmost/1 stays at three, and topmost/0 makes four.
    auto topmost_is = [&x, &hide_counter, native](bool topmost, int hides) {
        return [&x, &hide_counter, native, topmost, hides](Lumigrid* w) {
            const Qt::WindowFlags expected =
                Qt::FramelessWindowHint | (topmost ? Qt::ToolTip : Qt::Window);
            // Compares the complete flag set, so an extra hint left over from the other mode fails
            // as well.
            EXPECT_EQ(w->windowFlags(), expected);
            EXPECT_EQ(hide_counter.hides, hides) << "flags applied a different number of times";
            // The same native window, retyped: the video windows inside it live on.
            EXPECT_EQ(w->winId(), native);
            // On X11 a Qt::ToolTip window is override-redirect, meaning the window manager does
            // not manage it. That attribute is how the topmost state shows outside Qt.
            EXPECT_TRUE(x.WaitFor(
                [&] { return x.Viewable(native) && x.OverrideRedirect(native) == topmost; }));
        };
    };

    // The grid size is carried through the rows: a replace with one channel shrinks it to 1, and a
    // winnum/4 row brings it back before the next rows. The winnum/4 after close matters most,
    // since the later win=0 and win=1 rows expect windows that exist but play nothing.
    const std::vector<RouteCase> cases = {
        // Window count.
        {"GET", "/api/v1/winnum/9", "", 200, kOk, win_num_is(9)},
        {"GET", "/api/v1/winnum/4", "", 200, kOk, win_num_is(4)},
        {"GET", "/api/v1/winnum/10", "", 404, NotFoundPage(), win_num_is(4)},
        {"GET", "/api/v1/winnum/20", "", 404, NotFoundPage(), win_num_is(4)},
        {"GET", "/api/v1/winnum/", "", 404, NotFoundPage(), win_num_is(4)},
        // Play and replace.
        {"POST", "/api/v1/play", "", 400, kBodyEmpty, nullptr},
        {"POST", "/api/v1/play", "[1,2]", 400, kBodyEmpty, nullptr},
        {"POST", "/api/v1/play", "{not json", 400, kBodyEmpty, nullptr},
        {"POST", "/api/v1/play", R"({"win":1})", 400, kBadParams, nullptr},
        {"POST", "/api/v1/play", kPlayBody, 200, kOk, win_num_is(4)},
        {"POST", "/api/v1/play?x=1", kPlayBody, 200, kOk, nullptr},
        {"POST", "/api/v1/play/1", kPlayBody, 404, NotFoundPage(), nullptr},
        {"POST", "/api/v1/replace", "", 400, kBodyEmpty, nullptr},
        {"POST", "/api/v1/replace", R"({"name":"x"})", 400, kBadParams, nullptr},
        {"POST", "/api/v1/replace", kRepeatedKeyBody, 200, kOk, win_num_is(1)},
        {"GET", "/api/v1/winnum/4", "", 200, kOk, win_num_is(4)},
        // Not JSON: a raw tab inside a string.
        {"POST", "/api/v1/play", "{\"channels\":[{\"name\":\"a\tb\"}]}", 400, kBodyEmpty, nullptr},
        // Replacing adapts the grid to the request: one channel, one window.
        {"POST", "/api/v1/replace", kPlayBody, 200, kOk, win_num_is(1)},
        {"POST", "/api/v1/close", "", 200, kOk, nullptr},
        {"GET", "/api/v1/winnum/4", "", 200, kOk, win_num_is(4)},
        // Capture.
        {"GET", "/api/v1/capture/", "", 404, NotFoundPage(), nullptr},
        {"GET", "/api/v1/capture", "", 200, "{\"result\":\"Not Find win id\"}", nullptr},
        {"GET", "/api/v1/capture/0", "", 200, "{}", nullptr},
        {"GET", "/api/v1/capture/99", "", 200, "{\"result\":\"Not Find win id\"}", nullptr},
        {"GET", "/api/v1/capture/100", "", 404, NotFoundPage(), nullptr},
        // Size and position.
        {"GET", "/api/v1/csize/10/20/800/600", "", 200, kOk,
         [&x, native](Lumigrid* w) {
             EXPECT_EQ(w->geometry(), QRect(10, 20, 800, 600));
             // Qt records the new rectangle at once while the X server applies it later, hence the
             // wait. The polled value is printed on failure to show where the window ended up.
             EXPECT_TRUE(x.WaitFor([&] { return x.Geometry(native) == QRect(10, 20, 800, 600); }))
                 << "X geometry " << x.Geometry(native).x() << "," << x.Geometry(native).y();
         }},
        {"GET", "/api/v1/csize/10/20/800", "", 404, NotFoundPage(),
         [](Lumigrid* w) { EXPECT_EQ(w->geometry(), QRect(10, 20, 800, 600)); }},
        {"GET", "/api/v1/csize/30/40/640/480", "", 200, kOk,
         [](Lumigrid* w) { EXPECT_EQ(w->geometry(), QRect(30, 40, 640, 480)); }},
        // Header and toolbar.
        {"GET", "/api/v1/title/0", "", 200, kOk, frame_shown("f_header", false)},
        {"GET", "/api/v1/title/1", "", 200, kOk, frame_shown("f_header", true)},
        {"GET", "/api/v1/title/2", "", 404, NotFoundPage(), frame_shown("f_header", true)},
        {"GET", "/api/v1/toolbar/0", "", 200, kOk, frame_shown("f_ctrl", false)},
        {"GET", "/api/v1/toolbar/1", "", 200, kOk, frame_shown("f_ctrl", true)},
        // Showing and hiding.
        {"GET", "/api/v1/show/2", "", 200, kOk, window_shown(false)},
        {"GET", "/api/v1/show/1", "", 200, kOk, window_shown(true)},
        {"GET", "/api/v1/show/0", "", 200, kOk, window_shown(false)},
        {"GET", "/api/v1/show/1", "", 200, kOk, window_shown(true)},
        {"GET", "/api/v1/show/3", "", 404, NotFoundPage(), window_shown(true)},
        // Topmost: the flags change once for two requests, and back.
        {"GET", "/api/v1/topmost/1", "", 200, kOk, topmost_is(true, 3)},
        {"GET", "/api/v1/topmost/1", "", 200, kOk, topmost_is(true, 3)},
        {"GET", "/api/v1/topmost/0", "", 200, kOk, topmost_is(false, 4)},
        // Margins.
        {"GET", "/api/v1/margins/5", "", 200, kOk, margins_are(QMargins(5, 5, 5, 5))},
        {"GET", "/api/v1/margins/1/2/3/4", "", 200, kOk, margins_are(QMargins(1, 2, 3, 4))},
        {"GET", "/api/v1/margins/1/2", "", 404, NotFoundPage(), margins_are(QMargins(1, 2, 3, 4))},
        {"GET", "/api/v1/margins/", "", 404, NotFoundPage(), margins_are(QMargins(1, 2, 3, 4))},
        // The method is never looked at.
        {"DELETE", "/api/v1/margins/0", "", 200, kOk, margins_are(QMargins(0, 0, 0, 0))},
        // Status of the pressed window: nothing is pressed.
        {"GET", "/api/v1/login/status", "", 400, "{\"msg\":\"获取监控状态失败\",\"result\":0}",
         nullptr},
        // Camera control: no window is selected, the one named does not exist or plays
        // nothing; unknown directions and speeds out of the route's range are not found.
        {"POST", "/api/v1/start/ptzcontrol/up", "", 400, kNoSuchWindow, nullptr},
        {"POST", "/api/v1/start/ptzcontrol/zoonout/7", "", 400, kNoSuchWindow, nullptr},
        {"POST", "/api/v1/stop/ptzcontrol", "", 400, kNoSuchWindow, nullptr},
        {"GET", "/api/v1/ptz/presets", "", 400, kNoSuchWindow, nullptr},
        {"GET", "/api/v1/ptz/preset/2", "", 400, kNoSuchWindow, nullptr},
        {"GET", "/api/v1/start/ptzcontrol/left?win=99", "", 400, kNoSuchWindow, nullptr},
        {"GET", "/api/v1/start/ptzcontrol/left?win=x", "", 400, kNoSuchWindow, nullptr},
        {"GET", "/api/v1/start/ptzcontrol/left?win=1", "", 400, kNotPlaying, nullptr},
        {"GET", "/api/v1/ptz/presets?win=0", "", 400, kNotPlaying, nullptr},
        {"GET", "/api/v1/start/ptzcontrol/zoomin", "", 404, NotFoundPage(), nullptr},
        {"GET", "/api/v1/start/ptzcontrol/up/0", "", 404, NotFoundPage(), nullptr},
        {"GET", "/api/v1/start/ptzcontrol/up/100", "", 404, NotFoundPage(), nullptr},
        {"GET", "/api/v1/ptz/preset/0", "", 404, NotFoundPage(), nullptr},
        // The test route only ever answers not found.
        {"GET", "/api/v1/test", "", 404, NotFoundPage(), nullptr},
        // No route.
        {"GET", "/api/v1/Play", "", 404, NotFoundPage(), nullptr},
        {"GET", "/api/v2/play", "", 404, NotFoundPage(), nullptr},
        {"GET", "/", "", 404, NotFoundPage(), nullptr},
    };

    for (const RouteCase& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        const HttpReply reply = Request(kPort, c.method, c.target, c.body);
        // Leaves the whole test, not just this row: without a reply the window's state is unknown
        // and the later rows build on it. The EXPECT checks below let the remaining rows run.
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.status, c.status);
        // Only 200 has a word as its reason phrase. Other statuses repeat their number, so a 404
        // reads "404 404" on the status line.
        EXPECT_EQ(reply.reason, c.status == 200 ? "OK" : std::to_string(c.status));
        EXPECT_EQ(reply.body, c.reply);
        // Only the server's own headers: no content type.
        EXPECT_EQ(reply.headers.size(), 2u);
        // The total of two together with the two counts of one below fixes the whole header set,
        // so a header added to the server fails here.
        EXPECT_EQ(reply.headers.count("content-type"), 0u);
        EXPECT_EQ(reply.headers.count("connection"), 1u);
        EXPECT_EQ(reply.headers.count("content-length"), 1u);
        // An empty std::function tests false, and calling one would throw, so rows with nullptr
        // are skipped.
        if (c.check) c.check(wall.get());
    }
    // Detached while both objects are alive. The counter is declared after the window and so is
    // destroyed before it.
    wall->removeEventFilter(&hide_counter);
}

TEST(ControlApi, SizeRequestsAreRefusedUnlessMoveIsTrue) {
    // "move": 1 is a number, not true: moving stays off.
    constexpr int kPort = net::kControlApiSize.port;
    // The configured rectangle differs from the requested one in all four numbers, so the geometry
    // check at the end can tell a refused move from a partly applied one.
    auto wall = OpenWall(Patched(
        BaseConfig(kPort), R"({"move": 1, "pos": {"enable": true, "rect": [50, 60, 700, 400]}})"));
    // The same request succeeds in the route table above, where the configuration lacks this
    // patch, so the refusal comes from the settings and not from the path.
    const HttpReply reply = Request(kPort, "POST", "/api/v1/csize/10/20/800/600");
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.reason, "400");
    EXPECT_EQ(reply.body,
              "{\"msg\":\"嵌入式监控插件不允许独自移动，move = "
              "false,请检查配置文件\",\"result\":0}");
    EXPECT_EQ(wall->geometry(), QRect(50, 60, 700, 400));
}

TEST(ControlApi, AfterUnInitTheServerIsGoneAndCloseReportsTheMissingCanvas) {
    constexpr int kPort = net::kControlApiUnInit.port;
    auto wall = OpenWall(BaseConfig(kPort));
    // Shows that the server listens and that close succeeds while there is a canvas. Without this,
    // the refused connection and the 400 below could not be put down to UnInit().
    ASSERT_EQ(Request(kPort, "GET", "/api/v1/close").body, kOk);
    wall->UnInit();
    EXPECT_EQ(wall->Canvas(), nullptr);
    EXPECT_FALSE(walltest::Accepts(net::kLoopback, kPort)) << "control API still listening";

    // Unreachable over the network now; the dispatcher still answers a request handed to it.
    HttpRequest request;
    // No parser fills this request, so both fields are set by hand. There is no query, so the two
    // are equal.
    request.url = request.path = "/api/v1/close";
    HttpResponse response;
    // Runs directly in this thread, and the response is read as soon as the call returns, so the
    // handler must fill it before returning.
    wall->ControlApi().OnHttpReceived(&request, &response);
    EXPECT_EQ(response.code, 400);
    EXPECT_EQ(response.status, "400");
    EXPECT_EQ(response.body.toStdString(), "{\"msg\":\"lu_canvas_ is nullptr ...\",\"result\":0}");
}
