/*
 * Resolves the control API's token setting within the configuration object, so that later readers
 * need to look only at "token".
 */
#include "app/lutokens.h"

#include <string>

#include "TokenFile.h"
#include "app/stdafx.h"

bool LuResolveControlToken(QJsonObject* config, const QString& config_path, QString* why) {
    if (!config->contains("control_api")) return true;
    QJsonObject api = config->value("control_api").toObject();
    lu::TokenSetting setting;
    setting.token = api.value("token").toString().toStdString();
    setting.token_file = api.value("token_file").toString().toStdString();
    const std::string path = LuStr(config_path);
    std::string token;
    std::string problem;
    // On failure the configuration is left exactly as it was, because only copies have been
    // touched so far.
    if (!lu::ResolveToken(setting, path, &token, nullptr, &problem)) {
        *why = QStringLiteral("\"control_api\": ") + QString::fromStdString(problem);
        return false;
    }
    api["token"] = QString::fromStdString(token);
    // Leaving "token_file" beside the resolved token would look like both keys being set, which is
    // refused.
    api.remove("token_file");
    // The object was taken by value, so the edits reach the configuration only through this
    // insert.
    config->insert("control_api", api);
    return true;
}
