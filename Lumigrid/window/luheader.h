// Title header above the canvas: logo, program name and the minimize, maximize and quit buttons.
#pragma once

#include <QJsonObject>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace Ui {
class LuHeader;
}

// Makes the button faces and logo embedded under :/Lumigrid/Resources/ available.
void LuInitWidgetResources();

class LuHeader : public QWidget {
    Q_OBJECT

public:
    explicit LuHeader(QWidget* parent = nullptr);
    ~LuHeader() override;

    // Shows |info|'s "name" as the title.
    void UpdateShow(QJsonObject info);

signals:
    // |req_type| is BTN_MIN, BTN_MAX or BTN_QUIT (lubuttonrequest.h); |req| holds this header.
    void HeaderReqSignal(int req_type, QVariant req);

public slots:
    void on_btn_min_clicked();
    void on_btn_max_clicked();
    void on_btn_quit_clicked();

private:
    std::unique_ptr<Ui::LuHeader> ui_;
};
