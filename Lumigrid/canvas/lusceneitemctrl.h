// Overlay of a video window: header bar (channel name, close), status note and tool bar.
#pragma once

#include <QVariant>
#include <QWidget>

class QTimer;

namespace Ui {
class LuSceneItemCtrl;
}

// Status note states of a video window.
enum ITEM_STATUS {
    ITEM_LOADING = 0,
    ITEM_LOAD_OK = 1,
    ITEM_LOAD_ERR = 2,
    ITEM_LOGIN_ERR = 3,
    ITEM_CLEAR = 4,
};

// Requests sent by the overlay's buttons.
enum ITEM_REQ {
    BTN_ITEM_CLOSE = 10,
    BTN_ITEM_CAP = 11,
    BTN_ITEM_1 = 12,
    BTN_ITEM_2 = 13,
};

// How long the note machine waits, in milliseconds.
struct LuNoteDurations {
    int loading_timeout_ms = 15000;  // "loading..." until the time-out note may show
    int load_ok_clear_ms = 5000;     // a successful load until the note is emptied
    int msg_clear_ms = 30000;        // an error note until name, note and status are cleared
};

class LuSceneItemCtrl : public QWidget {
    Q_OBJECT

public:
    explicit LuSceneItemCtrl(QWidget* parent = nullptr);
    ~LuSceneItemCtrl() override;

    // Durations used by every control bar from the next timer start on (tests shorten them).
    static void SetNoteDurations(const LuNoteDurations& durations);
    static LuNoteDurations NoteDurations();

    void CtrlBarShow(bool show);
    void SetCtrlToolEnable(bool enable);
    void SetCtrlToolAllShow(bool pinned);
    void UpdateItemSelected(bool selected);
    void UpdateItemStatus(bool ready);
    void UpdateItemChannelName(QString& name);
    void UpdateItemNoteMsg(ITEM_STATUS status);
    // Shows "No signal" over the frozen picture of a stalled window, or takes it away again.
    void ShowNoSignal(bool stalled);

    bool IsReady() const { return ready_; }
    bool IsSelected() const { return selected_; }
    bool IsLoadedOnce() const { return loaded_once_; }

signals:
    void ItemCtrlReqSignal(int req_type, QVariant req);

public slots:
    void on_btn_close_clicked();
    void on_btn_cap_clicked();
    void on_btn_1_clicked();
    void on_btn_2_clicked();
    void OnLoadErrMsg();
    void OnLoadTimeOutMsg();
    void OnLoadOkMsgClear();
    void OnClearMsgTimeOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowNote(const QString& text);
    void UpdateOverlayMask();

    // Every field: GUI thread only (the overlay's events and timers, and its window's calls).

    // Widget tree and the note's clearing timer, built by the constructor.
    Ui::LuSceneItemCtrl* ui_;
    QTimer* clear_timer_ = nullptr;

    // Display settings pushed by the canvas.
    bool tools_enabled_ = true;
    bool pinned_ = false;

    // Note machine and selection: what the bars may show on hover.
    bool ready_ = false;
    bool selected_ = false;
    bool loaded_once_ = false;
    // The note says "No signal": the delayed clearing of "load ok..." leaves it standing.
    bool no_signal_ = false;
};
