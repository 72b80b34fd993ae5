// When a preview that keeps skipping pictures moves to its sub-stream and back: the rule on
// made-up readings, and which channels it may move at all.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

#include "preview/luloadstreamrule.h"
#include "preview/lustreamchoices.h"

namespace {

// The watch reads the figures twice a second.
constexpr qint64 kReadingMs = 500;

// Readings every kReadingMs after the previous phase, up to |until_ms|.
struct Phase {
    qint64 until_ms;
    bool skipping;
};

struct Change {
    qint64 at_ms;
    bool to_sub;
};

struct RuleCase {
    const char* name;
    Phase phases[7];    // from 0 on; {0, ...} ends the list
    Change changes[7];  // every change, in order; {0, ...} ends the list
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Text(const std::vector<Change>& changes) {
    std::string text;
    for (const Change& c : changes) {
        text += std::to_string(c.at_ms) + (c.to_sub ? " sub, " : " main, ");
    }
    return text;
}

class LoadStreamRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LoadStreamRuleTest, SwitchesOnlyForLastingLoadAndComesBackAfterTheWait) {
    const RuleCase& c = GetParam();
    LuLoadStreamRule rule;
    std::vector<Change> seen;
    qint64 t = 0;
    for (const Phase& phase : c.phases) {
        if (phase.until_ms == 0) break;
        for (; t <= phase.until_ms; t += kReadingMs) {
            if (rule.Observe(phase.skipping, t)) seen.push_back(Change{t, rule.WantsSub()});
        }
    }
    std::vector<Change> expected;
    for (const Change& change : c.changes) {
        if (change.at_ms == 0) break;
        expected.push_back(change);
    }
    EXPECT_EQ(Text(seen), Text(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Load, LoadStreamRuleTest,
    ::testing::Values(
        RuleCase{"KeepsSkippingTenSeconds", {{30000, true}}, {{10000, true}}},
        RuleCase{"ShortBurstChangesNothing", {{3000, false}, {8000, true}, {90000, false}}, {}},
        RuleCase{"NineSecondBurstsApartChangeNothing",
                 {{9000, true}, {12000, false}, {21000, true}, {24000, false}, {33000, true}},
                 {}},
        // Skips towards each key frame with a while of decoding between them.
        RuleCase{"ShortPausesKeepTheRun",
                 {{2500, true}, {4000, false}, {6500, true}, {8000, false}, {12000, true}},
                 {{10000, true}}},
        RuleCase{"APauseOverTwoSecondsStartsAnew",
                 {{5000, true}, {7500, false}, {30000, true}},
                 {{18000, true}}},
        RuleCase{"BackAfterAMinuteWithoutSkipping",
                 {{10000, true}, {80000, false}},
                 {{10000, true}, {70000, false}}},
        RuleCase{"SkippingOnTheSubStreamKeepsIt",
                 {{40000, true}, {100000, false}},
                 {{10000, true}, {100000, false}}},
        // The main stream overloads at once again: twice the wait, then again twice; a main
        // stream that held longer than the wait resets it to a minute.
        RuleCase{"OverloadSoonAfterTheReturnDoublesTheWait",
                 {{10000, true},
                  {70000, false},
                  {81000, true},
                  {400000, false},
                  {411000, true},
                  {480000, false}},
                 {{10000, true},
                  {70000, false},
                  {80500, true},
                  {201000, false},
                  {410500, true},
                  {471000, false}}},
        RuleCase{"EachQuickOverloadDoublesAgain",
                 {{10000, true},
                  {70000, false},
                  {81000, true},
                  {201000, false},
                  {212000, true},
                  {452000, false},
                  {463000, true}},
                 {{10000, true},
                  {70000, false},
                  {80500, true},
                  {201000, false},
                  {211500, true},
                  {452000, false},
                  {462500, true}}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST(LoadStreamRule, ResetForgetsTheLoadAndTheLongerWait) {
    LuLoadStreamRule rule(1000, 2000);
    qint64 t = 0;
    for (; t <= 1000; t += kReadingMs) rule.Observe(true, t);
    ASSERT_TRUE(rule.WantsSub());
    EXPECT_EQ(rule.DecidedAfterMs(), 1000);
    rule.Reset();
    EXPECT_FALSE(rule.WantsSub());
    // A new preview begins its run afresh.
    EXPECT_FALSE(rule.Observe(true, t));
    EXPECT_FALSE(rule.Observe(true, t + 500));
    EXPECT_TRUE(rule.Observe(true, t + 1000));
    EXPECT_FALSE(rule.Observe(false, t + 2999));
    EXPECT_TRUE(rule.Observe(false, t + 3000));
    EXPECT_EQ(rule.DecidedAfterMs(), 2000);
}

TEST(LoadStreamRule, WaitStopsGrowingAtSixteenTimesTheFirst) {
    LuLoadStreamRule rule(1000, 1000);
    std::vector<qint64> waits;
    qint64 t = 0;
    for (int cycle = 0; cycle < 6; ++cycle) {
        // Skipping again at the first reading on the main stream.
        for (int n = 0; n < 10 && !rule.WantsSub(); ++n, t += kReadingMs) rule.Observe(true, t);
        ASSERT_TRUE(rule.WantsSub()) << cycle;
        for (int n = 0; n < 100 && rule.WantsSub(); ++n, t += kReadingMs) rule.Observe(false, t);
        ASSERT_FALSE(rule.WantsSub()) << cycle;
        waits.push_back(rule.DecidedAfterMs());
    }
    EXPECT_EQ(waits, (std::vector<qint64>{1000, 2000, 4000, 8000, 16000, 16000}));
}

struct ChoiceCase {
    const char* name;
    bool substream;       // the "substream" setting enabled
    const char* channel;  // the channel object
    int width;            // the cell's width (max_cell_width is 960)
    bool start_sub;       // the start asks for the sub-stream
    bool moves;           // 12 s of skipping, then none: to the sub-stream and back
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadStreamChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(LoadStreamChoiceTest, OnlyAStreamThatFollowsItsCellMovesForLoad) {
    const ChoiceCase& c = GetParam();
    LuStreamSettings settings;
    settings.substream = c.substream;
    settings.transport = LU_RTSP_TRANSPORT_UDP;
    const QJsonObject channel = QJsonDocument::fromJson(c.channel).object();
    LuStreamChoices choices;
    const quint64 window = 0x4200001;
    int options = 0;
    choices.NoteWidth(window, c.width, &options);
    EXPECT_EQ(LuPreviewWantsSubstream(choices.StartOptions(window, channel, settings)),
              c.start_sub);

    std::vector<LuLoadSwitch> changes;
    std::vector<qint64> at;
    for (qint64 t = 0; t <= 90000; t += kReadingMs) {
        const LuLoadSwitch change = choices.NoteLoad(window, t <= 12000, t);
        if (change.switched) {
            changes.push_back(change);
            at.push_back(t);
        }
    }
    if (!c.moves) {
        EXPECT_TRUE(changes.empty()) << changes.size() << " switches";
        return;
    }
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].to_sub);
    EXPECT_EQ(at[0], 10000);
    EXPECT_EQ(changes[0].after_ms, 10000);
    EXPECT_EQ(changes[0].options, LU_RTSP_TRANSPORT_UDP | LU_PREVIEW_SUBSTREAM);
    EXPECT_FALSE(changes[1].to_sub);
    EXPECT_EQ(at[1], 72000);
    EXPECT_EQ(changes[1].after_ms, 60000);
    EXPECT_EQ(changes[1].options, LU_RTSP_TRANSPORT_UDP);
}

INSTANTIATE_TEST_SUITE_P(
    Load, LoadStreamChoiceTest,
    ::testing::Values(
        ChoiceCase{"WideCellMovesAndComesBack", true, "{}", 1912, false, true},
        ChoiceCase{"NarrowCellIsOnItsSubStreamAlready", true, "{}", 474, true, false},
        ChoiceCase{"PinnedToMainNever", true, R"({"stream":"main"})", 1912, false, false},
        ChoiceCase{"PinnedToSubNever", false, R"({"stream":"sub"})", 1912, true, false},
        ChoiceCase{"SubstreamsOffNever", false, "{}", 1912, false, false}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// Width and load decide together: an overloaded cell stays on its sub-stream when it grows,
// and a narrow one stays there when the load goes; a new start forgets the load.
TEST(LoadStreamChoice, WidthAndLoadTogether) {
    LuStreamSettings on;
    on.substream = true;
    LuStreamChoices choices;
    const quint64 window = 9;
    int options = 0;
    choices.NoteWidth(window, 1912, &options);
    ASSERT_FALSE(LuPreviewWantsSubstream(choices.StartOptions(window, QJsonObject{}, on)));
    qint64 t = 0;
    for (; t < 10000; t += kReadingMs) EXPECT_FALSE(choices.NoteLoad(window, true, t).switched);
    EXPECT_TRUE(choices.NoteLoad(window, true, t).to_sub);
    // Narrowed and widened again while overloaded: no switch either way.
    EXPECT_FALSE(choices.NoteWidth(window, 474, &options));
    EXPECT_FALSE(choices.NoteWidth(window, 1912, &options));
    // Narrowed while the load goes: it stays on the sub-stream, then follows the width.
    EXPECT_FALSE(choices.NoteWidth(window, 474, &options));
    for (t += kReadingMs; t <= 80000; t += kReadingMs) {
        EXPECT_FALSE(choices.NoteLoad(window, false, t).switched) << t;
    }
    EXPECT_TRUE(choices.NoteWidth(window, 1912, &options));
    EXPECT_FALSE(LuPreviewWantsSubstream(options));

    // Overloaded again, then restarted: the new preview starts on the main stream of its
    // wide cell and needs its own 10 s.
    const qint64 began = t;
    for (; t <= began + 10000; t += kReadingMs) choices.NoteLoad(window, true, t);
    EXPECT_FALSE(choices.NoteWidth(window, 1900, &options));
    EXPECT_FALSE(LuPreviewWantsSubstream(choices.StartOptions(window, QJsonObject{}, on)));
    EXPECT_FALSE(choices.NoteLoad(window, true, t).switched);
    // A window never started has nothing to switch.
    EXPECT_FALSE(choices.NoteLoad(window + 1, true, t + 20000).switched);
}

}  // namespace
