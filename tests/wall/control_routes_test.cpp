// Which route every path reaches, through a real client and the real server: the route table
// alone, each route bound to a handler that names it, so a path taken by the wrong route (or
// by none) shows even where the window's own handlers would answer alike.
#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <string>

#include "Logger.h"
#include "LuTestNet.h"

#include "control/lucontrolroutes.h"
#include "wall_window_util.h"

using namespace wallwin;
using walltest::HttpReply;
namespace net = lutest::net;

namespace {

// Route numbers start at 0, so -1 cannot clash with a real route in the table below.
constexpr int kNotFound = -1;

struct PathCase {
    const char* target;  // as sent on the request line
    int route;           // a LuRoute, or kNotFound for the 404 page
};

// LuRoute needs an explicit cast to become a number; the case table, the binding loop and the
// comparison with the reply all work on plain ints.
constexpr int R(LuRoute route) {
    return static_cast<int>(route);
}

// Every route answers with its number and the segments it was handed.
void BindAllRoutes(LuControlRoutes* routes) {
    // kCount serves as the end of the range, so a route added before it in the enum is bound here
    // without a change.
    for (int r = 0; r < R(LuRoute::kCount); ++r) {
        // r is captured by value because the handlers run long after the loop variable is gone.
        routes->Bind(static_cast<LuRoute>(r), [r](const HttpRequest*, const QStringList& segments,
                                                  HttpResponse* rep) {
            // A request for /api/v1/play is handed api, v1 and play, so as route 0 it answers "0
            // 3". The logging test below expects exactly this body and its length of 3.
            rep->body = QByteArray::number(r) + " " + QByteArray::number(segments.size());
        });
    }
}

}  // namespace

// Sends each target over a real connection and reads the route number back from the body. One
// server and one route table serve the whole list, so no case may depend on state left by another.
TEST(ControlRoutes, EveryPathReachesItsRouteOrTheNotFoundPage) {
    const lutest::NoReplyRecord stand_in_handlers;
    constexpr int kPort = net::kControlRoutesPaths.port;
    LuControlRoutes routes;
    BindAllRoutes(&routes);
    QObject context;
    // Declared after routes and context, so it is destroyed before them; the handler given to
    // Serve holds a reference to routes.
    HttpServer server;
    server.Serve(&context,
                 [&routes](HttpRequest* req, HttpResponse* rep) { routes.Dispatch(req, rep); });
    ASSERT_TRUE(server.Start(kPort, net::kLoopback));

    // Two things decide a case: the form of the path and the number of segments. With
    // /api/v1/play?x=1/2 the slash in the query makes a fourth segment, "2", where play has three.
    // /api/v1/play/ still counts three, since the empty one is dropped, so there it is the path's
    // form that leads to the 404.
    const PathCase cases[] = {
        {"/api/v1/play", R(LuRoute::kPlay)},
        // Segments are counted in the URL, query included.
        {"/api/v1/play?x=1", R(LuRoute::kPlay)},
        {"/api/v1/play?x=1/2", kNotFound},
        {"/api/v1/play/", kNotFound},
        {"/api/v1/play/1", kNotFound},
        {"/api/v1/replace", R(LuRoute::kReplace)},
        {"/api/v1/close", R(LuRoute::kClose)},
        {"/api/v1/closeexe", R(LuRoute::kCloseExe)},
        {"/api/v1/csize/1/2/3/4", R(LuRoute::kCSize)},
        // Empty segments do not count.
        {"/api/v1/csize//1/2/3/4", R(LuRoute::kCSize)},
        {"/api/v1/csize/1/2/3", kNotFound},
        {"/api/v1/csize/1/2/3/4/5", kNotFound},
        {"/api/v1/csize/a/b/c/d", R(LuRoute::kCSize)},
        // A Unicode space is a space to the patterns; a letter is not.
        {"/api/v1/csize/1/2/3/%C2%A0", kNotFound},
        {"/api/v1/csize/1/2/3/%C3%A9", R(LuRoute::kCSize)},
        {"/api/v1/title/0", R(LuRoute::kTitle)},
        {"/api/v1/title/2", kNotFound},
        {"/api/v1/toolbar/1", R(LuRoute::kToolbar)},
        {"/api/v1/show/2", R(LuRoute::kShow)},
        {"/api/v1/show/3", kNotFound},
        {"/api/v1/winnum/99", R(LuRoute::kWinNum)},
        {"/api/v1/winnum/0", kNotFound},
        {"/api/v1/winnum/100", kNotFound},
        // The pattern takes the empty number, the segment count does not.
        {"/api/v1/winnum/", kNotFound},
        {"/api/v1/topmost/1", R(LuRoute::kTopmost)},
        {"/api/v1/capture", R(LuRoute::kCaptureAll)},
        {"/api/v1/capture/0", R(LuRoute::kCapture)},
        {"/api/v1/capture/", kNotFound},
        {"/api/v1/capture/100", kNotFound},
        // Camera control takes any number of segments.
        {"/api/v1/start/ptzcontrol/up", R(LuRoute::kPtzControl)},
        {"/api/v1/start/ptzcontrol/zoonout/7", R(LuRoute::kPtzControl)},
        {"/api/v1/start/ptzcontrol/left/", R(LuRoute::kPtzControl)},
        {"/api/v1/start/ptzcontrol/up?a=/b/c", R(LuRoute::kPtzControl)},
        {"/api/v1/start/ptzcontrol/up/0", kNotFound},
        {"/api/v1/start/ptzcontrol/zoomin", kNotFound},
        {"/api/v1/stop/ptzcontrol", R(LuRoute::kPtzControl)},
        {"/api/v1/stop/ptzcontrol?win=3", R(LuRoute::kPtzControl)},
        {"/api/v1/ptz/presets", R(LuRoute::kPtzPresets)},
        {"/api/v1/ptz/presets?win=2", R(LuRoute::kPtzPresets)},
        {"/api/v1/ptz/presets/1", kNotFound},
        {"/api/v1/ptz/preset/1", R(LuRoute::kPtzPreset)},
        {"/api/v1/ptz/preset/250?win=1", R(LuRoute::kPtzPreset)},
        {"/api/v1/ptz/preset/0", kNotFound},
        {"/api/v1/ptz/preset/1000", kNotFound},
        {"/api/v1/ptz/preset/", kNotFound},
        {"/api/v1/login/status", R(LuRoute::kLoginStatus)},
        {"/api/v1/login/status?a=/b", kNotFound},
        // Margins: one value or four.
        {"/api/v1/margins/5", R(LuRoute::kMargins)},
        {"/api/v1/margins/1/2/3/4", R(LuRoute::kMargins)},
        {"/api/v1/margins/1/2", kNotFound},
        {"/api/v1/margins/1/2/3/4/5", kNotFound},
        {"/api/v1/margins/", kNotFound},
        {"/api/v1/test", R(LuRoute::kTest)},
        {"/api/v1/status", R(LuRoute::kStatus)},
        {"/api/v1/status?windows=all", R(LuRoute::kStatus)},
        {"/api/v1/status/", kNotFound},
        {"/api/v1/status/0", kNotFound},
        {"/metrics", R(LuRoute::kMetrics)},
        {"/metrics?x=1", R(LuRoute::kMetrics)},
        {"/metrics/", kNotFound},
        {"/api/v1/metrics", kNotFound},
        {"/api/v1/Play", kNotFound},
        {"/api/v2/play", kNotFound},
        {"/", kNotFound},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.target);
        const HttpReply reply = Request(kPort, "GET", c.target);
        // Without a complete reply the status and body say nothing about routing, so the test ends
        // here with the transport error.
        ASSERT_TRUE(reply.ok) << reply.error;
        if (c.route == kNotFound) {
            EXPECT_EQ(reply.status, 404);
            // The page is compared as well as the status, so a 404 with any other body fails too.
            EXPECT_EQ(reply.body, NotFoundPage());
        } else {
            // The bound handlers fill in only the body, so the 200 is what a response carries when
            // its handler leaves the code alone.
            EXPECT_EQ(reply.status, 200);
            // Takes the text before the space, "0" out of "0 3", and compares it whole, so route 1
            // cannot pass for route 12. The segment count after the space is not checked here.
            EXPECT_EQ(reply.body.substr(0, reply.body.find(' ')), std::to_string(c.route));
        }
    }
    server.Stop();
}

// Calls Dispatch directly on hand-made requests, with no server or socket between, so the exact
// segments a handler receives can be compared.
TEST(ControlRoutes, HandlersGetTheCountedSegmentsAndUnboundRoutesAnswerNotFound) {
    const lutest::NoReplyRecord stand_in_handlers;
    LuControlRoutes routes;
    // Only this route is bound. The csize and test cases below are valid paths, as the first test
    // shows, and get the not found page purely for lack of a handler.
    routes.Bind(LuRoute::kMargins,
                [](const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
                    // Joining with a bar shows the order and the borders of the segments, which a
                    // count alone would hide.
                    rep->body = segments.join('|').toUtf8();
                });
    struct Case {
        const char* url;
        int code;
        const char* body;
    };
    // In /api/v1/margins//7?x the empty segment disappears and the query stays attached to the
    // last one, giving "7?x": segments are cut from the URL, not from the path.
    const Case cases[] = {
        {"/api/v1/margins/1/2/3/4", 200, "api|v1|margins|1|2|3|4"},
        {"/api/v1/margins//7?x", 200, "api|v1|margins|7?x"},
        {"/api/v1/csize/1/2/3/4", 404, NotFoundPage()},
        {"/api/v1/test", 404, NotFoundPage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest req;
        req.url = QString::fromUtf8(c.url);
        // Dispatch is given both forms, the URL with its query and the path without. When there is
        // no '?', indexOf gives -1 and left(-1) returns the whole string, so path then equals url.
        req.path = req.url.left(req.url.indexOf('?'));
        HttpResponse rep;
        routes.Dispatch(&req, &rep);
        EXPECT_EQ(rep.code, c.code);
        EXPECT_EQ(rep.body.toStdString(), c.body);
    }
}

namespace {

// Counts matches at every starting position. The search resumes one character after the last hit,
// so overlapping matches count too: "aa" occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

// The lines that tell what became of each request stay, once per request and at their
// levels, with logging set up as the program sets it up (console and file at trace).
TEST(ControlRoutes, EveryRequestWritesItsLinesOnceWithTheProgramsLogging) {
    const lutest::NoReplyRecord stand_in_handlers;
    constexpr int kPort = net::kControlRoutesLog.port;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string log_path = (dir.path() + "/Lumigrid.log").toStdString();
    Logger::Init(log_path, spdlog::level::trace, spdlog::level::trace, 33554432, 256);
    // Capture has to begin before the first request, as the console lines are later compared with
    // the same counts as the file's.
    testing::internal::CaptureStdout();
    {
        // The inner block destroys the server and the routes while capture is still on and the
        // logger still writes to the temporary file.
        LuControlRoutes routes;
        BindAllRoutes(&routes);
        QObject context;
        HttpServer server;
        server.Serve(&context,
                     [&routes](HttpRequest* req, HttpResponse* rep) { routes.Dispatch(req, rep); });
        // EXPECT rather than ASSERT inside this block: an early return would skip the calls below
        // that end the capture and point the logger elsewhere, and later tests would inherit both.
        EXPECT_TRUE(server.Start(kPort, net::kLoopback));
        // The password goes in the URL and in the body, so masking is checked in both places. The
        // second request matches no route and brings out the warning line.
        EXPECT_TRUE(Request(kPort, "POST", "/api/v1/play?pwd=s3cret", "{\"pwd\":\"s3cret\"}").ok);
        EXPECT_TRUE(Request(kPort, "GET", "/api/v1/nothing").ok);
        server.Stop();
    }
    const std::string console = testing::internal::GetCapturedStdout();
    // The logger is shared by the whole process; this moves it off the file in the temporary
    // directory, which is deleted when the test returns.
    Logger::Init((path_process + "/wall_tests.log").toStdString(), spdlog::level::off,
                 spdlog::level::trace, 33554432, 2);
    QFile file(QString::fromStdString(log_path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string log = file.readAll().toStdString();

    struct Line {
        const char* text;
        size_t count;
    };
    const Line lines[] = {
        {"[debug] - http server on message begin, address= 127.0.0.1:", 2},
        {"[debug] - http server on request line, address= 127.0.0.1:", 2},
        {" , method= POST, url=/api/v1/play?pwd=***, decode=/api/v1/play?pwd=***\n", 1},
        {" , method= GET, url=/api/v1/nothing, decode=/api/v1/nothing\n", 1},
        {"[debug] - http server on body, address= 127.0.0.1:", 1},
        {" , length= 16 , body= {\"pwd\":\"***\"}\n", 1},
        {"[debug] - http server on message complete, address= 127.0.0.1:", 2},
        {"[debug] - http server OnHttpReceived: url= /api/v1/play?pwd=***, path= /api/v1/play\n",
         1},
        {"[debug] - http server OnHttpReceived: url= /api/v1/nothing, path= /api/v1/nothing\n", 1},
        {"[warning] - scene show on http received, not found handle function, url= "
         "/api/v1/nothing\n",
         1},
        {"[debug] - http server send response: address= 127.0.0.1:", 2},
        {" , code= 200 , status= OK , length= 3 , body= 0 3\n", 1},
        {" , code= 404 , status= 404 , length= ", 1},
        {"s3cret", 0},
    };
    for (const Line& line : lines) {
        // Equality catches a line written twice as well as a missing one, and for "s3cret" the
        // count of 0 makes a single unmasked copy fail.
        EXPECT_EQ(Occurrences(log, line.text), line.count) << line.text << "\n" << log;
        // The console gets every line the file gets.
        EXPECT_EQ(Occurrences(console, line.text), line.count) << line.text;
    }
}
