/*
 * Builds a hidden pad of six buttons and turns their presses and releases into two signals. The
 * constructor wires them all from one table. PlaceOver only positions and raises the pad; showing
 * it is left to the owner.
 */
#include "canvas/luptzpad.h"

#include <QGridLayout>
#include <QToolButton>

#include "LuDevicePlugin.h"

namespace {

constexpr int kButtonSide = 28;
constexpr int kMargin = 8;

}  // namespace

LuPtzPad::LuPtzPad(QWidget* parent) : QWidget(parent) {
    setObjectName("LuPtzPad");
    // The cells' pictures are drawn into native windows outside Qt: only a native window of
    // its own stacks the pad above them.
    setAttribute(Qt::WA_NativeWindow);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(2);
    struct Button {
        const char* name;
        QString text;
        QString tip;
        int command;
        int row, column;
    };
    const Button buttons[] = {
        {"btn_ptz_up", QStringLiteral("\u25B2"), tr("Tilt up"), PTZ_COMMAND_UP, 0, 1},
        {"btn_ptz_left", QStringLiteral("\u25C0"), tr("Pan left"), PTZ_COMMAND_LEFT, 1, 0},
        {"btn_ptz_right", QStringLiteral("\u25B6"), tr("Pan right"), PTZ_COMMAND_RIGHT, 1, 2},
        {"btn_ptz_down", QStringLiteral("\u25BC"), tr("Tilt down"), PTZ_COMMAND_DOWN, 2, 1},
        {"btn_ptz_zoom_in", QStringLiteral("+"), tr("Zoom in"), PTZ_COMMAND_ZOOM_IN, 0, 3},
        {"btn_ptz_zoom_out", QStringLiteral("\u2212"), tr("Zoom out"), PTZ_COMMAND_ZOOM_OUT, 2, 3},
    };
    for (const Button& b : buttons) {
        auto* button = new QToolButton(this);
        button->setObjectName(b.name);
        button->setText(b.text);
        button->setToolTip(b.tip);
        button->setFixedSize(kButtonSide, kButtonSide);
        button->setFocusPolicy(Qt::NoFocus);
        // The lambda outlives the table, so it holds its own copy of the command.
        const int command = b.command;
        connect(button, &QToolButton::pressed, this,
                [this, command] { emit PtzPressedSignal(command); });
        connect(button, &QToolButton::released, this, [this] { emit PtzReleasedSignal(); });
        grid->addWidget(button, b.row, b.column);
    }
    adjustSize();
    // Hidden explicitly, so showing the parent does not bring the pad up with it.
    hide();
}

void LuPtzPad::PlaceOver(const QRect& cell) {
    const QSize size = sizeHint();
    // The hint is 122 by 92: four columns and three rows of 28, with gaps and margins of 2. Over a
    // 640 by 360 cell at 0,0, right() is 639 and bottom() 359, so the pad goes to 509,259.
    move(cell.right() - size.width() - kMargin, cell.bottom() - size.height() - kMargin);
    resize(size);
    raise();
}
