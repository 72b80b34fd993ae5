/*
 * Encodes and saves a grabbed picture, adding its text as "result"; a null image returns the reply
 * untouched.
 */
#include "capture/lucapture.h"

#include "canvas/lusceneitem.h"

QJsonObject LuFinishCapture(const LuCapture& capture) {
    if (capture.image.isNull()) {
        return capture.reply;
    }
    QJsonObject reply = capture.reply;
    reply["result"] = LuSceneItem::SaveAndEncode(capture.image, capture.target);
    return reply;
}
