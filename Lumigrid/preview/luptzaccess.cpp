/*
 * Builds the JSON text that tells a plug-in how to reach a camera's control, using one table that
 * maps each "onvif_*" key to its short name. Both functions walk that table, so a row added there
 * is kept by the filter and written into the text alike.
 */
#include "preview/luptzaccess.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

struct Key {
    const char* channel_key;
    const char* access_key;
    const char* fallback;  // the channel's own key when neither names it; null: none
};

constexpr Key kKeys[] = {
    {"onvif_port", "port", nullptr},
    {"onvif_path", "path", nullptr},
    {"onvif_user", "user", "user"},
    {"onvif_pwd", "pwd", "pwd"},
};

}  // namespace

QByteArray LuPtzAccessText(const QJsonObject& channel, const QJsonObject& defaults) {
    QJsonObject access;
    for (const Key& key : kKeys) {
        QJsonValue value = channel.value(key.channel_key);
        // Only an absent key moves on to the next source: an explicit null or "" in the channel
        // counts as named and hides the defaults.
        if (value.isUndefined()) value = defaults.value(key.channel_key);
        if (value.isUndefined() && key.fallback != nullptr) value = channel.value(key.fallback);
        if (!value.isUndefined()) access[key.access_key] = value;
    }
    return QJsonDocument(access).toJson(QJsonDocument::Compact);
}

QJsonObject LuPtzAccessKeys(const QJsonObject& object) {
    QJsonObject keys;
    for (const Key& key : kKeys) {
        if (object.contains(key.channel_key)) keys[key.channel_key] = object.value(key.channel_key);
    }
    return keys;
}
