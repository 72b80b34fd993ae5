// Fetches the main window's background picture on a thread of its own, so that a slow or
// silent picture server never holds up the window.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <thread>

// Threads: the constructor, Start and the destructor run on the owner's thread (the GUI
// thread); the fetch runs on thread_, which reads only url_ (fixed before it starts) and hands
// its result over through PictureFetchedSignal, queued to the receivers' thread. The
// destructor joins thread_: a fetch still running when the window closes ends within the
// platform client's time-outs, and nothing it touches is freed before.
class LuBackgroundLoader : public QObject {
    Q_OBJECT

public:
    explicit LuBackgroundLoader(QString url, QObject* parent = nullptr);
    ~LuBackgroundLoader() override;

    // Starts the fetch; once only.
    void Start();

signals:
    // |answered|: a response body arrived; |image| is null unless it was a picture.
    void PictureFetchedSignal(bool answered, QImage image);

private:
    const QString url_;
    std::thread thread_;
};
