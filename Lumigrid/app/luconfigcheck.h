// The configuration and layout files as read, checked against their schemas in resources/.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// |config| (read from Lumigrid.json) with every value that breaks a rule of
// resources/Lumigrid.schema.json replaced by its default; each such key is named on standard
// error and in the log.
QJsonObject LuCheckedConfig(const QJsonObject& config, const QString& resources_dir);

// The same for the layouts of layout.json and resources/layout.schema.json.
QJsonArray LuCheckedLayouts(const QJsonArray& layouts, const QString& resources_dir);
