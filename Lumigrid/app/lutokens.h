// The control API's token as the display program's configuration gives it: the "token" itself
// or the first line of its "token_file".
#pragma once

#include <QJsonObject>
#include <QString>

// Puts the token "control_api"."token_file" names into "control_api"."token" of |config|, the
// object read from |config_path|, and warns once for each file holding the token that others
// can read. False, with |why|, when the token cannot be had (both keys set, file unreadable).
bool LuResolveControlToken(QJsonObject* config, const QString& config_path, QString* why);
