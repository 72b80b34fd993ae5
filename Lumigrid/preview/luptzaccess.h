// How the plug-in reaches the camera control of a channel's device.
#pragma once

#include <QByteArray>
#include <QJsonObject>

// The access text (LU_SDK_SetPtzAccess) for |channel|: its "onvif_port", "onvif_path",
// "onvif_user" and "onvif_pwd", each falling back on the same key of |defaults|, and the user and
// password on the channel's own "user" and "pwd" after that. Keys neither has are left out
// (the plug-in's defaults: port 80, "/onvif/device_service").
QByteArray LuPtzAccessText(const QJsonObject& channel, const QJsonObject& defaults);

// The "onvif_*" keys of |object| (a launch object or "param").
QJsonObject LuPtzAccessKeys(const QJsonObject& object);
