// The main window's control API: its routes bound to the window, and what each does.
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>
#include <vector>

#include "jsontext.h"
#include "lucanvas.h"
#include "lumigrid.h"
#include "luwindowbounds.h"
#include "luwindowtype.h"
#include "lumetricstext.h"
#include "lustatusjson.h"
#include "ui_lumigrid.h"

namespace {

// Success only when "result" is 1; anything else is a failure with status 400.
void AnswerStatus(HttpResponse* rep, const QJsonObject& reply) {
    // A reply without "result" also fails, because toInt() gives 0 for a missing or non-numeric
    // value. On success code and status are left as they came, so a handler that wants 200 relies
    // on the response's initial values.
    if (reply.value("result").toInt() != 1) {
        rep->code = 400;
        rep->status = QStringLiteral("400");
    }
    rep->body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

void AnswerOk(HttpResponse* rep) {
    AnswerStatus(rep, QJsonObject{{"result", 1}});
}

// The reply as it is, whatever its "result".
void AnswerAsIs(HttpResponse* rep, const QJsonObject& reply) {
    rep->body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

}  // namespace

// Pairs each route with a member function and wraps it in a lambda that routes_ keeps. The lambdas
// hold a bare this, which works because routes_ is a member of the same window and cannot outlive
// it.
void Lumigrid::BindHttpMessageHandle() {
    using Handler = void (Lumigrid::*)(const HttpRequest*, const QStringList&, HttpResponse*);
    // Camera control and the test route stay unbound: they answer not found.
    const std::pair<LuRoute, Handler> routes[] = {
        {LuRoute::kPlay, &Lumigrid::OnStartPreview},
        {LuRoute::kReplace, &Lumigrid::OnReplacePreview},
        {LuRoute::kClose, &Lumigrid::OnStopPreview},
        {LuRoute::kCSize, &Lumigrid::OnCSize},
        {LuRoute::kTitle, &Lumigrid::OnSetTitle},
        {LuRoute::kToolbar, &Lumigrid::OnSetToolBar},
        {LuRoute::kShow, &Lumigrid::OnSetShowDlg},
        {LuRoute::kWinNum, &Lumigrid::OnSetWinNum},
        {LuRoute::kCloseExe, &Lumigrid::OnCloseProcess},
        {LuRoute::kTopmost, &Lumigrid::OnSetHwndTop},
        {LuRoute::kCapture, &Lumigrid::OnCaptureForBase64},
        {LuRoute::kCaptureAll, &Lumigrid::OnCaptureForBase64T},
        {LuRoute::kLoginStatus, &Lumigrid::OnGetStatus},
        {LuRoute::kMargins, &Lumigrid::OnMargins},
        {LuRoute::kStatus, &Lumigrid::OnStatus},
        {LuRoute::kMetrics, &Lumigrid::OnMetrics},
    };
    for (const auto& [route, handler] : routes) {
        // The handler is copied into the lambda by an init-capture: the table is a local array,
        // gone by the time a request arrives, and C++17 does not let a lambda capture a structured
        // binding by its plain name.
        routes_.Bind(route, [this, handler = handler](
                                const HttpRequest* req, const QStringList& segments,
                                HttpResponse* rep) { (this->*handler)(req, segments, rep); });
    }
}

// The bound handler fills rep before this returns, except that a capture may leave its body to
// rep->finish.
void Lumigrid::OnHttpReceived(HttpRequest* req, HttpResponse* rep) {
    routes_.Dispatch(req, rep);
}

// Shared by play and replace, which differ only in the canvas call. The reply starts as a failure
// and turns into success only when the canvas accepts the request.
void Lumigrid::StartPlayFromBody(const HttpRequest* req, HttpResponse* rep, bool replace) {
    QJsonObject reply{{"result", 0}};
    QJsonObject request = LuJsonFromPeer(req->body).object();
    // An object without members, such as {}, gets the same answer as a body with nothing in it,
    // and the canvas is not called.
    if (request.isEmpty()) {
        reply["msg"] = QStringLiteral("请求body为空");
    } else {
        // The null test comes first, so after UnInit neither call is made and the caller gets the
        // invalid-parameter message with status 400.
        const bool ok = lu_canvas_ != nullptr && (replace ? lu_canvas_->ReplaceEx(request)
                                                          : lu_canvas_->StartPlay(request, false));
        if (ok) {
            reply["result"] = 1;
        } else {
            reply["msg"] = QStringLiteral("参数不合法");
        }
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnStartPreview(const HttpRequest* req, const QStringList&, HttpResponse* rep) {
    StartPlayFromBody(req, rep, false);
}

void Lumigrid::OnReplacePreview(const HttpRequest* req, const QStringList&, HttpResponse* rep) {
    StartPlayFromBody(req, rep, true);
}

void Lumigrid::OnStopPreview(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    QJsonObject reply{{"result", 0}};
    if (lu_canvas_ != nullptr) {
        if (lu_canvas_->MonitorStopPreView(-1)) {
            reply["result"] = 1;
        } else {
            reply["msg"] = QStringLiteral("StopPreview failed ...");
        }
    } else {
        reply["msg"] = QStringLiteral("lu_canvas_ is nullptr ...");
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnCSize(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    QJsonObject reply{{"result", 0}};
    if (config_.move) {
        // Parameters start at index 3, and the route table has checked the count, so at() stays in
        // range. Text that is not a number becomes 0 before the bounds are applied. The bounded
        // rectangle is both stored and applied, so normal_rect_ matches what was asked of the
        // window.
        normal_rect_ = LuBoundedWindowRect(segments.at(3).toInt(), segments.at(4).toInt(),
                                           segments.at(5).toInt(), segments.at(6).toInt());
        setGeometry(normal_rect_);
        reply["result"] = 1;
    } else {
        reply["msg"] = QStringLiteral("嵌入式监控插件不允许独自移动，move = false,请检查配置文件");
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnSetTitle(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    // Any non-zero number shows the header; 0 or text that is not a number hides it. The toolbar
    // route below reads its segment the same way.
    header_show_ = segments.at(3).toInt();
    ui->f_header->setVisible(header_show_ != 0);
    AnswerOk(rep);
}

void Lumigrid::OnSetToolBar(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    tool_show_ = segments.at(3).toInt();
    ui->f_ctrl->setVisible(tool_show_ != 0);
    AnswerOk(rep);
}

void Lumigrid::OnSetShowDlg(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    QJsonObject reply{{"result", 0}};
    // 1 shows and 2 hides while the video keeps its state. Everything else, including 0 and
    // unreadable text, stops the preview and hides.
    switch (segments.at(3).toInt()) {
        case 1:
            show();
            reply["result"] = 1;
            break;
        case 2:
            hide();
            reply["result"] = 1;
            break;
        default: {
            const bool stopped = lu_canvas_ != nullptr && lu_canvas_->MonitorStopPreView(-1);
            // Hides whether or not the stop worked, so a 400 from this branch still leaves the
            // window hidden.
            hide();
            if (stopped) {
                reply["result"] = 1;
            } else {
                reply["msg"] = QStringLiteral("隐藏失败停止预览失败");
            }
            break;
        }
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnSetWinNum(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    QJsonObject reply{{"result", 0}};
    // SetWinNum reports success as non-zero. Text that is not a number reaches it as 0.
    if (lu_canvas_ != nullptr && lu_canvas_->SetWinNum(segments.at(3).toInt()) != 0) {
        reply["result"] = 1;
    } else {
        reply["msg"] = QStringLiteral("设置监控画面数失败");
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnCloseProcess(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    if (lu_canvas_ != nullptr) {
        lu_canvas_->UnInit();
    }
    // This route reports "result" 0 even when it succeeds, so it must bypass AnswerStatus, which
    // would turn the reply into a 400. The body is set before the signal, so a directly connected
    // slot already finds it complete.
    AnswerAsIs(rep, QJsonObject{{"result", 0}});
    emit StopHttpServerAndQuitSignal();
}

void Lumigrid::OnSetHwndTop(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    const int top = segments.at(3).toInt();
    // Compares the raw number, not the resulting window type: going from 0 to 2 hides the window,
    // applies the same non-topmost type again and shows it. Repeating the current value changes
    // nothing, so a hidden window stays hidden, while a changed value always ends with show().
    if (top != topmost_) {
        hide();
        if (top == 1) {
            ApplyWindowFlags(LuWindowFlags(LuWindowType::kTopmost));
        } else if (taskbar_ != 0) {
            ApplyWindowFlags(LuWindowFlags(LuWindowType::kTaskbar));
        } else {
            ApplyWindowFlags(LuWindowFlags(LuWindowType::kTool));
        }
        show();
        topmost_ = top;
    }
    AnswerOk(rep);
}

void Lumigrid::OnCaptureForBase64(const HttpRequest*, const QStringList& segments,
                                  HttpResponse* rep) {
    AnswerCapture(rep, segments.at(3).toInt());
}

void Lumigrid::OnCaptureForBase64T(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    AnswerCapture(rep, -1);
}

// Serves both capture routes: the single one passes the index from the URL, the other passes -1.
// Without a canvas the answer is an empty object and no finish step is set.
void Lumigrid::AnswerCapture(HttpResponse* rep, int index) {
    if (lu_canvas_ == nullptr) {
        AnswerAsIs(rep, QJsonObject());
        return;
    }
    // Only the grab needs the GUI thread; the two PNG encodings and the file wait on the
    // server's worker instead.
    const LuCapture capture = lu_canvas_->GrabCapture(index);
    // Runs after this function has returned, so the capture is held by value. It takes neither
    // this nor rep, writing only through the response it is handed, which keeps window members off
    // the worker thread.
    rep->finish = [capture](HttpResponse* done) {
        AnswerAsIs(done, LuPreviewOrchestrator::FinishCapture(capture));
    };
}

void Lumigrid::OnGetStatus(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    QJsonObject reply{{"result", 0}};
    if (lu_canvas_ != nullptr && lu_canvas_->GetStatus(1) != 0) {
        reply["result"] = 1;
    } else {
        reply["msg"] = QStringLiteral("获取监控状态失败");
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnMargins(const HttpRequest*, const QStringList& segments, HttpResponse* rep) {
    // One value for every side, or four.
    std::vector<int> values;
    // Four segments give one value, seven give four (indices 3 to 6).
    for (int i = 3; i < segments.size(); ++i) {
        values.push_back(segments.at(i).toInt());
    }
    ui->vl_lu_container->setContentsMargins(LuBoundedMargins(values));
    AnswerOk(rep);
}

// The source is called anew for each status or metrics request, on the GUI thread, so whatever it
// refers to must live as long as it is set. An empty function brings back the reported 0.
void Lumigrid::SetGuiLatenessSource(std::function<int()> source) {
    gui_lateness_ms_max_ = std::move(source);
}

LuWallStatus Lumigrid::CollectStatus() const {
    LuWallStatus status;
    // Integer division drops the fraction: 5999 ms is reported as 5 s.
    status.uptime_s = started_.elapsed() / 1000;
    status.version = QStringLiteral(LU_VERSION);
    // Tested first because calling an empty std::function throws.
    status.gui_lateness_ms_max = gui_lateness_ms_max_ ? gui_lateness_ms_max_() : 0;
    // With the canvas gone, cells keeps its default and the other figures are still reported.
    if (lu_canvas_ != nullptr) {
        status.cells = lu_canvas_->Health().Reports();
    }
    return status;
}

void Lumigrid::OnStatus(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    rep->headers[QStringLiteral("Content-Type")] = QStringLiteral("application/json");
    rep->body = LuStatusJson(CollectStatus());
}

// Built from the same CollectStatus as the JSON route, so a new figure has to be added there and
// then written by both formatters.
void Lumigrid::OnMetrics(const HttpRequest*, const QStringList&, HttpResponse* rep) {
    rep->headers[QStringLiteral("Content-Type")] = QLatin1String(kLuMetricsContentType);
    rep->body = LuMetricsText(CollectStatus());
}
