/*
 * Turns the JSON spelling of a stream transport into the integer that goes with a start. Both
 * entry points use one parser, which writes its result only for a word it knows, so each caller
 * fills in the fallback beforehand. For the settings that is the struct's default, for a channel
 * it is the settings' value.
 */
#include "lustreoptions.h"

#include "stdafx.h"

namespace {

constexpr char kTransportKey[] = "rtsp_transport";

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
    if (!object.contains(kTransportKey)) return false;
    // A value that is no string reads as empty text and ends in the warning branch; " UDP " passes
    // as "udp".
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

}  // namespace

LuStreamSettings LuStreamSettings::From(const QJsonObject& param) {
    LuStreamSettings s;
    ReadTransport(param, "settings", &s.transport);
    return s;
}

int LuStreamSettings::OptionsFor(const QJsonObject& channel) const {
    // With "udp" in the settings, a channel that says "auto" starts with auto and one that says
    // nothing starts with udp.
    LU_RTSP_TRANSPORT_ transport = this->transport;
    ReadTransport(channel, "channel object", &transport);
    return static_cast<int>(transport);
}
