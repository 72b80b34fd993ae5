// PNG encoding of captures, tuned for speed: a capture is answered while the wall plays.
#pragma once

#include <QByteArray>
#include <QImage>

// The PNG file of |image|, empty when it cannot be encoded. Any thread. An image without a
// pixel that is not fully opaque is written as RGB, any other as RGBA: a reader decodes the
// same pixels either way.
//
// Every row is filtered with Paeth and compressed with zlib's run-length strategy: on a
// 1916x1010 capture of the wall that took a quarter of the time of Qt's writer at quality 20
// (libpng's adaptive filters, zlib level 7) and gave a smaller file.
QByteArray LuEncodePng(const QImage& image);
