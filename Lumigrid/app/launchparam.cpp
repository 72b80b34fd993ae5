/*
 * Builds the configuration that LuConfig::From later converts. The launch argument is
 * percent-decoded, matched against a prefix, stripped to its JSON body and laid over a copy of the
 * configuration, and the outcome is either that merged object or an exit code. The built-in
 * objects and the two parse helpers supply the inputs for the case without a usable file and the
 * case with one.
 */
#include "app/launchparam.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>

#include "Redact.h"
#include "app/luconfig.h"
#include "app/stdafx.h"

namespace {

const QString kQuotedMonitorPrefix = QStringLiteral("monitor://\"");
const QString kLumigridPrefix = QStringLiteral("lumigrid://");

// Only JSON numbers count: the text "80" gives 0, and so does 1.5, because toInt falls back to its
// default for a number that is not whole.
int IntOf(const QJsonValue& v) {
    return v.isDouble() ? v.toInt(0) : 0;
}

}  // namespace

// Uses the keys LuConfig::From reads: "enable" false yields no window rectangle, and "ptzctrl" 0
// leaves the camera-control pad off.
QJsonObject BuiltInConfig() {
    QJsonObject param{
        {"win", 1},
        {"controlbar", 1},
        {"ptzctrl", 0},
        {"ctrlspeed", 2},
        {"color", QJsonArray{"0xff0000", "0xff0000", "0xff0000", "0xff0000"}},
        {"plateform", QJsonArray{}},
    };
    return QJsonObject{
        {"name", "Lumigrid"},
        {"prefix", "monitor://"},
        {"port", 25559},
        {"header", 1},
        {"tool", 1},
        {"taskbar", 1},
        {"move", 1},
        {"pos", QJsonObject{{"enable", false}}},
        {"style", QJsonObject{{"background", 0}, {"border", QJsonArray{0, 0, 0, 0}}}},
        {"param", param},
    };
}

QJsonArray BuiltInLayouts() {
    return QJsonArray{QJsonObject{
        {"name", "1x1"},
        {"column", 1},
        {"row", 1},
        {"layout_mg", QJsonArray{10, 10, 10, 10}},
        {"layout_hvs", QJsonArray{10, 10}},
        {"layout", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}},
    }};
}

// Broken text gives a null document and a top-level array holds no object, so both end as the same
// empty object.
QJsonObject ParseConfigText(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

QJsonArray ParseLayoutText(const QByteArray& text) {
    return QJsonDocument::fromJson(text).array();
}

QString MaskSecrets(const QString& text) {
    // The launch text may carry a device password; it must never reach a log file.
    return QString::fromStdString(lu::Redact(LuStr(text)));
}

LaunchDecision ProcessLaunchParameter(const QJsonObject& config_in, int argc, const QString& arg) {
    LaunchDecision d;
    QJsonObject config = config_in;

    LU_DEBUG("argc :{}, argv :{}", argc, LuStr(MaskSecrets(arg)));
    QString text = QUrl::fromPercentEncoding(arg.toUtf8());
    LU_DEBUG("fromPercentEncoding req_argv :{}", LuStr(MaskSecrets(text)));

    QString prefix = config.value("prefix").toString();
    // This prefix includes the opening quote, so stripping the prefix later removes that quote
    // too, and only the closing one has to be cut here. Both fixed prefixes override the
    // configured one.
    if (text.startsWith(kQuotedMonitorPrefix)) {
        prefix = kQuotedMonitorPrefix;
        if (text.endsWith('"')) {
            LU_DEBUG("param endsWith: \" should be remove");
            text.chop(1);
        }
        LU_DEBUG("replace prefix after:{}", LuStr(prefix));
    } else if (text.startsWith(kLumigridPrefix)) {
        prefix = kLumigridPrefix;
        LU_DEBUG("replace prefix :{}", LuStr(prefix));
    }

    // A mismatch ends with exit code 0, while unusable JSON further down ends with -1. An empty
    // configured prefix matches every text.
    if (!text.startsWith(prefix)) {
        LU_ERROR("前缀不匹配 : {} not match: {}", LuStr(prefix), LuStr(MaskSecrets(text)));
        d.proceed = false;
        d.exit_code = 0;
        return d;
    }

    QString body = text;
    // An empty prefix would make remove() a no-op anyway; keep it explicit.
    if (!prefix.isEmpty()) body.remove(prefix, Qt::CaseSensitive);
    if (body.endsWith('/')) {
        body.chop(1);
        LU_DEBUG("remove param_tmp last /: {}", LuStr(MaskSecrets(body)));
    }

    const QJsonObject launch = QJsonDocument::fromJson(body.toUtf8()).object();
    // Broken JSON, a top-level array and a bare {} all arrive here as an empty object and are
    // refused alike.
    if (launch.isEmpty()) {
        LU_DEBUG("param_tmp to json err : {}", LuStr(MaskSecrets(body)));
        d.proceed = false;
        d.exit_code = -1;
        return d;
    }
    LU_DEBUG("param_tmp to json ok : {}", LuStr(MaskSecrets(body)));

    // This loop only warns; the loop at the end of the function is what keeps these values out of
    // the result.
    for (const QString& key : LuConfig::LocalOnlyKeys()) {
        if (launch.contains(key)) {
            LU_WARN(
                "launch parameter key \"{}\" ignored: only the local configuration file sets it",
                LuStr(key));
        }
    }

    QJsonObject param = config.value("param").toObject();
    static const char* const kDeviceKeys[] = {"dev_type", "ip", "port", "user", "pwd", "channels"};
    bool device_form = true;
    // Tests presence, not type: a "port" given as text still selects the device form and is then
    // converted to 0. When all six keys are there, a "plateform" in the launch text is not read.
    for (const char* key : kDeviceKeys) device_form = device_form && launch.contains(key);

    if (device_form) {
        param["dev_type"] = IntOf(launch.value("dev_type"));
        param["ip"] = launch.value("ip").toString();
        param["port"] = IntOf(launch.value("port"));
        param["user"] = launch.value("user").toString();
        param["pwd"] = launch.value("pwd").toString();
        param["channels"] = launch.value("channels").toArray();
        // Where the device's camera control answers, for the channels played on it.
        for (const char* key : {"onvif_port", "onvif_path", "onvif_user", "onvif_pwd"}) {
            if (launch.contains(key)) param[key] = launch.value(key);
        }
    } else if (launch.contains("plateform") && launch.value("plateform").isArray()) {
        param["plateform"] = launch.value("plateform").toArray();
        LU_DEBUG("contains(plateform):");
    } else {
        LU_DEBUG("param err : {}", LuStr(MaskSecrets(body)));
        d.proceed = false;
        d.exit_code = -1;
        return d;
    }

    // Stream settings may come with the wall as well as from the configuration file.
    for (const char* key : {"rtsp_transport", "substream"}) {
        // Copied with its type unchecked, replacing the configuration file's value; LuConfig::From
        // hands the whole "param" object to LuStreamSettings::From.
        if (launch.contains(key)) param[key] = launch.value(key);
    }
    if (launch.contains("toolbar")) config["tool"] = IntOf(launch.value("toolbar"));
    if (launch.contains("winnum")) param["win"] = IntOf(launch.value("winnum"));
    // All four keys are needed, otherwise the configured position stays. For x 10, y 20, w 800, h
    // 600 the rect is [10,20,800,600], and "enable" must be true or RectOf would ignore it.
    if (launch.contains("x") && launch.contains("y") && launch.contains("w") &&
        launch.contains("h")) {
        config["pos"] = QJsonObject{
            {"rect", QJsonArray{IntOf(launch.value("x")), IntOf(launch.value("y")),
                                IntOf(launch.value("w")), IntOf(launch.value("h"))}},
            {"enable", true},
        };
    }
    if (launch.contains("hp_port")) config["port"] = IntOf(launch.value("hp_port"));
    if (launch.contains("title")) config["header"] = IntOf(launch.value("title"));
    if (launch.contains("style")) {
        // The launch style replaces the configured one as a whole; keys it leaves out are not
        // merged in. A border of 3 is widened to [3,3,3,3] because BorderOf accepts only arrays.
        QJsonObject style = launch.value("style").toObject();
        if (style.contains("border") && !style.value("border").isArray()) {
            const int n = IntOf(style.value("border"));
            style["border"] = QJsonArray{n, n, n, n};
        }
        config["style"] = style;
    }

    // param is a copy taken out of config, so without this write-back every change made to it
    // above would be lost.
    config["param"] = param;
    // Whatever the merge above comes to copy one day, who may drive the wall stays the
    // local file's decision.
    for (const QString& key : LuConfig::LocalOnlyKeys()) {
        // Compares with config_in, which is never modified. A key the local file lacks is removed,
        // so later readers find it absent and not set from the launch text.
        if (config_in.contains(key)) {
            config[key] = config_in.value(key);
        } else {
            config.remove(key);
        }
    }
    d.config = config;
    return d;
}
