/*
 * Passes configuration and layouts through the schema checker in the common library, which works
 * on text: each document is serialized, checked and parsed again.
 */
#include "app/luconfigcheck.h"

#include <QJsonDocument>

#include <string>

#include "ConfigCheck.h"

namespace {

QJsonDocument Checked(const QJsonDocument& doc, const char* file_name, const QString& schema) {
    const QByteArray text = doc.toJson(QJsonDocument::Compact);
    const std::string checked = lu::CheckAndReport(
        file_name, std::string(text.constData(), static_cast<size_t>(text.size())),
        schema.toStdString());
    // Should the returned text not parse, the document is null and the callers' object() or
    // array() gives an empty result instead of failing.
    return QJsonDocument::fromJson(QByteArray::fromStdString(checked));
}

}  // namespace

QJsonObject LuCheckedConfig(const QJsonObject& config, const QString& resources_dir) {
    return Checked(QJsonDocument(config), "Lumigrid.json",
                   resources_dir + QStringLiteral("/Lumigrid.schema.json"))
        .object();
}

QJsonArray LuCheckedLayouts(const QJsonArray& layouts, const QString& resources_dir) {
    return Checked(QJsonDocument(layouts), "layout.json",
                   resources_dir + QStringLiteral("/layout.schema.json"))
        .array();
}
