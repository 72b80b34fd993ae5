// Fetches the main window's background picture over HTTP.
#pragma once

#include <QImage>
#include <QString>

// What a fetch brought back.
struct LuFetchedPicture {
    bool answered = false;  // a response body arrived (it may be no picture)
    QImage image;           // null unless the body was a picture
};

// Blocks for at most the platform client's time-outs. A fetch touches no widget and no
// shared state (a client of its own, a QImage rather than a QPixmap), so it may run on any
// thread and several may run at once.
class LuBackgroundFetch {
public:
    explicit LuBackgroundFetch(QString url);

    LuFetchedPicture Run() const;

private:
    const QString url_;
};
