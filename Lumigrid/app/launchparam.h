// Turns the configuration file, the launch argument and the layout file into
// the configuration object and layout list the program runs with.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

struct LaunchDecision {
    bool proceed = true;  // false: leave at once with exit_code, no window
    int exit_code = 0;
    QJsonObject config;  // the merged configuration when proceed
};

// The object used when resources/Lumigrid.json cannot be opened.
QJsonObject BuiltInConfig();
// The list used when resources/layout.json cannot be opened.
QJsonArray BuiltInLayouts();

// Merges the launch argument |arg| (prefix + percent-encoded JSON) into |config|.
LaunchDecision ProcessLaunchParameter(const QJsonObject& config, int argc, const QString& arg);

// Parses configuration file content; an empty object means unusable.
QJsonObject ParseConfigText(const QByteArray& text);
// Parses layout file content; an empty array means unusable.
QJsonArray ParseLayoutText(const QByteArray& text);

// |text| with its secrets hidden (lu::Redact), for the launch text's log lines.
QString MaskSecrets(const QString& text);
