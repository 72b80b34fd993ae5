/*
 * Turns layout entries into push buttons, the first three in a toolbar row and the others in a
 * grid inside a popup menu. All of them join one button group and carry their entry as dynamic
 * properties, so one click handler can emit LayoutReq and a skin change can restyle them together.
 * The drop-down button's checked state decides whether its release opens the menu. When the menu
 * hides, a short timer, its id kept in a property of the menu, clears that state unless a press on
 * the button cancels it first.
 */
#include "window/layoutframe.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QMenu>
#include <QPushButton>
#include <QTimerEvent>
#include <QVariant>
#include <QWidgetAction>

#include "app/stdafx.h"
#include "ui_layoutframe.h"

namespace {

// Qt timer ids are positive, so -1 cannot be mistaken for a running timer.
constexpr int kNoDelay = -1;
constexpr int kUncheckDelayMs = 100;
constexpr int kToolbarButtons = 3;
constexpr int kGridColumns = 3;
// The menu opens this far above the toolbar's top edge.
constexpr int kMenuLift = 66;

const char* const kDelayProperty = "$delay";

// Layout names such as "1+5" are not valid in a style-sheet id selector: Qt
// rejects the whole sheet and the button shows no picture. Escaping keeps the
// selector matching the literal object name.
QString CssIdEscape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '_' || u == '-' || u >= 0x80;
        if (plain) {
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            // The trailing space ends the hex escape; without it a following digit or a-f letter
            // would be read as part of the code.
            out += QString("\\%1 ").arg(u, 0, 16);
        } else {
            out += '\\';
            out += c;
        }
    }
    return out;
}

}  // namespace

LayoutFrame::LayoutFrame(const QJsonArray& layouts, QWidget* parent)
    : QFrame(parent),
      ui_(std::make_unique<Ui::LayoutFrame>()),
      // %1 selector form of the layout name, %2 skin name, %3 layout name.
      btn_style_template_(
          "QPushButton#LayoutFrame_layout%1Button{image:url(:/%2/%3.png);border:outset;} "
          "QPushButton#LayoutFrame_layout%1Button:hover{image:url(:/%2/%3_click.png);border:"
          "outset;} QPushButton#LayoutFrame_layout%1Button:pressed "
          "{image:url(:/%2/%3_click.png);border:outset;}"),
      skin_name_("default_skin") {
    ui_->setupUi(this);
    SetupUIEx(layouts);
}

LayoutFrame::~LayoutFrame() = default;

QString LayoutFrame::ButtonStyle(const QString& name) const {
    // The three-argument arg() replaces the markers in one pass, so a name holding "%2" is not
    // expanded again. Under the initial skin "1+5" gives the selector part 1\+5 and the picture
    // :/default_skin/1+5.png.
    return btn_style_template_.arg(CssIdEscape(name), skin_name_, name);
}

QPushButton* LayoutFrame::CreateLayoutButton(const QJsonObject& entry) {
    const QString name = entry.value("name").toString();
    auto* button = new QPushButton(this);
    button->setObjectName(QString("LayoutFrame_layout%1Button").arg(name));
    button->setProperty("layout_btn", true);
    button->setProperty("$name", name);
    button->setProperty("#layout", entry);
    button->setToolTip(name);
    button->setStyleSheet(ButtonStyle(name));
    button_group_->addButton(button);
    return button;
}

void LayoutFrame::SetupUIEx(QJsonArray entries) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* inner = new QHBoxLayout();
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(5);
    outer->addLayout(inner);

    button_group_ = new QButtonGroup(this);
    connect(button_group_, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &LayoutFrame::OnLayoutButtonsClicked);

    // Always three toolbar buttons, even when the layout file has fewer entries.
    for (int i = 0; i < kToolbarButtons; ++i) {
        // Past the end, at() gives an undefined value and toObject() an empty object, so that
        // button has an empty name.
        inner->addWidget(CreateLayoutButton(entries.at(i).toObject()));
    }
    for (int i = 0; i < kToolbarButtons && !entries.isEmpty(); ++i) entries.removeFirst();

    dropdown_button_ = new QPushButton(this);
    dropdown_button_->setObjectName("LayoutFrame_dropdownButton");
    dropdown_button_->setCheckable(true);
    connect(dropdown_button_, &QPushButton::pressed, this, &LayoutFrame::OnDropdownButtonPressed);
    connect(dropdown_button_, &QPushButton::released, this, &LayoutFrame::OnDropdownButtonReleased);
    outer->addWidget(dropdown_button_);

    container_menu_ = new QMenu(this);
    container_menu_->setObjectName("LayoutFrame_containerMenu");
    // An unset property would read as 0, which the handlers would take for a pending timer.
    container_menu_->setProperty(kDelayProperty, kNoDelay);
    connect(container_menu_, &QMenu::aboutToHide, this, &LayoutFrame::OnContainerMenuAboutToHide);

    container_frame_ = new QFrame(container_menu_);
    container_frame_->setObjectName("LayoutFrame_containerFrame");
    auto* grid = new QGridLayout(container_frame_);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setSpacing(5);

    for (const QJsonValue& value : entries) {
        QPushButton* button = CreateLayoutButton(value.toObject());
        // The count is the index of the next free cell: with four buttons placed, the fifth goes
        // to row 4 / 3 = 1, column 4 % 3 = 1. Adding it also reparents the button to
        // container_frame_.
        const int n = grid->count();
        grid->addWidget(button, n / kGridColumns, n % kGridColumns);
    }

    auto* action = new QWidgetAction(container_menu_);
    action->setDefaultWidget(container_frame_);
    container_menu_->addAction(action);
}

void LayoutFrame::UpdateSkinName(const QString& skin_name) {
    if (skin_name == skin_name_) return;
    skin_name_ = skin_name;
    // Covers the grid buttons as well; the drop-down button is outside the group and keeps its
    // style.
    for (QAbstractButton* button : button_group_->buttons()) {
        button->setStyleSheet(ButtonStyle(button->property("$name").toString()));
    }
}

void LayoutFrame::OnLayoutButtonsClicked(QAbstractButton* button) {
    emit LayoutReq(button->property("$name").toString(),
                   button->property("#layout").toJsonObject());
}

void LayoutFrame::OnDropdownButtonPressed() {
    const int timer_id = container_menu_->property(kDelayProperty).toInt();
    if (timer_id != kNoDelay) {
        // The press closed the open menu: keep the button checked so that this
        // click unchecks it instead of opening the menu again.
        killTimer(timer_id);
        container_menu_->setProperty(kDelayProperty, kNoDelay);
    }
}

void LayoutFrame::OnDropdownButtonReleased() {
    // Qt toggles a checkable button before emitting released, so checked here means that this
    // click asks for the menu.
    if (!dropdown_button_->isChecked()) return;
    // With a frame height of 40 the offset is -39 - 66 = -105 pixels from the frame's top.
    container_menu_->popup(mapToGlobal(QPoint(0, -(height() - 1) - kMenuLift)));
}

void LayoutFrame::OnContainerMenuAboutToHide() {
    const int pending = container_menu_->property(kDelayProperty).toInt();
    // Overwriting the id alone would leave the earlier timer firing with nothing left to stop it.
    if (pending != kNoDelay) killTimer(pending);
    container_menu_->setProperty(kDelayProperty, startTimer(kUncheckDelayMs, Qt::CoarseTimer));
    update();
}

void LayoutFrame::timerEvent(QTimerEvent* event) {
    const int timer_id = container_menu_->property(kDelayProperty).toInt();
    if (timer_id == kNoDelay || event->timerId() != timer_id) {
        QFrame::timerEvent(event);
        return;
    }
    // Qt timers repeat until killed, and this one is needed once.
    killTimer(timer_id);
    container_menu_->setProperty(kDelayProperty, kNoDelay);
    dropdown_button_->setChecked(false);
}
