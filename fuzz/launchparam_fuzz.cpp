// Feeds arbitrary bytes as the launch argument, the configuration file and the
// layout file, and through the log masking of launch texts.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/launchparam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString text = QString::fromUtf8(bytes);

    static const QJsonObject built_in = BuiltInConfig();
    LaunchDecision d = ProcessLaunchParameter(built_in, 2, text);
    if (d.proceed && d.config.isEmpty()) __builtin_trap();

    // The launch argument merged into a configuration read from the same bytes.
    const QJsonObject config = ParseConfigText(bytes);
    if (!config.isEmpty()) ProcessLaunchParameter(config, 2, text);

    ParseLayoutText(bytes);

    const QString masked = MaskSecrets(text);
    (void)masked;
    return 0;
}
