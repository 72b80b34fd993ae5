// Layout selector of the toolbar: the first three layouts as buttons, the rest in a drop-down grid.
#pragma once

#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace Ui {
class LayoutFrame;
}
class QAbstractButton;
class QButtonGroup;
class QMenu;
class QPushButton;
class QTimerEvent;

class LayoutFrame : public QFrame {
    Q_OBJECT

public:
    // Offers the entries of |layouts|, in order.
    explicit LayoutFrame(const QJsonArray& layouts, QWidget* parent = nullptr);
    ~LayoutFrame() override;

    // Points every layout button at the pictures of |skin_name| (no change when it is current).
    void UpdateSkinName(const QString& skin_name);

signals:
    void LayoutRequested(QString name);
    // A layout button was clicked: its "name" and the whole layout entry.
    void LayoutReq(QString name, QJsonObject slc_layout);

public slots:
    void OnDropdownButtonPressed();
    void OnDropdownButtonReleased();
    void OnContainerMenuAboutToHide();
    void OnLayoutButtonsClicked(QAbstractButton* button);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void SetupUIEx(QJsonArray entries);
    QPushButton* CreateLayoutButton(const QJsonObject& entry);
    QString ButtonStyle(const QString& name) const;

    std::unique_ptr<Ui::LayoutFrame> ui_;
    QString btn_style_template_;
    QString skin_name_;
    QButtonGroup* button_group_ = nullptr;
    QPushButton* dropdown_button_ = nullptr;
    QMenu* container_menu_ = nullptr;
    QFrame* container_frame_ = nullptr;
};
