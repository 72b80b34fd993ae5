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
#include "preview/luptzaccess.h"

namespace {

// One row of the precedence table. A null pointer leaves the key out of that source, which differs
// from a value that is present but not understood. |options| is compared as a whole int, so a
// stray bit beside the transport fails the row too.
struct StreamSettingsCase {
    const char* name;
    const char* configured;  // "rtsp_transport" of the file's "param", or null
    const char* launched;    // "rtsp_transport" of the launch parameter, or null
    const char* channel;     // the channel object
    int options;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const StreamSettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamSettingsTest : public ::testing::TestWithParam<StreamSettingsCase> {};

TEST_P(StreamSettingsTest, ChannelOverLaunchOverFileOverDefault) {
    const StreamSettingsCase& c = GetParam();
    QJsonObject config = BuiltInConfig();
    if (c.configured != nullptr) {
        // toObject() returns a copy, so the changed "param" has to be stored back into |config|;
        // without that the file's value would be lost.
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

    // Reads d.config, the merged result, and not |config|, which still lacks what the launch
    // parameter set.
    const LuConfig settings = LuConfig::From(d.config, QJsonArray{});
    const QJsonObject channel = QJsonDocument::fromJson(c.channel).object();
    // Equality with the bare transport constant works because the default bound packs to zero
    // bits, as OptionsZeroAskForEveryDefault checks below.
    EXPECT_EQ(settings.streams.OptionsFor(channel), c.options);
}

// A value that is not understood falls back to the next weaker source and is no error: the number
// 7 in a channel leaves the file's "udp" in force, and "sctp" in the file leaves the default, TCP.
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

// |configured| is JSON text and not a number, so that a row can also hold a fraction or a quoted
// string; null leaves "param" as the built-in configuration has it.
struct MaxBehindCase {
    const char* name;
    const char* configured;  // the "max_behind_ms" value of the file's "param", as JSON
    int ms;                  // the bound the plug-in reads from a start's options
};

void PrintTo(const MaxBehindCase& c, std::ostream* os) {
    *os << c.name;
}

class MaxBehindTest : public ::testing::TestWithParam<MaxBehindCase> {};

// The bound travels packed in the options of every start; options 0 mean the default, so a
// display program that knows nothing of it gets 500 ms.
TEST_P(MaxBehindTest, SettingReachesTheStartOptions) {
    const MaxBehindCase& c = GetParam();
    QJsonObject config = BuiltInConfig();
    if (c.configured != nullptr) {
        QJsonObject param = config.value("param").toObject();
        // A QJsonDocument holds an array or an object at its top, so the bare value is wrapped and
        // taken out again: 250.5 is parsed as [250.5] and read at index 0.
        param["max_behind_ms"] =
            QJsonDocument::fromJson(QByteArray("[") + c.configured + "]").array().at(0);
        config["param"] = param;
    }
    const LuConfig settings = LuConfig::From(config, QJsonArray{});
    // The channel asks for UDP because a transport field of zero reads as TCP: with TCP, a bound
    // that wiped out the transport bits would go unnoticed.
    const int options = settings.streams.OptionsFor(QJsonObject{{"rtsp_transport", "udp"}});
    EXPECT_EQ(LuPreviewMaxBehindMs(options), c.ms);
    EXPECT_EQ(LuPreviewTransport(options), LU_RTSP_TRANSPORT_UDP)
        << "the bound spoilt the transport";
    EXPECT_FALSE(LuPreviewWantsSubstream(options));
}

INSTANTIATE_TEST_SUITE_P(MaxBehind, MaxBehindTest,
                         ::testing::Values(MaxBehindCase{"MissingIsTheDefault", nullptr, 500},
                                           MaxBehindCase{"DefaultWritten", "500", 500},
                                           MaxBehindCase{"ZeroNeverSkips", "0", 0},
                                           MaxBehindCase{"Lowest", "100", 100},
                                           MaxBehindCase{"Highest", "10000", 10000},
                                           MaxBehindCase{"TooLowKeepsDefault", "99", 500},
                                           MaxBehindCase{"TooHighKeepsDefault", "10001", 500},
                                           MaxBehindCase{"NegativeKeepsDefault", "-1", 500},
                                           MaxBehindCase{"FractionKeepsDefault", "250.5", 500},
                                           MaxBehindCase{"TextKeepsDefault", R"("fast")", 500}),
                         [](const ::testing::TestParamInfo<MaxBehindCase>& info) {
                             return info.param.name;
                         });

TEST(StreamSettings, OptionsZeroAskForEveryDefault) {
    EXPECT_EQ(LuPreviewMaxBehindMs(0), LU_PREVIEW_DEFAULT_MAX_BEHIND_MS);
    EXPECT_EQ(LuPreviewTransport(0), LU_RTSP_TRANSPORT_TCP);
    // Packing the default must leave 0 unchanged, so that a start that writes the default and one
    // that writes nothing hand over the same options.
    EXPECT_EQ(LuPreviewWithMaxBehind(0, LU_PREVIEW_DEFAULT_MAX_BEHIND_MS), 0);
    // Beside the other options, and cut to what the field holds.
    const int packed = LuPreviewWithMaxBehind(LU_PREVIEW_SUBSTREAM | LU_RTSP_TRANSPORT_AUTO, 0);
    // A bound of 0 has to survive packing as a value of its own, because an empty field already
    // means 500 ms.
    EXPECT_EQ(LuPreviewMaxBehindMs(packed), 0);
    EXPECT_TRUE(LuPreviewWantsSubstream(packed));
    EXPECT_EQ(LuPreviewTransport(packed), LU_RTSP_TRANSPORT_AUTO);
    // The packing function cuts 70000 down to the limit, whereas the configuration reader replaces
    // a value out of range with the default.
    EXPECT_EQ(LuPreviewMaxBehindMs(LuPreviewWithMaxBehind(packed, 70000)),
              LU_PREVIEW_MAX_BEHIND_LIMIT_MS);
    // |packed| already carries a bound of 0, so reading back 1234 shows that packing again
    // replaces the old field and does not mix the two values.
    EXPECT_EQ(LuPreviewMaxBehindMs(LuPreviewWithMaxBehind(packed, 1234)), 1234);
}

TEST(StreamSettings, ShippedFileAsksForTcp) {
    QFile file(QStringLiteral(LU_BIN_DIR "/resources/Lumigrid.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject config = ParseConfigText(file.readAll());
    // An empty object would give the default settings, and the two checks on |settings| below
    // would then pass without the file having been understood.
    ASSERT_FALSE(config.isEmpty());
    const LuConfig settings = LuConfig::From(config, QJsonArray{});
    EXPECT_EQ(settings.streams.transport, LU_RTSP_TRANSPORT_TCP);
    // The shipped values equal the defaults, so the parsed settings alone cannot show that the
    // keys are present; the raw "param" values are therefore checked as well.
    EXPECT_EQ(config.value("param").toObject().value("rtsp_transport").toString(), "tcp");
    EXPECT_EQ(settings.streams.max_behind_ms, LU_PREVIEW_DEFAULT_MAX_BEHIND_MS);
    EXPECT_EQ(config.value("param").toObject().value("max_behind_ms").toInt(), 500);
}

}  // namespace

// Where the camera control of a channel answers: the channel's own "onvif_*" keys, then the
// device form's launch object, then the channel's user and password; the plug-in's defaults
// for the rest.
TEST(PtzAccess, ChannelOverLaunchObjectOverTheChannelsAccount) {
    LaunchDecision d = ProcessLaunchParameter(
        BuiltInConfig(), 2,
        "monitor://" + QString::fromUtf8(QUrl::toPercentEncoding(
                           R"({"dev_type":1,"ip":"10.0.0.5","port":554,"user":"u","pwd":"p",
                               "channels":[],"onvif_port":8080,"onvif_pwd":"ctl"})")));
    ASSERT_TRUE(d.proceed);
    const LuConfig settings = LuConfig::From(d.config, QJsonArray{});
    // Only the "onvif_*" keys are carried over, with their prefix. The launch object's own "port"
    // 554 and its "user" and "pwd" stay out of the access defaults.
    EXPECT_EQ(settings.ptz_access, (QJsonObject{{"onvif_port", 8080}, {"onvif_pwd", "ctl"}}));

    struct Case {
        const char* channel;
        const char* access;
    };
    // Each key is settled by itself. In the first row the port and password come from the launch
    // object while the user, which it does not give, is the channel's "viewer"; in the second the
    // channel's own port 80 and user "op" win, but the password is still "ctl".
    const Case cases[] = {
        {R"({"user":"viewer","pwd":"stream"})", R"({"port":8080,"pwd":"ctl","user":"viewer"})"},
        {R"({"user":"viewer","pwd":"stream","onvif_port":80,"onvif_user":"op"})",
         R"({"port":80,"pwd":"ctl","user":"op"})"},
        {R"({"user":"viewer","pwd":"stream","onvif_path":"/cam/dev","onvif_pwd":"own"})",
         R"({"path":"/cam/dev","port":8080,"pwd":"own","user":"viewer"})"},
    };
    // The text is compared byte for byte. QJsonObject keeps its keys sorted, which is why the
    // expected strings list path, port, pwd and user in that order, without the "onvif_" prefix.
    for (const Case& c : cases) {
        EXPECT_EQ(LuPtzAccessText(QJsonDocument::fromJson(c.channel).object(), settings.ptz_access),
                  QByteArray(c.access))
            << c.channel;
    }
    // Without defaults (platform form): the channel's account, the plug-in's port and path.
    EXPECT_EQ(LuPtzAccessText(QJsonObject{{"user", "a"}, {"pwd", "b"}}, QJsonObject()),
              QByteArray(R"({"pwd":"b","user":"a"})"));
}
