// The display program's top-level window: header, video canvas and toolbar, the window types,
// skin and background picture, and the control API served on the GUI thread.
//
// Thread contract: every member of the window, its route table included, is used on the GUI
// thread only. Control requests reach it there through HttpServer::Serve while the server's
// worker waits; the canvas reports back through queued signals.
#pragma once

#include <QBitmap>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

#include "httpserver.h"
#include "lubackgroundloader.h"
#include "luconfig.h"
#include "lucontrolroutes.h"
#include "luskin.h"
#include "luwallstatus.h"

namespace Ui {
class LumigridClass;
}
class LuCanvas;
class LuCtrl;
class LuHeader;

class Lumigrid : public QMainWindow {
    Q_OBJECT

public:
    explicit Lumigrid(LuConfig config, QWidget* parent = nullptr);
    ~Lumigrid() override;

    // Finishes start-up from the configuration; the result is whether the control API
    // listens (a port still in use is tried again for a few seconds).
    bool Init();
    bool SetSkinStyle(const QString& skin);
    bool SetSkinStyleEx(const QString& skin);
    // Starts fetching the background picture on a thread of its own; the window takes it when
    // it arrives (OnBackgroundFetched). At most one fetch runs.
    void GetPic(QString url);
    // Stops the control API and releases the canvas's video.
    void UnInit();

    void BtnQuitAction();
    void BtnMaxAction();
    void BtnMinAction();
    void BtnFullAction();
    void BtnItemCapAction();
    void BtnItemCloseAction();
    void BtnItemMaxAction();
    void LayoutChangeAction(QJsonObject& entry);

    // Where the status route and the metrics page take the GUI thread's worst lateness (ms)
    // from; without one they report 0.
    void SetGuiLatenessSource(std::function<int()> source);

    // Null once UnInit has run.
    LuCanvas* Canvas() const { return lu_canvas_; }
    const LuConfig& Config() const { return config_; }

signals:
    void StopHttpServerAndQuitSignal();
    void InitPreViewSignal(QJsonObject param);

public slots:
    void OnBtnReqAction(int req_type, QVariant req);
    void OnInitPreView(QJsonObject param);
    void OnHttpReceived(HttpRequest* req, HttpResponse* rep);
    void OnBackgroundFetched(bool answered, QImage image);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Control API routes, bound in BindHttpMessageHandle; |segments| are the URL's, their
    // number already checked by the route table.
    void BindHttpMessageHandle();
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
    void AnswerCapture(HttpResponse* rep, int index);
    void OnCaptureForBase64T(const HttpRequest* req, const QStringList& segments,
                             HttpResponse* rep);
    void OnGetStatus(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnMargins(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnStatus(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    void OnMetrics(const HttpRequest* req, const QStringList& segments, HttpResponse* rep);
    LuWallStatus CollectStatus() const;
    void StartPlayFromBody(const HttpRequest* req, HttpResponse* rep, bool replace);

    // Changes the window type without re-creating the native window.
    void ApplyWindowFlags(Qt::WindowFlags flags);
    // Where a press at |p| (window coordinates) may start or end a drag.
    bool InHeaderBand(const QPoint& p) const;
    bool InCtrlFrame(const QPoint& p) const;

    std::unique_ptr<Ui::LumigridClass> ui;
    const LuConfig config_;
    QPoint drag_offset_{0, 0};
    bool left_pressed_ = false;
    bool normal_ = true;
    bool full_screen_ = false;
    QRect normal_rect_;
    int normal_width_ = -1;
    int normal_height_ = -1;
    int header_show_ = 0;
    int tool_show_ = 0;
    int taskbar_ = 1;
    int topmost_ = 0;
    LuCanvas* lu_canvas_ = nullptr;
    LuHeader* lu_header_ = nullptr;
    LuCtrl* lu_ctrl_ = nullptr;
    HttpServer http_server_;
    LuControlRoutes routes_;
    LuSkin skin_;
    QPixmap background_;

    // For the status route: running since the window was built, and the heartbeat's figure.
    QElapsedTimer started_;
    std::function<int()> gui_lateness_ms_max_;

    // The background scaled to the window and its mask, rebuilt when the size changes.
    QPixmap scaled_background_;
    QBitmap scaled_mask_;
    QSize scaled_for_;

    // Last member: destroyed first, it joins a fetch still running before anything the
    // window owns goes away; its queued result dies with the window.
    std::unique_ptr<LuBackgroundLoader> background_loader_;
};
