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
    Ui::LuItemCanvas* ui_;
};
