// Feeds arbitrary JSON as layout entries to a canvas on an offscreen display: the
// first byte picks the entry point, the rest is the entry.
#include <QApplication>
#include <QByteArray>
#include <QJsonObject>
#include <QMargins>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/jsontext.h"
#include "canvas/lucanvas.h"
#include "preview/videomanager.h"

namespace {

QApplication* g_app_ = nullptr;

QMargins MarginsOf(const QJsonObject& entry) {
    const QJsonArray a = entry.value("layout_mg").toArray();
    if (a.size() != 4) return QMargins(-1, -1, -1, -1);
    return QMargins(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

QSize SpacingOf(const QJsonObject& entry) {
    const QJsonArray a = entry.value("layout_hvs").toArray();
    if (a.size() != 2) return QSize(-1, -1);
    return QSize(a[0].toInt(), a[1].toInt());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_app_ = new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    // Qt's own parser leaks on repeated keys, which would hide the canvas's findings.
    QJsonObject entry = LuJsonFromPeer(text).object();

    LuCanvas canvas(*VideoManager::Instance());
    canvas.resize(640 + data[0] % 7 * 100, 360 + data[0] % 5 * 100);
    switch (data[0] % 5) {
        case 0:
            canvas.SwitchLayout(entry);
            break;
        case 1:
            canvas.UpdateLayout(entry);
            break;
        case 2: {
            QSize grid(entry.value("column").toInt(), entry.value("row").toInt());
            canvas.GenerateLayout(grid, MarginsOf(entry), SpacingOf(entry));
            break;
        }
        case 3:
            canvas.InitCanvas(entry);
            canvas.SwitchLayout(entry);
            break;
        case 4:
            canvas.UpdateItemShow(entry);
            break;
    }
    // A later resize lays the accepted entry out again at another size.
    canvas.resize(canvas.width() / 2 + 1, canvas.height() / 3 + 1);
    QApplication::processEvents();
    return 0;
}
