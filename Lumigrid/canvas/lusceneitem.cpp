/*
 * Stacks a render surface and a control overlay into one window, keeps the window's health state,
 * and makes pictures of it. A status change goes to the overlay's note first and then to the
 * health state; figures take the opposite way, from the health state to the note. Button requests
 * rise from the overlay and leave as the window's own signal. A capture is grabbed on the GUI
 * thread, while its encoding and saving use no window state and can run elsewhere.
 */
#include "canvas/lusceneitem.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStackedLayout>
#include <QStyleOption>
#include <QtConcurrent>

#include "Redact.h"
#include "capture/lucapturedir.h"
#include "capture/lucapturestore.h"
#include "canvas/luitemcanvas.h"
#include "capture/lupngencoder.h"
#include "capture/luwindowgrab.h"
#include "app/stdafx.h"
#include "ui_lusceneitem.h"

LuSceneItem::LuSceneItem(QWidget* parent) : QWidget(parent), ui_(new Ui::LuSceneItem) {
    ui_->setupUi(this);

    // StackAll keeps both layers visible; the default mode would show only the current one.
    auto* stack = new QStackedLayout(ui_->f_osd);
    stack->setStackingMode(QStackedLayout::StackAll);
    item_ctrl_ = new LuSceneItemCtrl(ui_->f_osd);
    item_ctrl_->setWindowFlags(Qt::WindowStaysOnBottomHint);
    item_canvas_ = new LuItemCanvas(ui_->f_osd);
    item_canvas_->setWindowFlags(Qt::WindowStaysOnTopHint);
    stack->addWidget(item_ctrl_);
    stack->addWidget(item_canvas_);
    // Replacing the flags hid both; they belong to the window's visible tree.
    item_ctrl_->show();
    item_canvas_->show();
    // The overlay is shaped to its bars and note, so the pointer is mostly over the surface.
    item_canvas_->installEventFilter(item_ctrl_);

    connect(item_ctrl_, &LuSceneItemCtrl::ItemCtrlReqSignal, this,
            &LuSceneItem::OnItemCtrlReqAction);
}

// Frees only the form object; the widgets are children and go with the window.
LuSceneItem::~LuSceneItem() {
    delete ui_;
}

// The whole object is kept because CaptureTarget later reads its "name" and UpdateItemStatus its
// "id". A missing id counts as 0.
void LuSceneItem::InitItem(QJsonObject init) {
    const int id = init.value("id").toInt(0);
    init_obj_ = init;
    item_ctrl_->setProperty("id", id);
}

QRect LuSceneItem::GetItemRect() const {
    return item_rect_;
}

void LuSceneItem::SetItemRect(const QRect& rect) {
    item_rect_ = rect;
}

QRect LuSceneItem::GetVideoItemRect() const {
    return item_canvas_->geometry();
}

// The window's own layout is applied first, since the frame's layout works with whatever size the
// frame has at that moment.
QRect LuSceneItem::SettledVideoRect() {
    // The surface follows the window through its layouts; make sure they are applied.
    if (layout() != nullptr) {
        layout()->activate();
    }
    if (ui_->f_osd->layout() != nullptr) {
        ui_->f_osd->layout()->activate();
    }
    return item_canvas_->geometry();
}

WId LuSceneItem::GetPreViewWinId() {
    return item_canvas_->winId();
}

void LuSceneItem::SetCompSelectedBorderColor(QColor color) {
    border_color_ = color;
    update();
}

void LuSceneItem::UpdateItemSelected(bool selected) {
    item_ctrl_->UpdateItemSelected(selected);
}

// Enabling must come first: SetCtrlToolAllShow does nothing while the tools are off. With (true,
// false) the bars are shown and at once hidden again.
void LuSceneItem::UpdateItemCtrlCfg(bool enable, bool pinned) {
    item_ctrl_->SetCtrlToolEnable(enable);
    item_ctrl_->SetCtrlToolAllShow(pinned);
}

void LuSceneItem::UpdateItem(QJsonObject channel) {
    // A local copy is needed because the overlay takes the name by non-const reference. A missing
    // "name" gives empty text and so empties the label.
    QString name = channel.value("name").toString();
    channel_name_ = name;
    item_ctrl_->UpdateItemChannelName(name);
    LU_DEBUG("LuSceneItem::UpdateItem channel name :{} ", LuStr(name));
}

// Leaves playing_ alone; that flag changes only through SetPlaying.
void LuSceneItem::UpdateItemStatus(ITEM_STATUS status) {
    LU_DEBUG("On LuSceneItem::SetItemStatus req Action {},status {} ",
             init_obj_.value("id").toInt(0), static_cast<int>(status));
    item_ctrl_->UpdateItemNoteMsg(status);
    switch (status) {
        case ITEM_LOADING:
            health_.SetState(LuCellState::kLoading, LuSteadyNowMs());
            break;
        case ITEM_LOAD_OK:
            health_.SetState(LuCellState::kPlaying, LuSteadyNowMs());
            break;
        // Both failures share one health state; only the note tells them apart.
        case ITEM_LOAD_ERR:
        case ITEM_LOGIN_ERR:
            health_.SetState(LuCellState::kError, LuSteadyNowMs());
            break;
        case ITEM_CLEAR:
            health_.SetState(LuCellState::kIdle, LuSteadyNowMs());
            break;
    }
}

// A start only sets the flag here; the health state turns to playing through ITEM_LOAD_OK.
void LuSceneItem::SetPlaying(bool playing) {
    playing_ = playing;
    if (playing) {
        return;
    }
    // A stop ends whatever the window was doing, a start still loading included.
    if (health_.state() == LuCellState::kStalled) {
        item_ctrl_->ShowNoSignal(false);
    }
    health_.SetState(LuCellState::kIdle, LuSteadyNowMs());
}

void LuSceneItem::ObserveFigures(const LuCellFigures* figures, qint64 now_ms) {
    switch (health_.Observe(figures, now_ms)) {
        case LuCellHealth::Change::kStalled:
            LU_WARN("window {} ({}): no new picture for {} ms, stalled", index_,
                    lu::Redact(LuStr(channel_name_)), health_.StalledForMs());
            item_ctrl_->ShowNoSignal(true);
            break;
        case LuCellHealth::Change::kResumed:
            LU_INFO("window {} ({}): pictures again after a stall of {} ms", index_,
                    lu::Redact(LuStr(channel_name_)), health_.LastStallMs());
            item_ctrl_->ShowNoSignal(false);
            break;
        case LuCellHealth::Change::kNone:
            break;
    }
}

// Replaces the overlay's payload with the window itself, so receivers get a LuSceneItem pointer.
// Unknown request types are dropped.
void LuSceneItem::OnItemCtrlReqAction(int req_type, const QVariant& req) {
    Q_UNUSED(req);
    LU_DEBUG("On LuSceneItem::OnBtnReqAction req Action {}", req_type);
    switch (req_type) {
        case BTN_ITEM_CLOSE:
        case BTN_ITEM_CAP:
        case BTN_ITEM_1:
        case BTN_ITEM_2:
            emit ItemReqSignal(req_type, QVariant::fromValue(this));
            break;
        default:
            break;
    }
}

// Creates a missing folder, parents included; true means that it exists afterwards.
bool LuSceneItem::isDirExist(QString path) {
    if (QDir(path).exists()) {
        return true;
    }
    return QDir().mkpath(path);
}

// Holds the GUI thread until the file is written; LuFinishCapture does the same work on a thread
// of the caller's choice.
QString LuSceneItem::GrabScreneItem() {
    if (item_canvas_ == nullptr) {
        return QString();
    }
    return SaveAndEncode(GrabImage(), CaptureTarget());
}

QImage LuSceneItem::GrabImage() {
    if (item_canvas_ == nullptr) {
        return QImage();
    }
    constexpr QWidget::RenderFlags kFlags =
        QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask;
    // What QWidget::grab would start from for a window that is not opaque.
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The plug-in draws the picture straight into the surface's native window, outside Qt's
    // painting, so widget painting alone would miss it: take that part from the X server.
    const bool native = item_canvas_->isVisible() && item_canvas_->internalWinId() != 0;
    const QRect surface(item_canvas_->mapTo(this, QPoint(0, 0)), item_canvas_->size());
    if (native &&
        LuWindowGrab::Shared().Into(item_canvas_->internalWinId(), &image, surface.topLeft())) {
        // Painting the widgets that the live picture covers took a third of a grab's time.
        render(&image, QPoint(0, 0), QRegion(rect()).subtracted(surface), kFlags);
    } else {
        // The widgets are painted first; in the other order their background would cover the
        // grabbed picture.
        render(&image, QPoint(0, 0), QRegion(rect()), kFlags);
        if (native) {
            PaintScreenGrab(&image, surface.topLeft());
        }
    }
    return image;
}

// Without a screen or a grabbed pixmap the image keeps what the widgets painted.
void LuSceneItem::PaintScreenGrab(QImage* image, const QPoint& at) {
    QScreen* screen = item_canvas_->screen();
    if (screen == nullptr) {
        return;
    }
    const QPixmap live = screen->grabWindow(item_canvas_->internalWinId());
    if (!live.isNull()) {
        QPainter painter(image);
        painter.drawPixmap(at, live);
    }
}

// The name comes from the settings given to InitItem, not from the channel being played.
LuCaptureTarget LuSceneItem::CaptureTarget() const {
    const QString name = init_obj_.value("name").toString();
    return LuCaptureTarget{LuCaptureDir(), index_, name};
}

// An image that cannot be encoded gives an empty string, and no file is saved.
QString LuSceneItem::SaveAndEncode(const QImage& image, const LuCaptureTarget& target) {
    // One encoding serves the reply and the file: the two differed only in zlib's effort.
    const QByteArray png = LuEncodePng(image);
    if (png.isEmpty()) {
        LU_WARN("save widget screen failed {}", LuStr(target.folder));
        return QString();
    }
    // The job holds its own copies of the bytes and the target. While it writes, this thread makes
    // the Base64 text, so the two costs overlap.
    QFuture<void> saved = QtConcurrent::run([png, target] {
        LuCaptureStore::Shared().Save(target.folder, target.index, target.name, png);
    });
    QString reply = QString::fromLatin1(png.toBase64());
    saved.waitForFinished();
    return reply;
}

void LuSceneItem::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // A plain QWidget subclass must draw this primitive itself for style sheet backgrounds to
    // appear.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setPen(QPen(border_color_, 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    // A one pixel pen draws on the far edge too: at 640 by 360 the outline covers columns 0 to 639
    // and rows 0 to 359. The default transparent colour leaves no visible border.
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

void LuSceneItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}
