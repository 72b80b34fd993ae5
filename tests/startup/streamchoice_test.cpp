// How the sub-stream settings, a channel object's "stream" and the width of its cell decide
// the stream a start asks for, and when a resize switches it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "app/launchparam.h"
#include "app/luconfig.h"
#include "preview/lustreamchoices.h"

namespace {

// What one width report must lead to. kNoSwitch means NoteWidth returns false; the other two name
// the stream of the options it hands back.
constexpr int kNoSwitch = -1;
constexpr int kToMain = 0;
constexpr int kToSub = 1;

struct Resize {
    int width;
    int expect;  // kNoSwitch, kToMain or kToSub
};

struct StreamChoiceCase {
    const char* name;
    const char* configured;  // "param" keys of the file, as JSON object text
    const char* launched;    // "substream" of the launch parameter, as JSON text, or null
    const char* channel;     // the channel object
    int start_width;         // the cell's width when the start runs (0: not known)
    bool start_sub;          // the start asks for the sub-stream
    // Only a width of 0 ends the list. Entries a row leaves out are zero-filled, so their expect
    // reads as kToMain, but the loop stops before looking at it.
    Resize resizes[3];       // then, in order ({0, kNoSwitch} ends the list)
};

// GoogleTest finds this overload by the argument's type and prints the row's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const StreamChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamChoiceTest : public ::testing::TestWithParam<StreamChoiceCase> {};

TEST_P(StreamChoiceTest, StartAndResizesAskForTheStreamThatFits) {
    const StreamChoiceCase& c = GetParam();
    QJsonObject config = BuiltInConfig();
    QJsonObject param = config.value("param").toObject();
    const QJsonObject configured = QJsonDocument::fromJson(c.configured).object();
    // Each key of the row replaces the built-in one whole, without merging nested objects. A row
    // with {"substream":{"enabled":true}} therefore leaves no max_cell_width in the file's
    // settings, and the default width has to come from LuConfig.
    for (auto it = configured.begin(); it != configured.end(); ++it) param[it.key()] = it.value();
    // value("param").toObject() gave a copy, so the changed object has to be put back or the row's
    // settings would have no effect.
    config["param"] = param;
    QJsonObject launch{{"plateform", QJsonArray{}}};
    // With null the launch parameter has no "substream" key at all, which differs from an empty
    // object: the file's setting must then stand.
    if (c.launched != nullptr) {
        launch["substream"] = QJsonDocument::fromJson(c.launched).object();
    }
    const QByteArray json = QJsonDocument(launch).toJson(QJsonDocument::Compact);
    LaunchDecision d = ProcessLaunchParameter(
        config, 2, "monitor://" + QString::fromUtf8(QUrl::toPercentEncoding(json)));
    ASSERT_TRUE(d.proceed);
    const LuConfig settings = LuConfig::From(d.config, QJsonArray{});
    const QJsonObject channel = QJsonDocument::fromJson(c.channel).object();

    LuStreamChoices choices;
    // Just a key to tell cells apart; no window with this id has to exist.
    const quint64 window = 0x4200001;
    int options = 0;
    // A width noted before any start is only remembered, so there is nothing to switch and the
    // answer must be false. Rows with width 0 skip the call, which leaves the cell's width unknown
    // to StartOptions.
    if (c.start_width > 0) {
        EXPECT_FALSE(choices.NoteWidth(window, c.start_width, &options));
    }
    const int start = choices.StartOptions(window, channel, settings.streams);
    EXPECT_EQ(LuPreviewWantsSubstream(start), c.start_sub);
    // The transport travels unchanged with every choice.
    const int transport = settings.streams.OptionsFor(channel);
    EXPECT_EQ(start & ~LU_PREVIEW_SUBSTREAM, transport);

    for (const Resize& r : c.resizes) {
        if (r.width == 0) break;
        SCOPED_TRACE("resize to " + std::to_string(r.width));
        // A value no real choice produces. If NoteWidth wrote to options without reporting a
        // switch, the check for -7 below would catch it.
        options = -7;
        const bool switched = choices.NoteWidth(window, r.width, &options);
        EXPECT_EQ(switched, r.expect != kNoSwitch);
        if (r.expect == kNoSwitch) {
            EXPECT_EQ(options, -7);
        } else {
            // A switch hands back complete options, not just the changed bit. In the "udp" row,
            // going to 1912 must give the UDP transport alone and going back to 474 the same
            // transport with LU_PREVIEW_SUBSTREAM added.
            EXPECT_EQ(options, transport | (r.expect == kToSub ? LU_PREVIEW_SUBSTREAM : 0));
        }
    }
    // Another window is a cell of its own.
    EXPECT_FALSE(choices.NoteWidth(window + 1, 300, &options));
}

// The limit is exclusive: with max_cell_width 500, a cell of 500 plays main, 499 switches to sub
// and 500 switches back. The row with the unusable width "wide" shows the default limit, as 959
// gets sub and 960 gets main. That is also why going from 474 to 500 under the default switches
// nothing. A channel that names "main" or "sub" is left alone at every width, even while the
// setting is off.
INSTANTIATE_TEST_SUITE_P(
    Substream, StreamChoiceTest,
    ::testing::Values(
        StreamChoiceCase{"OffByDefault", "{}", nullptr, "{}", 474, false, {{1912, kNoSwitch}}},
        StreamChoiceCase{"SmallCellSubMaximisedMainRestoredSub",
                         R"({"substream":{"enabled":true}})",
                         nullptr,
                         "{}",
                         474,
                         true,
                         {{1912, kToMain}, {474, kToSub}, {500, kNoSwitch}}},
        StreamChoiceCase{"WidthUnknownAtStartPlaysMainUntilKnown",
                         R"({"substream":{"enabled":true}})",
                         nullptr,
                         "{}",
                         0,
                         false,
                         {{474, kToSub}, {1912, kToMain}}},
        StreamChoiceCase{"NarrowerThanMaxOnly",
                         R"({"substream":{"enabled":true,"max_cell_width":500}})",
                         nullptr,
                         "{}",
                         500,
                         false,
                         {{499, kToSub}, {500, kToMain}}},
        StreamChoiceCase{"LaunchParameterOverFile",
                         R"({"substream":{"enabled":false}})",
                         R"({"enabled":true,"max_cell_width":1000})",
                         "{}",
                         958,
                         true,
                         {{1000, kToMain}}},
        StreamChoiceCase{"ChannelMainWins",
                         R"({"substream":{"enabled":true}})",
                         nullptr,
                         R"({"stream":"main"})",
                         474,
                         false,
                         {{300, kNoSwitch}, {1912, kNoSwitch}}},
        StreamChoiceCase{"ChannelSubWinsWhileOff",
                         "{}",
                         nullptr,
                         R"({"stream":" Sub "})",
                         1912,
                         true,
                         {{474, kNoSwitch}, {1912, kNoSwitch}}},
        StreamChoiceCase{"UnknownChannelStreamFollowsSettings",
                         R"({"substream":{"enabled":true}})",
                         nullptr,
                         R"({"stream":"thumbnail"})",
                         474,
                         true,
                         {{1912, kToMain}}},
        StreamChoiceCase{"BadWidthKeepsDefault",
                         R"({"substream":{"enabled":true,"max_cell_width":"wide"}})",
                         nullptr,
                         "{}",
                         959,
                         true,
                         {{960, kToMain}}},
        StreamChoiceCase{"TransportKeptThroughSwitches",
                         R"({"substream":{"enabled":true},"rtsp_transport":"udp"})",
                         nullptr,
                         "{}",
                         474,
                         true,
                         {{1912, kToMain}, {474, kToSub}}},
        StreamChoiceCase{"EnabledNotABooleanStaysOff",
                         R"({"substream":{"enabled":"yes"}})",
                         nullptr,
                         "{}",
                         474,
                         false,
                         {{1912, kNoSwitch}}}),
    [](const ::testing::TestParamInfo<StreamChoiceCase>& info) { return info.param.name; });

// One StreamChoices object serves two starts in the same cell, as when a cell changes its channel.
// The second start must replace what the first one left behind for later resizes.
TEST(StreamChoice, ANewStartForgetsTheOldChoice) {
    LuStreamSettings on;
    on.substream = true;
    LuStreamChoices choices;
    int options = 0;
    // Noted once for both starts: the width belongs to the cell and is not reported again before
    // the second one.
    choices.NoteWidth(7, 474, &options);
    EXPECT_TRUE(LuPreviewWantsSubstream(choices.StartOptions(7, QJsonObject{}, on)));
    // The channel started next in the same cell names its stream: resizes leave it alone.
    EXPECT_FALSE(
        LuPreviewWantsSubstream(choices.StartOptions(7, QJsonObject{{"stream", "main"}}, on)));
    // By width alone 300 would ask for the sub-stream while main plays. No switch may come,
    // because the channel of the latest start fixed its stream.
    EXPECT_FALSE(choices.NoteWidth(7, 300, &options));
}

}  // namespace
