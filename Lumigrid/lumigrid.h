// The display program's top-level window.
#pragma once

#include <QJsonObject>
#include <QMainWindow>

class Lumigrid : public QMainWindow {
    Q_OBJECT

public:
    explicit Lumigrid(QWidget* parent = nullptr);
    ~Lumigrid() override;

    // Finishes start-up from the merged configuration object.
    void Init(QJsonObject& config);

private:
    QJsonObject config_;
};
