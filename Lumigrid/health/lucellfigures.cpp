#include "health/lucellfigures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

namespace {

// Counters beyond 2^53 cannot come exactly through JSON's doubles; no preview gets there.
constexpr double kMaxCount = 9007199254740992.0;
// Larger than any picture FFmpeg decodes.
constexpr int kMaxPictureSide = 65535;
// Codec names of FFmpeg are short; a long one is not a codec name.
constexpr int kMaxCodecName = 32;

bool ReadCount(const QJsonObject& object, const char* key, double min, double max, bool optional,
               qint64* out, QString* why) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (optional && value.isUndefined()) return true;
    const double number = value.toDouble(NAN);
    if (!value.isDouble() || !(number >= min && number <= max) || std::floor(number) != number) {
        *why = QStringLiteral("\"%1\" is not an integer from %2 to %3")
                   .arg(QLatin1String(key))
                   .arg(min, 0, 'f', 0)
                   .arg(max, 0, 'f', 0);
        return false;
    }
    *out = static_cast<qint64>(number);
    return true;
}

}  // namespace

bool LuParseCellFigures(const QByteArray& text, LuCellFigures* figures, QString* why) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *why = error.error != QJsonParseError::NoError ? error.errorString()
                                                       : QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject object = document.object();
    LuCellFigures read;

    static const QRegularExpression kCodecName(
        QStringLiteral("^[A-Za-z0-9_-]{1,%1}$").arg(kMaxCodecName));
    const QJsonValue codec = object.value(QLatin1String("codec"));
    if (!codec.isString() || !kCodecName.match(codec.toString()).hasMatch()) {
        *why = QStringLiteral("\"codec\" is not a codec name");
        return false;
    }
    read.codec = codec.toString();

    struct Count {
        const char* key;
        double min;
        double max;
        qint64* out;
        bool optional;
    };
    qint64 width = 0;
    qint64 height = 0;
    const Count counts[] = {
        {"width", 0, kMaxPictureSide, &width, false},
        {"height", 0, kMaxPictureSide, &height, false},
        {"received", 0, kMaxCount, &read.received, false},
        {"shown", 0, kMaxCount, &read.shown, false},
        {"late", 0, kMaxCount, &read.late, false},
        {"hidden", 0, kMaxCount, &read.hidden, false},
        {"bytes", 0, kMaxCount, &read.bytes, false},
        {"reconnects", 0, kMaxCount, &read.reconnects, false},
        {"last_picture_age_ms", -1, kMaxCount, &read.last_picture_age_ms, false},
        // Added later: older plug-ins do not report them.
        {"behind_ms", 0, kMaxCount, &read.behind_ms, true},
        {"skipped", 0, kMaxCount, &read.skipped, true},
    };
    for (const Count& count : counts) {
        if (!ReadCount(object, count.key, count.min, count.max, count.optional, count.out, why)) {
            return false;
        }
    }
    read.width = static_cast<int>(width);
    read.height = static_cast<int>(height);

    const QJsonValue viewable = object.value(QLatin1String("viewable"));
    if (!viewable.isBool()) {
        *why = QStringLiteral("\"viewable\" is not true or false");
        return false;
    }
    read.viewable = viewable.toBool();
    const QJsonValue skipping = object.value(QLatin1String("skipping"));
    if (!skipping.isUndefined() && !skipping.isBool()) {
        *why = QStringLiteral("\"skipping\" is not true or false");
        return false;
    }
    read.skipping = skipping.toBool(false);
    *figures = read;
    return true;
}
