/*
 * Reads the stream settings out of JSON and turns them, with a channel's own overrides, into a
 * stream pick and packed options. From begins with the defaults and lets each reader replace its
 * field only with an accepted value; a refused one is logged and the default stays. PickFor and
 * OptionsFor then look at the channel object before the settings. Their results are separate: the
 * options do not carry the pick.
 */
#include "preview/lustreoptions.h"

#include "app/stdafx.h"

namespace {

constexpr char kTransportKey[] = "rtsp_transport";
constexpr char kSubstreamKey[] = "substream";
constexpr char kStreamKey[] = "stream";
constexpr char kMaxBehindKey[] = "max_behind_ms";

const char* TransportName(LU_RTSP_TRANSPORT_ t) {
    switch (t) {
        case LU_RTSP_TRANSPORT_UDP:
            return "udp";
        case LU_RTSP_TRANSPORT_AUTO:
            return "auto";
        default:
            return "tcp";
    }
}

// False, logged, for a value that names no transport; |out| then stays as it was.
bool ReadTransport(const QJsonObject& object, const char* whose, LU_RTSP_TRANSPORT_* out) {
    // A missing key is no mistake, so it is not logged.
    if (!object.contains(kTransportKey)) return false;
    const QString text = object.value(kTransportKey).toString().trimmed().toLower();
    if (text == QLatin1String("tcp")) {
        *out = LU_RTSP_TRANSPORT_TCP;
    } else if (text == QLatin1String("udp")) {
        *out = LU_RTSP_TRANSPORT_UDP;
    } else if (text == QLatin1String("auto")) {
        *out = LU_RTSP_TRANSPORT_AUTO;
    } else {
        LU_WARN("{} \"{}\" of the {} is none of tcp, udp, auto; {} is used", kTransportKey,
                LuStr(object.value(kTransportKey).toVariant().toString()), whose,
                TransportName(*out));
        return false;
    }
    return true;
}

void ReadSubstream(const QJsonObject& param, LuStreamSettings* s) {
    if (!param.contains(kSubstreamKey)) return;
    const QJsonValue value = param.value(kSubstreamKey);
    if (!value.isObject()) {
        LU_WARN("{} of the settings is not an object; sub-streams stay off", kSubstreamKey);
        return;
    }
    const QJsonObject o = value.toObject();
    const QJsonValue enabled = o.value("enabled");
    // An object that gives only max_cell_width leaves sub-streams off, since substream then keeps
    // its default.
    if (enabled.isBool()) {
        s->substream = enabled.toBool();
    } else if (!enabled.isUndefined()) {
        LU_WARN("{}.enabled of the settings is not true or false; sub-streams stay off",
                kSubstreamKey);
    }
    const QJsonValue width = o.value("max_cell_width");
    if (width.isUndefined()) return;
    const double w = width.toDouble(-1);
    // The range test comes before the cast, which is undefined for a double outside int's range.
    // 960 passes; 960.5 becomes 960 in the cast, differs and is refused; a string is no double and
    // is refused too.
    if (width.isDouble() && w >= 1 && w <= 100000 && w == static_cast<int>(w)) {
        s->max_cell_width = static_cast<int>(w);
    } else {
        LU_WARN("{}.max_cell_width of the settings is no width in pixels; {} is used",
                kSubstreamKey, s->max_cell_width);
    }
}

void ReadMaxBehind(const QJsonObject& param, LuStreamSettings* s) {
    const QJsonValue value = param.value(kMaxBehindKey);
    if (value.isUndefined()) return;
    const double ms = value.toDouble(-1);
    // 0 needs its own case because it lies below the minimum: 0 and 100 are accepted, while 50 and
    // 250.5 leave the field as it was.
    if (value.isDouble() && ms == static_cast<int>(ms) &&
        (ms == 0 ||
         (ms >= LuStreamSettings::kMinMaxBehindMs && ms <= LuStreamSettings::kMaxMaxBehindMs))) {
        s->max_behind_ms = static_cast<int>(ms);
        return;
    }
    LU_WARN(
        "{} of the settings is neither 0 (never skip) nor whole milliseconds from {} to {}; {} "
        "is used",
        kMaxBehindKey, LuStreamSettings::kMinMaxBehindMs, LuStreamSettings::kMaxMaxBehindMs,
        s->max_behind_ms);
}

}  // namespace

LuStreamSettings LuStreamSettings::From(const QJsonObject& param) {
    LuStreamSettings s;
    ReadTransport(param, "settings", &s.transport);
    ReadSubstream(param, &s);
    ReadMaxBehind(param, &s);
    return s;
}

LuStreamPick LuStreamSettings::PickFor(const QJsonObject& channel) const {
    // An unknown name falls through to the settings, so it acts like a missing key apart from the
    // log line.
    if (channel.contains(kStreamKey)) {
        const QString text = channel.value(kStreamKey).toString().trimmed().toLower();
        if (text == QLatin1String("main")) return LuStreamPick::kMain;
        if (text == QLatin1String("sub")) return LuStreamPick::kSub;
        LU_WARN("{} \"{}\" of the channel object is neither main nor sub; ignored", kStreamKey,
                LuStr(channel.value(kStreamKey).toVariant().toString()));
    }
    return substream ? LuStreamPick::kByCellWidth : LuStreamPick::kMain;
}

int LuStreamSettings::OptionsFor(const QJsonObject& channel) const {
    // A copy, so the channel's transport applies to this start alone. The result of ReadTransport
    // can be ignored: on false the copy still holds the settings' transport.
    LU_RTSP_TRANSPORT_ transport = this->transport;
    ReadTransport(channel, "channel object", &transport);
    return LuPreviewWithMaxBehind(static_cast<int>(transport), max_behind_ms);
}
