// The display program's top-level window: header, video canvas and toolbar, the window types,
// skin and background picture; the wall its control API drives.
//
// Thread contract: every member of the window is used on the GUI thread only. Control requests
// reach it there, through its control API, while the server's worker waits; the canvas reports
// back through queued signals.
#pragma once

#include <QBitmap>
#include <QImage>
#include <QJsonObject>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

#include "window/lubackgroundloader.h"
#include "app/luconfig.h"
#include "control/lucontrolapi.h"
#include "window/luskin.h"
#include "control/luwallhost.h"

namespace Ui {
class LumigridClass;
}
class LuCanvas;
class LuCtrl;
class LuHeader;
class VideoManager;

class Lumigrid : public QMainWindow, public LuWallHost {
    Q_OBJECT

public:
    explicit Lumigrid(LuConfig config, QWidget* parent = nullptr);
    ~Lumigrid() override;

    // Finishes start-up from the configuration; the result is whether the control API
    // listens (a port still in use is tried again for a few seconds).
    bool Init();
    bool SetSkinStyle(const QString& skin);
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

    // Null once UnInit has run.
    LuCanvas* Canvas() const { return lu_canvas_; }
    const LuConfig& Config() const { return config_; }
    LuControlApi& ControlApi() { return control_api_; }

    // LuWallHost: what the control API asks of the wall.
    bool HasVideo() const override;
    bool Play(QJsonObject& request, bool replace) override;
    bool StopAll() override;
    bool SetWinNum(int count) override;
    LuCapture GrabCapture(int index) override;
    bool PressedCellPlays() const override;
    std::vector<LuCellReport> CellReports() const override;
    std::shared_future<LuPtzOutcome> PtzMove(int window, _E_PTZ_COMMAND_ command,
                                             int speed) override;
    std::shared_future<LuPtzOutcome> PtzStop(int window) override;
    std::shared_future<LuPtzOutcome> PtzPresets(int window) override;
    std::shared_future<LuPtzOutcome> PtzGotoPreset(int window, int index) override;
    bool MoveWindow(const QRect& rect) override;
    void ShowHeader(bool shown) override;
    void ShowToolbar(bool shown) override;
    void ShowWall(bool shown) override;
    void SetTopmost(bool topmost) override;
    void SetContentMargins(const QMargins& margins) override;
    void CloseWall() override;

signals:
    void StopHttpServerAndQuitSignal();
    void InitPreViewSignal(QJsonObject param);

public slots:
    void OnBtnReqAction(int req_type, QVariant req);
    void OnInitPreView(QJsonObject param);
    void OnBackgroundFetched(bool answered, QImage image);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Changes the window type without re-creating the native window.
    void ApplyWindowFlags(Qt::WindowFlags flags);
    // Where a press at |p| (window coordinates) may start or end a drag.
    bool InHeaderBand(const QPoint& p) const;
    bool InCtrlFrame(const QPoint& p) const;

    std::unique_ptr<Ui::LumigridClass> ui;
    const LuConfig config_;
    // Fixed at construction.
    VideoManager& video_;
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
    LuControlApi control_api_{*this};
    LuSkin skin_;
    QPixmap background_;

    // The background scaled to the window and its mask, rebuilt when the size changes.
    QPixmap scaled_background_;
    QBitmap scaled_mask_;
    QSize scaled_for_;

    // Last member: destroyed first, it joins a fetch still running before anything the
    // window owns goes away; its queued result dies with the window.
    std::unique_ptr<LuBackgroundLoader> background_loader_;
};
