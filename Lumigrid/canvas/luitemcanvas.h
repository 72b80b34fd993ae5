// Render target of a video window: its native window is where a device plug-in draws.
#pragma once

#include <QWidget>

namespace Ui {
class LuItemCanvas;
}

class LuItemCanvas : public QWidget {
    Q_OBJECT

public:
    explicit LuItemCanvas(QWidget* parent = nullptr);
    ~LuItemCanvas() override;

private:
    // GUI thread only. The plug-in's threads draw into the native window through X11, outside
    // Qt, and know it only by its id.
    Ui::LuItemCanvas* ui_;
};
