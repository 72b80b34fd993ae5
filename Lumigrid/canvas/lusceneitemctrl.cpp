/*
 * Runs the overlay's status note, its hover bars and the mask that keeps the rest of the picture
 * uncovered. Status calls and timers drive the note and set ready_; pointer events show the bars
 * only when ready_ and selected_ are both set. Hover and status changes reach the bars through
 * CtrlBarShow, which respects the enable and pin settings. Whatever changes a bar's visibility or
 * the note has to end in UpdateOverlayMask, or the mask keeps its old shape.
 */
#include "canvas/lusceneitemctrl.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <QStyleOption>
#include <QTimer>

#include "app/stdafx.h"
#include "ui_lusceneitemctrl.h"

namespace {

// GUI thread only: written by SetNoteDurations, read whenever a note's timer starts.
LuNoteDurations g_note_durations_;

const char* const kNoteLoading = "loading...";
const char* const kNoteLoadOk = "load ok...";
const char* const kNoteLoadErr = "load err...";
const char* const kNoteLoginErr = "login err...";
const char* const kNoteTimeOut = "load time out...";

}  // namespace

void LuSceneItemCtrl::SetNoteDurations(const LuNoteDurations& durations) {
    g_note_durations_ = durations;
}

LuNoteDurations LuSceneItemCtrl::NoteDurations() {
    return g_note_durations_;
}

LuSceneItemCtrl::LuSceneItemCtrl(QWidget* parent) : QWidget(parent), ui_(new Ui::LuSceneItemCtrl) {
    ui_->setupUi(this);
    setFocusPolicy(Qt::StrongFocus);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    ui_->btn_1->hide();
    ui_->btn_2->hide();
    // Mouse events on the labels pass to the widget beneath them.
    for (QLabel* label : {ui_->lab_pic, ui_->lab_name, ui_->lab_status, ui_->lab_note}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // One timer serves the error notes, so a new error starts the wait afresh: with 30000 ms,
    // errors at 0 s and 20 s are cleared at 50 s. Each start passes the duration again, so changed
    // settings take effect.
    clear_timer_ = new QTimer(this);
    clear_timer_->setSingleShot(true);
    clear_timer_->setInterval(g_note_durations_.msg_clear_ms);
    connect(clear_timer_, &QTimer::timeout, this, &LuSceneItemCtrl::OnClearMsgTimeOut);

    // The overlay lies above the video surface. Its native window would hide the picture
    // completely, so it is shaped to the parts that show something: the two bars and the note.
    for (QWidget* part :
         {static_cast<QWidget*>(ui_->f_header), static_cast<QWidget*>(ui_->f_ctrl),
          static_cast<QWidget*>(ui_->f_item_ctrl), static_cast<QWidget*>(ui_->lab_note)}) {
        part->installEventFilter(this);
    }
    CtrlBarShow(false);
    UpdateOverlayMask();
}

LuSceneItemCtrl::~LuSceneItemCtrl() {
    delete ui_;
}

// Disabled tools leave the bars as they are, and pinned bars are shown whatever |show| says. Only
// otherwise does the request count, which is why a leave event does not hide pinned bars.
void LuSceneItemCtrl::CtrlBarShow(bool show) {
    if (!tools_enabled_) {
        LU_DEBUG("LuSceneItemCtrl::CtrlBarShow ...not enable item tool ");
        return;
    }
    if (pinned_) {
        LU_DEBUG("LuSceneItemCtrl::CtrlBarShow ...ctrl_tool_all_show_ true ");
        ui_->f_header->setVisible(true);
        ui_->f_ctrl->setVisible(true);
        UpdateOverlayMask();
        return;
    }
    ui_->f_header->setVisible(show);
    ui_->f_ctrl->setVisible(show);
    UpdateOverlayMask();
}

// Acts on the bars at once, without asking ready_, selected_ or pinned_. To enable the tools yet
// keep the bars hidden until hover, follow with SetCtrlToolAllShow(false).
void LuSceneItemCtrl::SetCtrlToolEnable(bool enable) {
    tools_enabled_ = enable;
    ui_->f_header->setVisible(enable);
    ui_->f_ctrl->setVisible(enable);
    UpdateOverlayMask();
}

void LuSceneItemCtrl::SetCtrlToolAllShow(bool pinned) {
    LU_DEBUG("LuSceneItemCtrl::SetCtrlToolAllShow ...{}，now is enable {}", pinned, tools_enabled_);
    // While the tools are off the request is dropped and pinned_ keeps its earlier value.
    if (!tools_enabled_) {
        return;
    }
    pinned_ = pinned;
    ui_->f_header->setVisible(pinned);
    ui_->f_ctrl->setVisible(pinned);
    UpdateOverlayMask();
}

// Only remembered: the bars react when the pointer next enters.
void LuSceneItemCtrl::UpdateItemSelected(bool selected) {
    selected_ = selected;
}

// Becoming ready shows nothing by itself; it only lets the next hover do so. Losing readiness
// hides the bars unless they are pinned.
void LuSceneItemCtrl::UpdateItemStatus(bool ready) {
    ready_ = ready;
    if (!ready) {
        CtrlBarShow(false);
    }
}

void LuSceneItemCtrl::UpdateItemChannelName(QString& name) {
    LU_DEBUG("LuSceneItemCtrl::UpdateItemChannelName ...{}", LuStr(name));
    ui_->lab_name->setText(name);
}

void LuSceneItemCtrl::ShowNote(const QString& text) {
    // The text is set before the mask is rebuilt, because the mask's width is measured from it.
    ui_->lab_note->setText(text);
    ui_->lab_note->setToolTip(text);
    ui_->lab_note->setVisible(true);
    UpdateOverlayMask();
}

void LuSceneItemCtrl::UpdateItemNoteMsg(ITEM_STATUS status) {
    // A new status replaces "No signal"; with the flag left set, OnLoadOkMsgClear would refuse to
    // empty the note.
    no_signal_ = false;
    switch (status) {
        case ITEM_LOADING:
            LU_DEBUG("LuSceneItemCtrl::UpdateItemNoteMsg ...{}", kNoteLoading);
            ShowNote(kNoteLoading);
            UpdateItemStatus(false);
            // Later statuses do not cancel this shot; OnLoadTimeOutMsg checks ready_ when it
            // fires.
            QTimer::singleShot(g_note_durations_.loading_timeout_ms, this,
                               &LuSceneItemCtrl::OnLoadTimeOutMsg);
            break;
        case ITEM_LOAD_OK:
            LU_DEBUG("LuSceneItemCtrl::UpdateItemNoteMsg ...{}", kNoteLoadOk);
            // The success text is stored in a hidden label, so the user sees "loading..." vanish
            // rather than a new note.
            ui_->lab_note->setVisible(false);
            ui_->lab_note->setText(kNoteLoadOk);
            ui_->lab_note->setToolTip(kNoteLoadOk);
            loaded_once_ = true;
            UpdateItemStatus(true);
            UpdateOverlayMask();
            QTimer::singleShot(g_note_durations_.load_ok_clear_ms, this,
                               &LuSceneItemCtrl::OnLoadOkMsgClear);
            break;
        case ITEM_LOAD_ERR:
            LU_DEBUG("LuSceneItemCtrl::UpdateItemNoteMsg ...{}", kNoteLoadErr);
            OnLoadErrMsg();
            break;
        case ITEM_LOGIN_ERR:
            LU_DEBUG("LuSceneItemCtrl::OnLoginErrMsg ...{}", kNoteLoginErr);
            ShowNote(kNoteLoginErr);
            // After a failed login no time-out note appears until a load has succeeded again; a
            // load error leaves this flag alone.
            loaded_once_ = false;
            UpdateItemStatus(false);
            clear_timer_->start(g_note_durations_.msg_clear_ms);
            break;
        case ITEM_CLEAR:
            LU_DEBUG("LuSceneItemCtrl::UpdateItemNoteMsg clear...");
            ui_->lab_note->setVisible(false);
            ui_->lab_note->setText(QString());
            // An emptied window counts as ready, so its bars can appear on hover once it is
            // selected.
            UpdateItemStatus(true);
            UpdateOverlayMask();
            break;
        default:
            break;
    }
}

void LuSceneItemCtrl::OnLoadErrMsg() {
    LU_DEBUG("LuSceneItemCtrl::OnLoadErrMsg ...{}", kNoteLoadErr);
    ShowNote(kNoteLoadErr);
    UpdateItemStatus(false);
    clear_timer_->start(g_note_durations_.msg_clear_ms);
}

void LuSceneItemCtrl::OnLoadTimeOutMsg() {
    // Silent when the window is ready by now or has not loaded since the flag was last reset: a
    // first load still running after 15000 ms keeps "loading...".
    if (ready_ || !loaded_once_) {
        return;
    }
    LU_DEBUG("LuSceneItemCtrl::OnLoadTimeOutMsg ...{}", kNoteTimeOut);
    ShowNote(kNoteTimeOut);
    UpdateItemStatus(false);
    clear_timer_->start(g_note_durations_.msg_clear_ms);
}

void LuSceneItemCtrl::ShowNoSignal(bool stalled) {
    // Set before the clearing below, which returns early while the flag is true.
    no_signal_ = stalled;
    if (stalled) {
        ShowNote(tr("No signal"));
    } else {
        OnLoadOkMsgClear();
    }
}

void LuSceneItemCtrl::OnLoadOkMsgClear() {
    // With a good load at 0 s and a stall reported at 3 s, the shot at 5 s ends here.
    if (no_signal_) {
        return;
    }
    ui_->lab_note->setVisible(false);
    ui_->lab_note->setText(QString());
    ui_->lab_note->setToolTip(QString());
    UpdateOverlayMask();
}

void LuSceneItemCtrl::OnClearMsgTimeOut() {
    ui_->lab_name->clear();
    ui_->lab_note->clear();
    ui_->lab_status->clear();
    // Clearing the text does not hide the label, so no Hide event would prompt the filter to
    // rebuild the mask.
    UpdateOverlayMask();
}

void LuSceneItemCtrl::on_btn_close_clicked() {
    // Within one thread a direct connection runs the receivers before the lines below, so the
    // reset has the last word over any status they set. They must not delete the overlay during
    // the call, as its members are still used.
    emit ItemCtrlReqSignal(BTN_ITEM_CLOSE, QVariant::fromValue(this));
    LU_DEBUG("LuSceneItemCtrl::on_btn_close_clicked ...");
    CtrlBarShow(false);
    ready_ = false;
    selected_ = false;
    ui_->lab_name->clear();
    ui_->lab_note->clear();
    ui_->lab_status->clear();
    UpdateOverlayMask();
}

// setupUi connects the on_btn_ slots by name; renaming a slot or its button breaks the link
// without a build error.
void LuSceneItemCtrl::on_btn_cap_clicked() {
    LU_DEBUG("LuSceneItemCtrl::on_btn_cap_clicked Not Code...");
    emit ItemCtrlReqSignal(BTN_ITEM_CAP, QVariant::fromValue(this));
}

void LuSceneItemCtrl::on_btn_1_clicked() {
    LU_DEBUG("LuSceneItemCtrl::on_btn_1_clicked Not Code...");
    emit ItemCtrlReqSignal(BTN_ITEM_1, QVariant::fromValue(this));
}

void LuSceneItemCtrl::on_btn_2_clicked() {
    LU_DEBUG("LuSceneItemCtrl::on_btn_2_clicked Not Code...");
    emit ItemCtrlReqSignal(BTN_ITEM_2, QVariant::fromValue(this));
}

void LuSceneItemCtrl::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void LuSceneItemCtrl::enterEvent(QEvent* event) {
    if (ready_ && selected_) {
        CtrlBarShow(true);
    }
    QWidget::enterEvent(event);
}

void LuSceneItemCtrl::leaveEvent(QEvent* event) {
    CtrlBarShow(false);
    QWidget::leaveEvent(event);
}

// Serves two kinds of object: the overlay's own parts, whose changes in place or visibility
// reshape the mask, and the video surface, whose hover is handled as the overlay's own. Events are
// observed, not consumed.
bool LuSceneItemCtrl::eventFilter(QObject* watched, QEvent* event) {
    const bool own_part = watched == ui_->f_header || watched == ui_->f_ctrl ||
                          watched == ui_->f_item_ctrl || watched == ui_->lab_note;
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            if (own_part) {
                UpdateOverlayMask();
            }
            break;
        // The shaped overlay leaves the pointer over the video surface most of the time; its
        // hover counts as hovering the window.
        case QEvent::Enter:
            if (!own_part) {
                enterEvent(event);
            }
            break;
        case QEvent::Leave:
            if (!own_part) {
                leaveEvent(event);
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void LuSceneItemCtrl::UpdateOverlayMask() {
    QRegion shape;
    // isHidden asks whether the part itself was hidden. isVisible would also be false while the
    // window is not yet shown, as during the constructor's call.
    if (!ui_->f_header->isHidden()) {
        shape += ui_->f_header->geometry();
    }
    if (!ui_->f_ctrl->isHidden()) {
        shape += ui_->f_ctrl->geometry();
    }
    QLabel* note = ui_->lab_note;
    if (!note->isHidden() && !note->text().isEmpty()) {
        const QRect area(note->mapTo(this, QPoint(0, 0)), note->size());
        // The strip is the text plus 16 pixels, at most the label's width. For a label 400 wide at
        // x 0 and text of 84, the width is 100, the centre 199 and the strip starts at 149.
        const int width =
            qMin(area.width(), note->fontMetrics().horizontalAdvance(note->text()) + 16);
        shape += QRect(area.center().x() - width / 2, area.y(), width, area.height());
    }
    if (shape.isEmpty()) {
        // An empty region would remove the mask; one pixel outside the widget shows nothing.
        shape = QRegion(-1, -1, 1, 1);
    }
    setMask(shape);
}
