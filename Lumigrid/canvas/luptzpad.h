// The camera control pad shown over the selected playing cell: four directions and the zoom.
#pragma once

#include <QWidget>

// Thread contract: GUI thread only, like every widget. Pressing a button asks for a move in
// its direction (PtzPressedSignal with a _E_PTZ_COMMAND_), releasing it for the stop.
class LuPtzPad : public QWidget {
    Q_OBJECT

public:
    explicit LuPtzPad(QWidget* parent = nullptr);

    // Lays the pad over the bottom right corner of |cell| (canvas coordinates) and raises it
    // above the cell's video window.
    void PlaceOver(const QRect& cell);

signals:
    void PtzPressedSignal(int command);
    void PtzReleasedSignal();
};
