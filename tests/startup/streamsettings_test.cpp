// How the stream settings of the configuration, the launch parameter and a channel object
// decide the options a start hands to the plug-in.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "app/launchparam.h"
#include "app/luconfig.h"

namespace {

struct StreamSettingsCase {
    const char* name;
    const char* configured;  // "rtsp_transport" of the file's "param", or null
    const char* launched;    // "rtsp_transport" of the launch parameter, or null
    const char* channel;     // the channel object
    int options;
};

void PrintTo(const StreamSettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamSettingsTest : public ::testing::TestWithParam<StreamSettingsCase> {};

TEST_P(StreamSettingsTest, ChannelOverLaunchOverFileOverDefault) {
    const StreamSettingsCase& c = GetParam();
    QJsonObject config = BuiltInConfig();
    if (c.configured != nullptr) {
        QJsonObject param = config.value("param").toObject();
        param["rtsp_transport"] = c.configured;
        config["param"] = param;
    }
    QJsonObject launch{{"plateform", QJsonArray{}}};
    if (c.launched != nullptr) launch["rtsp_transport"] = c.launched;
    const QByteArray json = QJsonDocument(launch).toJson(QJsonDocument::Compact);
    LaunchDecision d = ProcessLaunchParameter(
        config, 2, "monitor://" + QString::fromUtf8(QUrl::toPercentEncoding(json)));
    ASSERT_TRUE(d.proceed);

    const LuConfig settings = LuConfig::From(d.config, QJsonArray{});
    const QJsonObject channel = QJsonDocument::fromJson(c.channel).object();
    EXPECT_EQ(settings.streams.OptionsFor(channel), c.options);
}

INSTANTIATE_TEST_SUITE_P(
    Transport, StreamSettingsTest,
    ::testing::Values(
        StreamSettingsCase{"DefaultIsTcp", nullptr, nullptr, "{}", LU_RTSP_TRANSPORT_TCP},
        StreamSettingsCase{"FileSetsUdp", "udp", nullptr, "{}", LU_RTSP_TRANSPORT_UDP},
        StreamSettingsCase{"LaunchOverFile", "udp", "auto", "{}", LU_RTSP_TRANSPORT_AUTO},
        StreamSettingsCase{"ChannelOverAll", "udp", "auto", R"({"rtsp_transport":"tcp"})",
                           LU_RTSP_TRANSPORT_TCP},
        StreamSettingsCase{"ChannelAuto", nullptr, nullptr, R"({"rtsp_transport":"auto"})",
                           LU_RTSP_TRANSPORT_AUTO},
        StreamSettingsCase{"CaseAndBlanksIgnored", nullptr, nullptr,
                           R"({"rtsp_transport":" UDP "})", LU_RTSP_TRANSPORT_UDP},
        StreamSettingsCase{"UnknownInFileKeepsDefault", "sctp", nullptr, "{}",
                           LU_RTSP_TRANSPORT_TCP},
        StreamSettingsCase{"UnknownInChannelKeepsSetting", "udp", nullptr,
                           R"({"rtsp_transport":7})", LU_RTSP_TRANSPORT_UDP}),
    [](const ::testing::TestParamInfo<StreamSettingsCase>& info) { return info.param.name; });

TEST(StreamSettings, ShippedFileAsksForTcp) {
    QFile file(QStringLiteral(LU_BIN_DIR "/resources/Lumigrid.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject config = ParseConfigText(file.readAll());
    ASSERT_FALSE(config.isEmpty());
    const LuConfig settings = LuConfig::From(config, QJsonArray{});
    EXPECT_EQ(settings.streams.transport, LU_RTSP_TRANSPORT_TCP);
    EXPECT_EQ(config.value("param").toObject().value("rtsp_transport").toString(), "tcp");
}

}  // namespace
