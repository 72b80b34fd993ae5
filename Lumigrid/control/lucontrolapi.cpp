/*
 * Maps HTTP control requests onto calls to LuWallHost and turns each outcome into a reply. The
 * constructor binds the routes to member functions and connects OnHttpReceived to the server. A
 * request then passes from a server worker to the GUI thread, through the route table, and into
 * one handler that fills the HttpResponse. Slow work, such as encoding a capture or waiting for a
 * camera, is left in rep->finish, which the worker runs after the handler has returned, so those
 * closures hold copies and never the request. Handlers that need the video ask host_.HasVideo()
 * first.
 */
#include "control/lucontrolapi.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QJsonArray>
#include <QJsonParseError>

#include <chrono>
#include <future>
#include <utility>
#include <vector>

#include "app/jsontext.h"
#include "health/lumetricstext.h"
#include "health/lustatusjson.h"
#include "control/luwallhost.h"
#include "window/luwindowbounds.h"

namespace {

// The reply of a route that succeeds or fails: {"result": 1}, or {"result": 0, "msg": |why|}
// with status 400.
void AnswerResult(HttpResponse* rep, bool ok, const QString& why = QString()) {
    QJsonObject reply{{"result", ok ? 1 : 0}};
    // |why| is dropped on success, so callers can pass the failure text along with an |ok| they
    // have just computed. A failure with "no such window" gives {"msg":"no such
    // window","result":0}.
    if (!ok) {
        reply["msg"] = why;
        rep->code = 400;
        rep->status = QStringLiteral("400");
    }
    rep->body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// The reply as it is, whatever its "result".
void AnswerAsIs(HttpResponse* rep, const QJsonObject& reply) {
    // Code and status stay as they were, 200 OK unless somebody changed them, so even a "result"
    // of 0 goes out as a success in HTTP terms.
    rep->body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// Longest a camera command's reply waits for the command: a camera answers within 3 s, and a
// command may wait in its camera's lane behind one more.
constexpr std::chrono::seconds kPtzReplyWait(8);

// What a person can do about a camera command that failed.
QString PtzReason(LuPtzFailure failure) {
    switch (failure) {
        case LuPtzFailure::kNone:
            return QString();
        case LuPtzFailure::kNoWindow:
            return QStringLiteral("no such window");
        case LuPtzFailure::kNotPlaying:
            return QStringLiteral("window not playing");
        case LuPtzFailure::kUnsupported:
            return QStringLiteral("source without camera control");
        case LuPtzFailure::kNoPtz:
            return QStringLiteral("camera has no PTZ");
        case LuPtzFailure::kNotAuthorized:
            return QStringLiteral("camera refused the user or password");
        case LuPtzFailure::kNoAnswer:
            return QStringLiteral("camera did not answer");
        case LuPtzFailure::kBadReply:
            return QStringLiteral("camera answered something unusable");
        case LuPtzFailure::kNoPreset:
            return QStringLiteral("no such preset");
        case LuPtzFailure::kBusy:
            return QStringLiteral("camera busy: too many commands wait for it");
        case LuPtzFailure::kClosing:
            return QStringLiteral("wall is closing");
    }
    // A value without a case above gets an empty text, which the client sees as an empty "msg".
    return QString();
}

// The window a camera command names with "?win=N"; -1 (the current window) without one,
// -2 when the value is no window number.
int PtzWindow(const HttpRequest* req) {
    const auto it = req->params.constFind(QStringLiteral("win"));
    if (it == req->params.cend()) {
        return -1;
    }
    bool ok = false;
    // toInt returns 0 for text it cannot read, so without |ok| "?win=abc" would address window 0.
    // "?win=3" gives 3, while "?win=-1" gives -2, because -1 is kept for a missing parameter.
    const int window = it.value().toInt(&ok);
    return ok && window >= 0 ? window : -2;
}

// The window of a camera command in |window|; false, with the failure answered, when there
// is none to ask.
bool PtzTarget(const LuWallHost& host, const HttpRequest* req, HttpResponse* rep, int* window) {
    *window = PtzWindow(req);
    // Only the form of the number is checked here; a window beyond those the wall has still goes
    // on to the host.
    if (*window == -2) {
        AnswerResult(rep, false, PtzReason(LuPtzFailure::kNoWindow));
        return false;
    }
    if (!host.HasVideo()) {
        AnswerResult(rep, false, PtzReason(LuPtzFailure::kClosing));
        return false;
    }
    return true;
}

// The direction a move route names.
bool PtzCommand(const QString& word, _E_PTZ_COMMAND_* command) {
    // The words are matched exactly, case included, and are what clients put in the URL, so
    // changing a spelling here changes the interface.
    static const std::pair<const char*, _E_PTZ_COMMAND_> kWords[] = {
        {"up", PTZ_COMMAND_UP},          {"down", PTZ_COMMAND_DOWN},
        {"left", PTZ_COMMAND_LEFT},      {"right", PTZ_COMMAND_RIGHT},
        {"zoonin", PTZ_COMMAND_ZOOM_IN}, {"zoonout", PTZ_COMMAND_ZOOM_OUT},
    };
    for (const auto& [text, value] : kWords) {
        if (word == QLatin1String(text)) {
            *command = value;
            return true;
        }
    }
    // |command| is left untouched when no word matches.
    return false;
}

// Answers once the camera command is done, on the server's worker: the GUI thread never
// waits on a camera. |presets|: a presets command, whose list goes into the reply.
void AnswerPtz(HttpResponse* rep, std::shared_future<LuPtzOutcome> outcome, bool presets) {
    // std::function needs a copyable closure, which a shared_future allows and a plain future
    // would not. The closure writes to |done|, the response it is given, instead of keeping |rep|.
    rep->finish = [outcome, presets](HttpResponse* done) {
        // Running out of time ends only the wait; nothing here cancels the command. Until then
        // this holds one of the server's workers. A deferred future would count as no answer too,
        // since wait_for does not report it ready.
        if (outcome.wait_for(kPtzReplyWait) != std::future_status::ready) {
            AnswerResult(done, false, PtzReason(LuPtzFailure::kNoAnswer));
            return;
        }
        // The reference points into the state shared with |outcome|, which the closure keeps alive
        // while it is read.
        const LuPtzOutcome& result = outcome.get();
        if (result.failure != LuPtzFailure::kNone) {
            AnswerResult(done, false, PtzReason(result.failure));
            return;
        }
        if (!presets) {
            AnswerResult(done, true);
            return;
        }
        QJsonParseError error{};
        const QJsonDocument list = QJsonDocument::fromJson(result.presets, &error);
        // fromJson accepts an object as well as an array, so a clean parse is not enough: {} is a
        // bad reply, while [] is a valid empty list.
        if (error.error != QJsonParseError::NoError || !list.isArray()) {
            AnswerResult(done, false, PtzReason(LuPtzFailure::kBadReply));
            return;
        }
        AnswerAsIs(done, QJsonObject{{"result", 1}, {"presets", list.array()}});
    };
}

}  // namespace

LuControlApi::LuControlApi(LuWallHost& host, QObject* parent) : QObject(parent), host_(host) {
    // CollectStatus reads elapsed(), which is undefined on a timer that was never started.
    started_.start();
    using Handler = void (LuControlApi::*)(const HttpRequest*, const QStringList&, HttpResponse*);
    // The test route stays unbound: it answers not found.
    const std::pair<LuRoute, Handler> routes[] = {
        {LuRoute::kPlay, &LuControlApi::OnStartPreview},
        {LuRoute::kReplace, &LuControlApi::OnReplacePreview},
        {LuRoute::kClose, &LuControlApi::OnStopPreview},
        {LuRoute::kCSize, &LuControlApi::OnCSize},
        {LuRoute::kTitle, &LuControlApi::OnSetTitle},
        {LuRoute::kToolbar, &LuControlApi::OnSetToolBar},
        {LuRoute::kShow, &LuControlApi::OnSetShowDlg},
        {LuRoute::kWinNum, &LuControlApi::OnSetWinNum},
        {LuRoute::kCloseExe, &LuControlApi::OnCloseProcess},
        {LuRoute::kTopmost, &LuControlApi::OnSetHwndTop},
        {LuRoute::kCapture, &LuControlApi::OnCaptureForBase64},
        {LuRoute::kCaptureAll, &LuControlApi::OnCaptureForBase64T},
        {LuRoute::kLoginStatus, &LuControlApi::OnGetStatus},
        {LuRoute::kMargins, &LuControlApi::OnMargins},
        {LuRoute::kStatus, &LuControlApi::OnStatus},
        {LuRoute::kMetrics, &LuControlApi::OnMetrics},
        {LuRoute::kPtzControl, &LuControlApi::OnPtzControl},
        {LuRoute::kPtzPresets, &LuControlApi::OnPtzPresets},
        {LuRoute::kPtzPreset, &LuControlApi::OnPtzPreset},
    };
    for (const auto& [route, handler] : routes) {
        // A structured binding cannot be captured by plain name in C++17, hence the init capture.
        // It also copies the member pointer out of |routes|, which is gone when the constructor
        // returns.
        routes_.Bind(route, [this, handler = handler](
                                const HttpRequest* req, const QStringList& segments,
                                HttpResponse* rep) { (this->*handler)(req, segments, rep); });
    }
    // Connected after the routes are bound, so no request can meet a half-filled table.
    server_.Serve(this, [this](HttpRequest* req, HttpResponse* rep) { OnHttpReceived(req, rep); });
}

LuControlApi::~LuControlApi() {
    // Stop still handles requests already handed over, so it runs here while the members are
    // intact; |host| must be alive at this point as well.
    Stop();
}

void LuControlApi::SetBearerToken(const std::string& token) {
    server_.SetBearerToken(token);
}

bool LuControlApi::Start(quint16 port, std::chrono::milliseconds patience,
                         const QString& bind_address) {
    // False does not mean the start was given up: with |patience| left, the server may begin
    // listening later from the event loop.
    return server_.StartWhenFree(port, patience, bind_address);
}

void LuControlApi::Stop() {
    // A handler must not call this directly, because the server's Stop may not run inside a
    // Received handler.
    server_.Stop();
}

void LuControlApi::SetGuiLatenessSource(std::function<int()> source) {
    // CollectStatus calls the source on the GUI thread, so whatever it captures must live until it
    // is replaced or this object is gone.
    gui_lateness_ms_max_ = std::move(source);
}

void LuControlApi::OnHttpReceived(HttpRequest* req, HttpResponse* rep) {
    // |req| is deleted once this returns, so no handler may keep a pointer to it, not even in
    // rep->finish.
    routes_.Dispatch(req, rep);
}

// Shared by the play and replace routes, which differ only in the |replace| passed on to the host.
void LuControlApi::PlayFromBody(const HttpRequest* req, HttpResponse* rep, bool replace) {
    QJsonObject request = LuJsonFromPeer(req->body).object();
    // A JSON array holds no object and comes out empty, so it gets the same answer as {}.
    if (request.isEmpty()) {
        AnswerResult(rep, false, QStringLiteral("请求body为空"));
        return;
    }
    // Play is not reached without video; that case is answered with the same invalid-parameter
    // text as a refused request.
    const bool ok = host_.HasVideo() && host_.Play(request, replace);
    AnswerResult(rep, ok, QStringLiteral("参数不合法"));
}

void LuControlApi::OnStartPreview(const HttpRequest* req, const QStringList&, HttpResponse* rep) {
    PlayFromBody(req, rep, false);
}

void LuControlApi::OnReplacePreview(const HttpRequest* req, const QStringList&, HttpResponse* rep) {
    PlayFromBody(req, rep, true);
}

void LuControlApi::OnStopPreview(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    // Answered apart from a failed StopAll, so the client can tell the two by the message.
    if (!host_.HasVideo()) {
        AnswerResult(rep, false, QStringLiteral("lu_canvas_ is nullptr ..."));
        return;
    }
    AnswerResult(rep, host_.StopAll(), QStringLiteral("StopPreview failed ..."));
}

void LuControlApi::OnCSize(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    // The route's values start at segment 3. at() needs the index to exist, which the route
    // table's check of the segment count ensures. Text that is no number becomes 0 before the
    // bounds are applied.
    const QRect rect = LuBoundedWindowRect(segments.at(3).toInt(), segments.at(4).toInt(),
                                           segments.at(5).toInt(), segments.at(6).toInt());
    AnswerResult(rep, host_.MoveWindow(rect),
                 QStringLiteral("嵌入式监控插件不允许独自移动，move = false,请检查配置文件"));
}

void LuControlApi::OnSetTitle(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    // Anything but 0 shows the header, so "2" shows it, while "0" and text that is no number hide
    // it.
    host_.ShowHeader(segments.at(3).toInt() != 0);
    AnswerResult(rep, true);
}

void LuControlApi::OnSetToolBar(const HttpRequest*, const QStringList& segments,
                                HttpResponse* rep) {
    host_.ShowToolbar(segments.at(3).toInt() != 0);
    AnswerResult(rep, true);
}

void LuControlApi::OnSetShowDlg(const HttpRequest*, const QStringList& segments,
                                HttpResponse* rep) {
    // 1 shows the wall and 2 hides it with playback untouched. Any other value, including text
    // that toInt reads as 0, stops playback and hides it.
    switch (segments.at(3).toInt()) {
        case 1:
            host_.ShowWall(true);
            AnswerResult(rep, true);
            break;
        case 2:
            host_.ShowWall(false);
            AnswerResult(rep, true);
            break;
        default: {
            // The wall is hidden whether or not the stop worked, but the reply reports only the
            // stop. Without video it is therefore hidden and answered 400.
            const bool stopped = host_.HasVideo() && host_.StopAll();
            host_.ShowWall(false);
            AnswerResult(rep, stopped, QStringLiteral("隐藏失败停止预览失败"));
            break;
        }
    }
}

void LuControlApi::OnSetWinNum(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    const bool ok = host_.HasVideo() && host_.SetWinNum(segments.at(3).toInt());
    AnswerResult(rep, ok, QStringLiteral("设置监控画面数失败"));
}

void LuControlApi::OnCloseProcess(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    // This route reports 0 with status 200, which AnswerResult cannot express. The reply is filled
    // in before the wall is told to close; it is sent only after this handler returns, so
    // CloseWall must not stop the server on the spot.
    AnswerAsIs(rep, QJsonObject{{"result", 0}});
    host_.CloseWall();
}

void LuControlApi::OnSetHwndTop(const HttpRequest*, const QStringList& segments,
                                HttpResponse* rep) {
    // Only 1 sets topmost; unlike the header and toolbar switches, "2" turns it off.
    host_.SetTopmost(segments.at(3).toInt() == 1);
    AnswerResult(rep, true);
}

void LuControlApi::OnCaptureForBase64(const HttpRequest*, const QStringList& segments,
                                      HttpResponse* rep) {
    // An index of -1 in the URL makes the same call as the capture-all route.
    AnswerCapture(rep, segments.at(3).toInt());
}

void LuControlApi::OnCaptureForBase64T(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    AnswerCapture(rep, -1);
}

void LuControlApi::AnswerCapture(HttpResponse* rep, int index) {
    if (!host_.HasVideo()) {
        // Without video the answer is {} with status 200, not a 400 as on most other routes.
        AnswerAsIs(rep, QJsonObject());
        return;
    }
    // Only the grab needs the GUI thread; the two PNG encodings and the file wait on the
    // server's worker instead.
    const LuCapture capture = host_.GrabCapture(index);
    // The grab is copied into the closure because this function has returned by the time it runs.
    // LuFinishCapture works off the GUI thread, so it must not reach for widgets or the host.
    rep->finish = [capture](HttpResponse* done) { AnswerAsIs(done, LuFinishCapture(capture)); };
}

void LuControlApi::OnGetStatus(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    // No video and a pressed cell that is not playing give the same 400, so a client reads that
    // status as "not playing".
    const bool playing = host_.HasVideo() && host_.PressedCellPlays();
    AnswerResult(rep, playing, QStringLiteral("获取监控状态失败"));
}

void LuControlApi::OnMargins(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    // One value for every side, or four.
    std::vector<int> values;
    // Four segments give one value and seven give four; LuBoundedMargins gets them in URL order.
    for (int i = 3; i < segments.size(); ++i) {
        values.push_back(segments.at(i).toInt());
    }
    host_.SetContentMargins(LuBoundedMargins(values));
    AnswerResult(rep, true);
}

LuWallStatus LuControlApi::CollectStatus() const {
    LuWallStatus status;
    // Milliseconds to whole seconds, rounded down: 1999 ms reports 1.
    status.uptime_s = started_.elapsed() / 1000;
    status.version = QStringLiteral(LU_VERSION);
    // Calling an empty std::function throws, so an unset source is tested for first.
    status.gui_lateness_ms_max = gui_lateness_ms_max_ ? gui_lateness_ms_max_() : 0;
    if (host_.HasVideo()) {
        status.cells = host_.CellReports();
    }
    return status;
}

void LuControlApi::OnStatus(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    // AnswerAsIs and AnswerResult set no content type, so this route names its own. It answers 200
    // even without video, then with no cell reports collected.
    rep->headers[QStringLiteral("Content-Type")] = QStringLiteral("application/json");
    rep->body = LuStatusJson(CollectStatus());
}

void LuControlApi::OnMetrics(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    rep->headers[QStringLiteral("Content-Type")] = QLatin1String(kLuMetricsContentType);
    rep->body = LuMetricsText(CollectStatus());
}

void LuControlApi::OnPtzControl(const HttpRequest* req, const QStringList&, HttpResponse* rep) {
    // /api/v1/start/ptzcontrol/<direction>[/<speed>] or /api/v1/stop/ptzcontrol; the route
    // table let through only those.
    const QStringList parts = req->path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int window = -1;
    if (!PtzTarget(host_, req, rep, &window)) {
        return;
    }
    // "/api/v1/stop/ptzcontrol" splits into api, v1, stop, ptzcontrol, so part 2 tells start from
    // stop. Stop is settled first because it carries no direction.
    if (parts.value(2) == QLatin1String("stop")) {
        AnswerPtz(rep, host_.PtzStop(window), false);
        return;
    }
    _E_PTZ_COMMAND_ command = PTZ_COMMAND_NONE_;
    // In "/api/v1/start/ptzcontrol/left/5" part 4 is "left" and part 5 the speed. value() yields
    // an empty string for a missing part, which ends as an unknown direction.
    if (!PtzCommand(parts.value(4), &command)) {
        AnswerResult(rep, false, QStringLiteral("unknown direction"));
        return;
    }
    // None: the configured speed; a larger number than 9 counts as 9.
    const int speed = parts.size() > 5 ? parts.at(5).toInt() : 0;
    AnswerPtz(rep, host_.PtzMove(window, command, speed), false);
}

void LuControlApi::OnPtzPresets(const HttpRequest* req, const QStringList&, HttpResponse* rep) {
    int window = -1;
    if (!PtzTarget(host_, req, rep, &window)) {
        return;
    }
    AnswerPtz(rep, host_.PtzPresets(window), true);
}

void LuControlApi::OnPtzPreset(const HttpRequest* req, const QStringList&, HttpResponse* rep) {
    const QStringList parts = req->path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int window = -1;
    if (!PtzTarget(host_, req, rep, &window)) {
        return;
    }
    // A part 4 that is missing or no number becomes preset 0, and the host's outcome decides the
    // reply.
    AnswerPtz(rep, host_.PtzGotoPreset(window, parts.value(4).toInt()), false);
}
