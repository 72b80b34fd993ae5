/*
 * Swaps the look of the whole application from one skin to another. Load registers the skin's
 * resource bundle, then reads the style sheet beside it and takes both the palette colour and the
 * sheet text from those bytes. PathOf builds every path from folder fields that Load fills on its
 * first call, so a later Load and the destructor arrive at the path that was registered.
 */
#include "window/luskin.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QPalette>
#include <QResource>

#include "app/stdafx.h"

namespace {

// The skin names its palette colour ("#rrggbb") at a fixed place in its first comment.
constexpr int kPaletteColourOffset = 20;
constexpr int kPaletteColourLength = 7;
// The skins' folder is the application's, not the started file's: a link such as
// <prefix>/bin/lumigrid must not leave the wall without its skin.
const char* const kSkinFolder = "Lumigrid";

}  // namespace

LuSkin::~LuSkin() {
    if (!name_.isEmpty()) {
        QResource::unregisterResource(PathOf(name_, "rcc"));
    }
}

QString LuSkin::PathOf(const QString& skin, const char* suffix) const {
    return QStringLiteral("%1/resources/skins/%2/%3.%4")
        .arg(app_dir_, app_name_, skin, QLatin1String(suffix));
}

bool LuSkin::Load(const QString& skin) {
    if (app_dir_.isEmpty()) {
        app_dir_ = QCoreApplication::applicationDirPath();
    }
    if (app_name_.isEmpty()) {
        app_name_ = QLatin1String(kSkinFolder);
    }
    LU_DEBUG("Lumigrid::SetSkinStyle: {}", LuStr(app_name_));

    // Unregistering takes the path used for registering, so this has to run before name_ changes.
    if (!name_.isEmpty()) {
        QResource::unregisterResource(PathOf(name_, "rcc"));
    }
    name_ = skin;

    const QString rcc_path = PathOf(skin, "rcc");
    if (!QResource::registerResource(rcc_path)) {
        LU_WARN("Lumigrid::SetSkinStyle registerResource false: {}", LuStr(rcc_path));
        return false;
    }
    const QString qss_path = PathOf(skin, "qss");
    QFile qss_file(qss_path);
    if (!qss_file.open(QIODevice::ReadOnly)) {
        LU_WARN("Lumigrid::SetSkinStyle qss_file.open false: {}", LuStr(qss_path));
        return false;
    }
    const QByteArray data = qss_file.readAll();
    qss_file.close();

    // Bytes 20 to 26 of the file; one that ends earlier yields fewer bytes or none.
    QByteArray colour_name = data.mid(kPaletteColourOffset, kPaletteColourLength);
    const int colour_end = colour_name.indexOf('\0');
    if (colour_end >= 0) {
        colour_name.truncate(colour_end);
    }
    const QColor colour(QString::fromLatin1(colour_name));
    // Without a valid colour the palette stays as it was, and Load still applies the sheet and
    // succeeds.
    if (colour.isValid()) {
        QApplication::setPalette(QPalette(colour));
    } else {
        LU_WARN("Lumigrid::SetSkinStyle no palette colour at offset 20: {}", LuStr(qss_path));
    }

    const int text_end = data.indexOf('\0');
    qApp->setStyleSheet(QString::fromUtf8(text_end >= 0 ? data.left(text_end) : data));
    return true;
}
