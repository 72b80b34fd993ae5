#pragma once

#include <QByteArray>
#include <QJsonDocument>

// Reads JSON text a peer sent (request bodies) into a QJsonDocument.
//
// Qt 5's parser leaks the earlier value of a key repeated in an object when that value is an
// array or an object, so a peer repeating keys could grow the wall with every request. Text
// with repeated keys is rewritten before Qt sees it; the last value of a repeated key wins, as
// in Qt. Text that is not JSON gives a null document.
QJsonDocument LuJsonFromPeer(const QByteArray& text);
