// Feeds arbitrary control requests through the main window's route table and handlers, on
// an offscreen display. An input holds up to 8 requests separated by lines "--"; a request
// is its raw target (first line, percent-encoded as on the wire) and its body (the rest).
// Each input gets a fresh main window with the start-up 2 x 2 grid, so inputs do not
// depend on one another.
//
// No device plug-in may sit beside the SDK this program loads: play and replace then fail
// at log-on instead of reaching cameras named by the input. The fuzz and replay builds
// place the program beside its own copy of the SDK for that reason.
#include <QApplication>
#include <QByteArray>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMessageLogContext>
#include <QString>
#include <QUrl>

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "LUSDK.h"
#include "Logger.h"
#include "control/httpserver.h"
#include "canvas/lucanvas.h"
#include "app/luconfig.h"
#include "window/lumigrid.h"
#include "preview/videomanager.h"

namespace {

constexpr int kMaxRequests = 8;

const char kNotFoundPage[] =
    "<html><head><title>404 Not Found</title></head><body><center><h1>404 Not "
    "Found</h1></center></body></html>";

[[noreturn]] void Fail(const char* what, const QByteArray& detail = QByteArray()) {
    std::fprintf(stderr, "control api fuzz: %s %s\n", what, detail.constData());
    std::fflush(stderr);
    __builtin_trap();
}

void RefuseIfPluginsPresent() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LU_SDK_Init), &info) == 0 || info.dli_fname == nullptr) {
        Fail("cannot tell where libLuSdk was loaded from");
    }
    const QString dir = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    QDirIterator it(dir + "/devplugins", {"*.so"}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext()) {
        Fail("a device plug-in is beside the SDK; starts would reach real cameras:",
             it.next().toLocal8Bit());
    }
}

// The request as the embedded server assembles it from the request line.
void FillRequest(const QByteArray& target, const QByteArray& body, HttpRequest* req) {
    req->address = QStringLiteral("127.0.0.1:40000");
    req->method = QStringLiteral("POST");
    req->url = QUrl::fromEncoded(target, QUrl::TolerantMode).toString();
    const int question = req->url.indexOf(QLatin1Char('?'));
    req->path = question < 0 ? req->url : req->url.left(question);
    req->body = body;
}

// What every handler promises about its reply, whatever it was asked.
void CheckReply(const HttpResponse& rep) {
    if (rep.code == 404) {
        if (rep.status != QLatin1String("404") || rep.body != kNotFoundPage) {
            Fail("not-found reply without the fixed page:", rep.body);
        }
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(rep.body);
    if (!doc.isObject()) Fail("reply body is not a JSON object:", rep.body);
    if (rep.code == 400) {
        const QJsonObject reply = doc.object();
        if (rep.status != QLatin1String("400") || reply.value("result").toInt(-1) != 0 ||
            !reply.value("msg").isString()) {
            Fail("failure reply without result 0 and a message:", rep.body);
        }
        return;
    }
    if (rep.code != 200 || rep.status != QLatin1String("OK")) {
        Fail("unexpected reply status:", QByteArray::number(rep.code));
    }
}

// The offscreen platform warns on every window mask the skin sets; that would bury the
// fuzzer's own output.
void DropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

QList<QByteArray> SplitRequests(const QByteArray& input) {
    QList<QByteArray> requests;
    int from = 0;
    while (requests.size() < kMaxRequests) {
        const int sep = input.indexOf("\n--\n", from);
        requests.append(input.mid(from, sep < 0 ? -1 : sep - from));
        if (sep < 0) break;
        from = sep + 4;
    }
    return requests;
}

// The configuration every input's window is built from.
const LuConfig& WallConfig() {
    const QJsonObject config{{"name", "Lumigrid"}, {"header", 1},  {"tool", 1}, {"taskbar", 1},
                             {"topmost", 0},       {"move", true}, {"port", 0}};
    const QJsonArray layouts{
        QJsonObject{
            {"name", "1x1"},
            {"column", 1},
            {"row", 1},
            {"layout", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}}},
        QJsonObject{{"name", "2x2"}, {"column", 2}, {"row", 2}},
        QJsonObject{{"name", "3x3"}, {"column", 3}, {"row", 3}}};
    static const LuConfig wall_config = LuConfig::From(config, layouts);
    return wall_config;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The topmost route retypes the native window through Xlib; offscreen windows have none.
    unsetenv("DISPLAY");
    qInstallMessageHandler(DropQtMessages);
    // Never destroyed: the offscreen platform does not free its screens on shut-down.
    new QApplication(*argc, *argv);
    RefuseIfPluginsPresent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    {
        Lumigrid window(WallConfig());
        window.resize(856, 600);
        if (LuCanvas* canvas = window.Canvas()) {
            QJsonObject start_grid;
            canvas->InitCanvas(start_grid);
        }
        for (const QByteArray& text : SplitRequests(input)) {
            const int eol = text.indexOf('\n');
            HttpRequest req;
            HttpResponse rep;
            FillRequest(eol < 0 ? text : text.left(eol), eol < 0 ? QByteArray() : text.mid(eol + 1),
                        &req);
            window.ControlApi().OnHttpReceived(&req, &rep);
            // As the server's worker does once the handler returned.
            if (rep.finish) rep.finish(&rep);
            CheckReply(rep);
            // Starts fail at log-on; their notices and the quit path run before the next
            // request, as they would between two requests of a peer.
            VideoManager::Instance()->WaitForStarts();
            QApplication::processEvents();
        }
    }
    QApplication::processEvents();
    // A log-on attempt points the process log at a file with console output; reset it so
    // every input starts alike.
    Logger::Shutdown();
    return 0;
}
