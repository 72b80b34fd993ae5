// A capture of a video window taken on the GUI thread, and the rest of its work, done on any
// thread.
#pragma once

#include <QImage>
#include <QJsonObject>

#include "capture/lucapturestore.h"

struct LuCapture {
    QJsonObject reply;  // the whole reply when |image| is null, else all but "result"
    QImage image;
    LuCaptureTarget target;
};

// Saves the picture of |capture| and gives the reply: {"channel", "result": Base64 PNG}.
QJsonObject LuFinishCapture(const LuCapture& capture);
