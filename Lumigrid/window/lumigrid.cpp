#include "window/lumigrid.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <utility>

#include "Redact.h"
#include "canvas/lucanvas.h"
#include "window/luctrl.h"
#include "window/luheader.h"
#include "window/luwindowbounds.h"
#include "window/luwindowtype.h"
#include "preview/videomanager.h"
#include "app/stdafx.h"
#include "ui_lumigrid.h"

namespace {

// How long a control port still held by the wall this one replaces is tried again.
constexpr std::chrono::milliseconds kControlPortPatience(3000);

QString Now() {
    return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss:zzz");
}

// A launch parameter naming a device's channels, without playing them.
bool DeviceForm(const QJsonObject& param) {
    return param.contains("dev_type") && param.contains("ip") && param.contains("port") &&
           param.contains("user") && param.contains("pwd") && param.contains("channels");
}

// Whether the launch parameter sets the window count.
bool LaunchShapesGrid(const QJsonObject& param) {
    return DeviceForm(param) || param.contains("plateform");
}

}  // namespace

Lumigrid::Lumigrid(LuConfig config, QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui::LumigridClass),
      config_(std::move(config)),
      video_(*VideoManager::Instance()) {
    ui->setupUi(this);
    setWindowFlags(LuWindowFlags(LuWindowType::kTool));
    setContextMenuPolicy(Qt::NoContextMenu);

    if (config_.taskbar != 0) {
        setWindowFlags(LuWindowFlags(LuWindowType::kTaskbar));
        LU_TRACE("有任务栏启动");
    } else {
        taskbar_ = 0;
        setWindowFlags(LuWindowFlags(LuWindowType::kTool));
        LU_TRACE("无任务栏启动");
    }
    if (config_.topmost != 0) {
        // Leaving the topmost mode later returns to a window with a taskbar entry, so that
        // is the type the native window is created with; the topmost type goes on top.
        taskbar_ = 1;
        setWindowFlags(LuWindowFlags(LuWindowType::kTaskbar));
        ApplyWindowFlags(LuWindowFlags(LuWindowType::kTopmost));
        LU_TRACE("启动置顶+无任务栏");
    }

    LU_TRACE("标题栏是否可视： {}", config_.header);
    LU_TRACE("工具栏是否可视： {}", config_.tool);
    header_show_ = config_.header;
    tool_show_ = config_.tool;
    normal_width_ = width();
    normal_height_ = height();

    lu_canvas_ = new LuCanvas(video_, this);
    ui->vl_canvas->addWidget(lu_canvas_);
    lu_header_ = new LuHeader(this);
    ui->vl_header->addWidget(lu_header_);
    lu_header_->UpdateShow(QJsonObject{{"name", config_.name}});
    connect(lu_header_, &LuHeader::HeaderReqSignal, this, &Lumigrid::OnBtnReqAction);
    ui->f_header->setVisible(header_show_ != 0);

    lu_ctrl_ = new LuCtrl(this);
    ui->vl_ctrl->addWidget(lu_ctrl_);
    lu_ctrl_->Init(config_.layouts);
    connect(lu_ctrl_, &LuCtrl::LuCtrlReqSignal, this, &Lumigrid::OnBtnReqAction);
    ui->f_ctrl->setVisible(tool_show_ != 0);

    control_api_.SetBearerToken(LuStr(config_.control_api.token));
    // Queued so that the close request's own reply is written before the server stops.
    connect(this, &Lumigrid::StopHttpServerAndQuitSignal, this, &Lumigrid::BtnQuitAction,
            Qt::QueuedConnection);
    connect(this, &Lumigrid::InitPreViewSignal, this, &Lumigrid::OnInitPreView,
            Qt::QueuedConnection);
}

Lumigrid::~Lumigrid() {
    // Closed some other way than our quit path (the window manager, the end of the event
    // loop): requests must not reach a half-destroyed window, and the plug-ins must stop
    // drawing before the video windows go away.
    UnInit();
}

bool Lumigrid::Init() {
    if (lu_canvas_ != nullptr) {
        QJsonObject entry = config_.start_layout;
        lu_canvas_->InitCanvas(entry);
    }

    if (config_.rect) {
        const std::array<int, 4>& rect = *config_.rect;
        normal_rect_ = LuBoundedWindowRect(rect[0], rect[1], rect[2], rect[3]);
        normal_width_ = normal_rect_.width();
        normal_height_ = normal_rect_.height();
        setGeometry(normal_rect_);
    }

    if (config_.image) {
        LU_DEBUG("get img： {}", lu::RedactUrl(LuStr(*config_.image)));
        GetPic(*config_.image);
    } else {
        LU_DEBUG("No image url ");
    }
    if (!config_.border.empty()) {
        ui->vl_lu_container->setContentsMargins(LuBoundedMargins(config_.border));
    }
    LU_TRACE("Lumigrid::Init: {}", LuStr(config_.skin));
    // A skin that is not local has nothing to load here.
    if (config_.local_resources) {
        SetSkinStyle(config_.skin);
    }

    video_.SetStreamSettings(config_.streams);
    video_.SetPtzAccessDefaults(config_.ptz_access);
    if (lu_canvas_ != nullptr) {
        lu_canvas_->Ptz().SetDefaultSpeed(config_.ptz_speed);
        if (config_.ptz_pad) {
            lu_canvas_->EnablePtzPad();
        }
    }
    // The launch's grid is built here, before the window is first painted; built by the queued
    // start below, its cells and their video windows would hold up the wall already on screen.
    if (lu_canvas_ != nullptr && LaunchShapesGrid(config_.param)) {
        QJsonObject param = config_.param;
        lu_canvas_->UpdateItemShow(param);
    }
    LU_DEBUG("Lumigrid::Init emit InitPreViewSignal begin: ： {}", LuStr(Now()));
    emit InitPreViewSignal(config_.param);
    LU_DEBUG("Lumigrid::Init emit InitPreViewSignal end: ： {}", LuStr(Now()));

    // LuLauncher starts a new wall on this port as soon as the old one has answered its
    // close request; the old one closes its listener only when its event loop comes round.
    return control_api_.Start(config_.port, kControlPortPatience, config_.control_api.bind);
}

void Lumigrid::OnInitPreView(QJsonObject param) {
    // Init built the grid either form asks for; the device form plays nothing until
    // /api/v1/play.
    if (DeviceForm(param)) {
        return;
    }
    if (!param.contains("plateform")) {
        LU_WARN("Lumigrid::OnInitPreView: not match param...");
        return;
    }
    if (lu_canvas_ != nullptr) {
        LU_DEBUG("lu_canvas_->StartPlay...");
        lu_canvas_->Previews().StartPlay(param, true);
    }
}

bool Lumigrid::SetSkinStyle(const QString& skin) {
    if (!skin_.Load(skin)) {
        return false;
    }
    if (lu_ctrl_ != nullptr) {
        lu_ctrl_->UpdateSkinName(skin);
    }
    return true;
}

void Lumigrid::GetPic(QString url) {
    if (background_loader_ != nullptr) {
        return;
    }
    // A slow or silent picture server must not hold up the window or its control API.
    background_loader_ = std::make_unique<LuBackgroundLoader>(std::move(url));
    connect(background_loader_.get(), &LuBackgroundLoader::PictureFetchedSignal, this,
            &Lumigrid::OnBackgroundFetched, Qt::QueuedConnection);
    background_loader_->Start();
}

void Lumigrid::OnBackgroundFetched(bool answered, QImage image) {
    if (!answered) {
        return;
    }
    if (!image.isNull()) {
        background_ = QPixmap::fromImage(image);
        scaled_background_ = QPixmap();
    }
    update();
}

void Lumigrid::UnInit() {
    control_api_.Stop();
    if (lu_canvas_ != nullptr) {
        lu_canvas_->Previews().UnInit();
        lu_canvas_ = nullptr;
    }
}

void Lumigrid::OnBtnReqAction(int req_type, QVariant req) {
    LU_DEBUG("On Lumigrid::ReqAction req Action : {}", req_type);
    switch (req_type) {
        case BTN_MIN:
            BtnMinAction();
            break;
        case BTN_MAX:
            BtnMaxAction();
            break;
        case BTN_QUIT:
            BtnQuitAction();
            break;
        case BTN_LEFT:
            LU_DEBUG("Lumigrid::OnBtnReqAction BTN_LEFT");
            break;
        case BTN_CAP:
            BtnItemCapAction();
            break;
        case BTN_LAYOUT: {
            QJsonObject entry = req.userType() == QMetaType::QJsonObject
                                    ? req.toJsonObject()
                                    : QJsonObject::fromVariantMap(req.toMap());
            LayoutChangeAction(entry);
            break;
        }
        case BTN_CLOSE_ALL:
            if (lu_canvas_ != nullptr) {
                const bool stopped = lu_canvas_->Previews().MonitorStopPreView(-1);
                LU_DEBUG("Lumigrid::OnBtnReqAction BTN_CLOSE_ALL: {}", stopped);
            }
            break;
        case BTN_FULL:
            BtnFullAction();
            break;
        case BTN_TOOL_ITEM_CLOSE:
            BtnItemCloseAction();
            break;
        case BTN_TOOL_ITEM_FULL:
            BtnItemMaxAction();
            break;
        default:
            break;
    }
}

void Lumigrid::BtnQuitAction() {
    UnInit();
    close();
    QCoreApplication::quit();
    LU_DEBUG("Quit Lumigrid!");
}

void Lumigrid::BtnMinAction() {
    if (isMinimized()) {
        showNormal();
    } else {
        showMinimized();
    }
}

void Lumigrid::BtnMaxAction() {
    if (full_screen_) {
        LU_DEBUG("now is full screen ...");
        return;
    }
    if (normal_) {
        normal_rect_ = QRect(mapToGlobal(QPoint(0, 0)), size());
        normal_width_ = width();
        normal_height_ = height();
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            setGeometry(screen->availableGeometry());
        }
        normal_ = false;
    } else {
        const int x = width() / 2 - normal_width_ / 2;
        const int y = height() / 2 - normal_height_ / 2;
        normal_rect_ = QRect(x, y, normal_width_, normal_height_);
        setGeometry(normal_rect_);
        normal_ = true;
    }
    if (lu_canvas_ != nullptr) {
        lu_canvas_->SelectedItemResizeShow(true);
    }
}

void Lumigrid::BtnFullAction() {
    if (full_screen_) {
        showNormal();
        if (header_show_ != 0) {
            ui->f_header->show();
        }
        full_screen_ = false;
    } else {
        if (header_show_ != 0) {
            ui->f_header->hide();
        }
        showFullScreen();
        full_screen_ = true;
    }
    if (lu_canvas_ != nullptr) {
        lu_canvas_->SelectedItemResizeShow(true);
    }
}

void Lumigrid::BtnItemCapAction() {
    if (lu_canvas_ != nullptr) {
        lu_canvas_->Previews().CaptureForBase64(-1);
    }
}

void Lumigrid::BtnItemCloseAction() {
    if (lu_canvas_ != nullptr) {
        lu_canvas_->Previews().StopPlay(nullptr);
    }
}

void Lumigrid::BtnItemMaxAction() {
    if (lu_canvas_ != nullptr) {
        lu_canvas_->SelectedItemResizeShow(true);
    }
}

void Lumigrid::LayoutChangeAction(QJsonObject& entry) {
    if (lu_canvas_ != nullptr) {
        lu_canvas_->SwitchLayout(entry);
    }
}

void Lumigrid::ApplyWindowFlags(Qt::WindowFlags flags) {
    // Qt re-creates the X window whenever the stays-on-top state of its type changes (the
    // topmost set has it), and the video windows the plug-ins draw into die with it. So on
    // X11 the native window keeps the type it was created with and is retyped in place,
    // while unmapped; the widget carries the new flags for Qt's own bookkeeping.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (!testAttribute(Qt::WA_WState_Created)) {
            create();
        }
        QWindow* window = windowHandle();
        if (window != nullptr && LuRetypeX11Window(window->winId(), flags)) {
            overrideWindowFlags(flags);
            return;
        }
    }
    setWindowFlags(flags);
}

bool Lumigrid::InHeaderBand(const QPoint& p) const {
    return p.y() <= ui->f_header->height() - 1;
}

bool Lumigrid::InCtrlFrame(const QPoint& p) const {
    const QRect frame(ui->f_ctrl->mapTo(this, QPoint(0, 0)), ui->f_ctrl->size());
    return frame.contains(p);
}

void Lumigrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && config_.move) {
        const QPoint p = event->globalPos() - pos();
        const bool start = InHeaderBand(p) ? ui->f_header->isVisible() : InCtrlFrame(p);
        if (start) {
            left_pressed_ = true;
            drag_offset_ = p;
        }
    }
    event->ignore();
}

void Lumigrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && config_.move) {
        const QPoint p = event->globalPos() - pos();
        if (InHeaderBand(p) || InCtrlFrame(p)) {
            left_pressed_ = false;
        }
    }
    event->ignore();
}

void Lumigrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && header_show_ != 0) {
        const QPoint p = event->globalPos() - pos();
        if (InHeaderBand(p)) {
            BtnMaxAction();
        }
    }
    event->ignore();
}

void Lumigrid::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && config_.move && left_pressed_) {
        const QPoint global = event->globalPos();
        if (normal_) {
            move(global - drag_offset_);
        } else {
            // Restore while dragging, keeping the pointer at the same relative place.
            const float gx = static_cast<float>(global.x());
            const int x = global.x() - static_cast<int>(gx * static_cast<float>(normal_width_) /
                                                        static_cast<float>(width()));
            normal_rect_ = QRect(x, 0, normal_width_, normal_height_);
            setGeometry(normal_rect_);
            normal_ = true;
            drag_offset_ = global - normal_rect_.topLeft();
        }
    }
    event->ignore();
}

void Lumigrid::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && full_screen_) {
        BtnFullAction();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void Lumigrid::paintEvent(QPaintEvent* event) {
    if (!background_.isNull()) {
        if (scaled_for_ != size() || scaled_background_.isNull()) {
            scaled_background_ =
                background_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaled_mask_ = scaled_background_.mask();
            scaled_for_ = size();
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, scaled_background_);
        painter.end();
        // Transparent parts of the picture cut the window's shape.
        setMask(scaled_mask_);
    }
    QMainWindow::paintEvent(event);
}

// ---------------------------------------------------------------------------------------------
// What the control API asks of the wall

bool Lumigrid::HasVideo() const {
    return lu_canvas_ != nullptr;
}

bool Lumigrid::Play(QJsonObject& request, bool replace) {
    LuPreviewOrchestrator& previews = lu_canvas_->Previews();
    return replace ? previews.ReplaceEx(request) : previews.StartPlay(request, false);
}

bool Lumigrid::StopAll() {
    return lu_canvas_->Previews().MonitorStopPreView(-1);
}

bool Lumigrid::SetWinNum(int count) {
    return lu_canvas_->SetWinNum(count) != 0;
}

LuCapture Lumigrid::GrabCapture(int index) {
    return lu_canvas_->Previews().GrabCapture(index);
}

bool Lumigrid::PressedCellPlays() const {
    return lu_canvas_->Previews().GetStatus() != 0;
}

std::vector<LuCellReport> Lumigrid::CellReports() const {
    return lu_canvas_->Health().Reports();
}

std::shared_future<LuPtzOutcome> Lumigrid::PtzMove(int window, _E_PTZ_COMMAND_ command, int speed) {
    return lu_canvas_->Ptz().Move(window, command, speed);
}

std::shared_future<LuPtzOutcome> Lumigrid::PtzStop(int window) {
    return lu_canvas_->Ptz().Stop(window);
}

std::shared_future<LuPtzOutcome> Lumigrid::PtzPresets(int window) {
    return lu_canvas_->Ptz().Presets(window);
}

std::shared_future<LuPtzOutcome> Lumigrid::PtzGotoPreset(int window, int index) {
    return lu_canvas_->Ptz().GotoPreset(window, index);
}

bool Lumigrid::MoveWindow(const QRect& rect) {
    if (!config_.move) {
        return false;
    }
    normal_rect_ = rect;
    setGeometry(normal_rect_);
    return true;
}

void Lumigrid::ShowHeader(bool shown) {
    header_show_ = shown ? 1 : 0;
    ui->f_header->setVisible(shown);
}

void Lumigrid::ShowToolbar(bool shown) {
    tool_show_ = shown ? 1 : 0;
    ui->f_ctrl->setVisible(shown);
}

void Lumigrid::ShowWall(bool shown) {
    if (shown) {
        show();
    } else {
        hide();
    }
}

void Lumigrid::SetTopmost(bool topmost) {
    const int top = topmost ? 1 : 0;
    if (top == topmost_) {
        return;
    }
    hide();
    if (topmost) {
        ApplyWindowFlags(LuWindowFlags(LuWindowType::kTopmost));
    } else if (taskbar_ != 0) {
        ApplyWindowFlags(LuWindowFlags(LuWindowType::kTaskbar));
    } else {
        ApplyWindowFlags(LuWindowFlags(LuWindowType::kTool));
    }
    show();
    topmost_ = top;
}

void Lumigrid::SetContentMargins(const QMargins& margins) {
    ui->vl_lu_container->setContentsMargins(margins);
}

void Lumigrid::CloseWall() {
    if (lu_canvas_ != nullptr) {
        lu_canvas_->Previews().UnInit();
    }
    // Queued, so that the reply is written before the server stops.
    emit StopHttpServerAndQuitSignal();
}
