/*
 * Turns the merged JSON configuration and the layout list into a LuConfig, and checks the shape of
 * the keys reserved for the local file. From() reports no errors: a missing or mistyped value
 * becomes a default, zero or empty, and some numbers are clamped. LocalKeysProblem() is the strict
 * counterpart, returning a message for the first bad key it finds. It has to run before From(),
 * which would quietly read a token of the wrong type as empty, meaning no token is asked for.
 */
#include "app/luconfig.h"

#include <algorithm>

#include "preview/luptzaccess.h"

namespace {

// The start-up grid is the third entry of the layout list.
constexpr int kStartLayoutIndex = 2;

// "enable" must be the JSON value true; 1 or "true" counts as off. An element that is not a whole
// number becomes 0, so [10, "a", 800, 600] gives y = 0.
std::optional<std::array<int, 4>> RectOf(const QJsonObject& pos) {
    const QJsonValue rect = pos.value("rect");
    if (!pos.value("enable").toBool() || !rect.isArray() || rect.toArray().size() != 4) {
        return std::nullopt;
    }
    const QJsonArray r = rect.toArray();
    return std::array<int, 4>{r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()};
}

// A list of two or three values is treated as no border at all, not padded, so callers see only
// sizes 0, 1 or 4.
std::vector<int> BorderOf(const QJsonValue& border) {
    const QJsonArray b = border.toArray();
    if (!border.isArray() || (b.size() != 4 && b.size() != 1)) {
        return {};
    }
    std::vector<int> values;
    for (const QJsonValue& v : b) {
        values.push_back(v.toInt());
    }
    return values;
}

const char kControlApiKey[] = "control_api";
const char kLauncherApiKey[] = "launcher_api";
const char kCaptureCacheKey[] = "capture_cache_mb";
// A pebibyte: far above any disk, low enough that the byte count fits its type.
constexpr double kMaxCaptureCacheMb = 1024.0 * 1024.0 * 1024.0;

LuApiAccess AccessOf(const QJsonValue& value) {
    LuApiAccess access;
    const QJsonObject object = value.toObject();
    // Without "bind" the struct's default address stays. "token_file" is not read here, so it must
    // already have been resolved into "token".
    if (object.contains("bind")) access.bind = object.value("bind").toString();
    access.token = object.value("token").toString();
    return access;
}

}  // namespace

const QStringList& LuConfig::LocalOnlyKeys() {
    static const QStringList keys{QString::fromLatin1(kControlApiKey),
                                  QString::fromLatin1(kLauncherApiKey),
                                  QString::fromLatin1(kCaptureCacheKey)};
    return keys;
}

QString LuConfig::LocalKeysProblem(const QJsonObject& object) {
    for (const char* key : {kControlApiKey, kLauncherApiKey}) {
        if (!object.contains(key)) continue;
        const QJsonValue value = object.value(key);
        if (!value.isObject()) return QStringLiteral("\"%1\" is not an object").arg(key);
        for (const char* field : {"bind", "token", "token_file"}) {
            const QJsonValue v = value.toObject().value(field);
            // An absent field is fine, but an explicit null is not undefined and is refused like a
            // number.
            if (!v.isUndefined() && !v.isString()) {
                return QStringLiteral("\"%1\".\"%2\" is not text").arg(key, field);
            }
        }
    }
    if (object.contains(kCaptureCacheKey)) {
        const QJsonValue v = object.value(kCaptureCacheKey);
        const double mb = v.toDouble();
        // The order matters: type and range are tested before the cast to qint64, which is
        // undefined for a double out of range. The cast drops the fraction, so 1.5 becomes 1,
        // differs from 1.5 and is refused, while 256 passes.
        if (!v.isDouble() || mb < 0 || mb > kMaxCaptureCacheMb ||
            mb != static_cast<double>(static_cast<qint64>(mb))) {
            return QStringLiteral("\"%1\" is not a whole number of MiB").arg(kCaptureCacheKey);
        }
    }
    return QString();
}

LuConfig LuConfig::From(const QJsonObject& object, const QJsonArray& layouts) {
    LuConfig c;
    c.layouts = layouts;

    c.name = object.value("name").toString();
    c.move = object.value("move").toBool();
    c.header = object.value("header").toInt();
    c.tool = object.value("tool").toInt();
    c.taskbar = object.value("taskbar").toInt();
    c.topmost = object.value("topmost").toInt();
    c.port = static_cast<quint16>(object.value("port").toInt());
    c.control_api = AccessOf(object.value(kControlApiKey));
    // Tested for presence because a missing key would read as 0, which means keep no captures. A
    // value of 64 gives 64 * 1048576 = 67108864 bytes.
    if (object.contains(kCaptureCacheKey)) {
        c.capture_cache_bytes =
            static_cast<qint64>(object.value(kCaptureCacheKey).toDouble()) * kMiB;
    }
    c.rect = RectOf(object.value("pos").toObject());

    const QJsonObject style = object.value("style").toObject();
    if (style.contains("skin")) {
        c.skin = style.value("skin").toString();
    }
    if (style.contains("resources")) {
        c.local_resources = style.value("local_res").toBool();
    }
    if (style.contains("image")) {
        c.image = style.value("image").toString();
    }
    c.border = BorderOf(style.value("border"));

    // With two layouts or fewer the start layout stays an empty object.
    if (layouts.size() > kStartLayoutIndex) {
        c.start_layout = layouts.at(kStartLayoutIndex).toObject();
    }
    c.param = object.value("param").toObject();
    // The member's initial value serves as the fallback, so the default is stated only in the
    // struct. A configured 0 or negative count is raised to 1, since no start could run with none
    // allowed.
    c.max_parallel_starts =
        std::max(1, object.value("max_parallel_starts").toInt(c.max_parallel_starts));
    c.start_interval_ms = std::max(0, object.value("start_interval_ms").toInt(c.start_interval_ms));
    c.streams = LuStreamSettings::From(c.param);
    c.ptz_pad = c.param.value("ptzctrl").toInt(0) == 1;
    // A missing speed gives 2, 0 is raised to 1 and 12 is cut to 9.
    c.ptz_speed = std::clamp(c.param.value("ctrlspeed").toInt(2), 1, 9);
    c.ptz_access = LuPtzAccessKeys(c.param);
    return c;
}
