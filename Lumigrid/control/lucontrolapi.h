// The control API of a wall: its HTTP server, its route table and what each route does.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>

#include "control/httpserver.h"
#include "control/lucontrolroutes.h"
#include "health/luwallstatus.h"

class LuWallHost;

// Thread contract: made, started, stopped and destroyed on the GUI thread, where every request
// is handled (HttpServer::Serve) while the server's worker waits; the handlers reach the wall
// through |host| there. Only a capture's encoding runs on the worker, after the handler.
class LuControlApi : public QObject {
    Q_OBJECT

public:
    // |host| outlives this object. Uptime is counted from here.
    explicit LuControlApi(LuWallHost& host, QObject* parent = nullptr);
    ~LuControlApi() override;

    // From the next Start on, requests without this bearer token are refused (empty: none).
    void SetBearerToken(const std::string& token);
    // Listens on |bind_address|:|port|, trying a port in use again for |patience|
    // (HttpServer::StartWhenFree).
    bool Start(quint16 port, std::chrono::milliseconds patience, const QString& bind_address);
    // Answers the requests already handed over and stops listening (HttpServer::Stop).
    void Stop();
    // Where the status route and the metrics page take the GUI thread's worst lateness (ms)
    // from; without one they report 0.
    void SetGuiLatenessSource(std::function<int()> source);

    // One request, as the server hands it over.
    void OnHttpReceived(HttpRequest* req, HttpResponse* rep);

private:
    // The routes; |segments| are the URL's, their number already checked by the route table.
    void OnStartPreview(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnReplacePreview(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnStopPreview(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnCSize(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnSetTitle(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnSetToolBar(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnSetShowDlg(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnSetWinNum(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnCloseProcess(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnSetHwndTop(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnCaptureForBase64(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnCaptureForBase64T(const HttpRequest* req, const QStringList& segments,
                             HttpResponse* rep);
    void OnGetStatus(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnMargins(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnStatus(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnMetrics(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnPtzControl(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnPtzPresets(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnPtzPreset(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);

    void PlayFromBody(const HttpRequest* req, HttpResponse* rep, bool replace);
    void AnswerCapture(HttpResponse* rep, int index);
    LuWallStatus CollectStatus() const;

    // Every field: GUI thread only (the server's own contract is in its header).
    LuWallHost& host_;
    QElapsedTimer started_;
    std::function<int()> gui_lateness_ms_max_;
    LuControlRoutes routes_;
    // Last: stopped and destroyed first, before anything its handlers use.
    HttpServer server_;
};
