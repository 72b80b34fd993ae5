// The parts of the wall's health report on their own: the checks of a plug-in's figures text,
// stall detection and rates of one window, and the status and metrics texts with hostile
// channel names.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

#include "health/lucellfigures.h"
#include "health/lucellhealth.h"
#include "health/lumetricstext.h"
#include "health/lustatusjson.h"

namespace {

const char kGoodFigures[] =
    "{\"codec\":\"h264\",\"width\":1280,\"height\":720,\"received\":10,\"shown\":9,\"late\":1,"
    "\"hidden\":0,\"bytes\":5000,\"reconnects\":0,\"last_picture_age_ms\":40,\"viewable\":true}";

// kGoodFigures with |key|'s value replaced by |value| (or the key left out when null).
QByteArray FiguresWith(const char* key, const char* value) {
    QJsonObject object = QJsonDocument::fromJson(kGoodFigures).object();
    object.remove(QLatin1String(key));
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (value != nullptr) {
        text.chop(1);
        text += QByteArray(",\"") + key + "\":" + value + "}";
    }
    return text;
}

// |figures| kept for the Observe call it is handed to.
const LuCellFigures* Held(const LuCellFigures& figures) {
    static LuCellFigures held;
    held = figures;
    return &held;
}

}  // namespace

TEST(CellFigures, WellFormedTextIsReadWhole) {
    LuCellFigures figures;
    QString why;
    ASSERT_TRUE(LuParseCellFigures(kGoodFigures, &figures, &why)) << why.toStdString();
    EXPECT_EQ(figures.codec, "h264");
    EXPECT_EQ(figures.width, 1280);
    EXPECT_EQ(figures.height, 720);
    EXPECT_EQ(figures.received, 10);
    EXPECT_EQ(figures.shown, 9);
    EXPECT_EQ(figures.late, 1);
    EXPECT_EQ(figures.bytes, 5000);
    EXPECT_EQ(figures.last_picture_age_ms, 40);
    EXPECT_TRUE(figures.viewable);
    // A plug-in that does not skip leaves the lag figures out.
    EXPECT_EQ(figures.behind_ms, 0);
    EXPECT_EQ(figures.skipped, 0);
    EXPECT_FALSE(figures.skipping);
}

TEST(CellFigures, LagFiguresAreReadWhenPresent) {
    QByteArray text = kGoodFigures;
    text.chop(1);
    text += ",\"behind_ms\":1800,\"skipped\":42,\"skipping\":true}";
    LuCellFigures figures;
    QString why;
    ASSERT_TRUE(LuParseCellFigures(text, &figures, &why)) << why.toStdString();
    EXPECT_EQ(figures.behind_ms, 1800);
    EXPECT_EQ(figures.skipped, 42);
    EXPECT_TRUE(figures.skipping);
    EXPECT_EQ(figures.received, 10);
}

TEST(CellFigures, AnythingOutOfShapeIsRefusedWithAReason) {
    struct Case {
        const char* what;
        QByteArray text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not JSON", "{\"codec\":"},
        {"an array", "[1,2,3]"},
        {"a string", "\"h264\""},
        {"missing count", FiguresWith("received", nullptr)},
        {"missing viewable", FiguresWith("viewable", nullptr)},
        {"negative count", FiguresWith("shown", "-1")},
        {"fractional count", FiguresWith("late", "1.5")},
        {"count as text", FiguresWith("bytes", "\"5000\"")},
        {"huge count", FiguresWith("received", "1e300")},
        {"age below -1", FiguresWith("last_picture_age_ms", "-2")},
        {"width beyond any picture", FiguresWith("width", "70000")},
        {"codec with a quote and markup", FiguresWith("codec", "\"h264\\\"<b>\"")},
        {"codec with a line feed", FiguresWith("codec", "\"h264\\n# TYPE x counter\"")},
        {"codec too long", FiguresWith("codec", ("\"" + std::string(33, 'a') + "\"").c_str())},
        {"codec not text", FiguresWith("codec", "7")},
        {"viewable not a boolean", FiguresWith("viewable", "1")},
        {"negative lag", FiguresWith("behind_ms", "-5")},
        {"lag as text", FiguresWith("behind_ms", "\"1800\"")},
        {"fractional skipped count", FiguresWith("skipped", "2.5")},
        {"skipping not a boolean", FiguresWith("skipping", "1")},
    };
    for (const Case& c : cases) {
        LuCellFigures figures;
        figures.codec = QStringLiteral("untouched");
        QString why;
        EXPECT_FALSE(LuParseCellFigures(c.text, &figures, &why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
        EXPECT_EQ(figures.codec, "untouched") << c.what << ": a refused text was used";
    }
}

namespace {

LuCellFigures Figures(qint64 received, qint64 age_ms, qint64 bytes = 0) {
    LuCellFigures figures;
    figures.codec = QStringLiteral("h264");
    figures.received = received;
    figures.shown = received;
    figures.bytes = bytes;
    figures.last_picture_age_ms = age_ms;
    return figures;
}

LuCellReport Report(const LuCellHealth& health, qint64 now_ms) {
    LuCellReport report;
    health.Fill(now_ms, &report);
    return report;
}

}  // namespace

TEST(CellHealth, PlayingWindowStallsAtThreeSecondsAndResumesWithTheNextPicture) {
    LuCellHealth health;
    health.SetState(LuCellState::kLoading, 0);
    health.SetState(LuCellState::kPlaying, 1000);
    using Change = LuCellHealth::Change;
    EXPECT_EQ(health.Observe(Held(Figures(25, 40)), 1500), Change::kNone);
    EXPECT_EQ(health.Observe(Held(Figures(25, 2999)), 4459), Change::kNone);
    EXPECT_EQ(health.state(), LuCellState::kPlaying);
    EXPECT_EQ(health.Observe(Held(Figures(25, 3000)), 4460), Change::kStalled);
    EXPECT_EQ(health.StalledForMs(), 3000);
    EXPECT_EQ(Report(health, 4460).state, LuCellState::kStalled);
    EXPECT_EQ(Report(health, 5460).since_ms, 1000);
    // Asked between two readings, the picture is as old as it is now, and its age at the stall
    // is what the answer's age minus the state's duration says.
    EXPECT_EQ(Report(health, 5200).figures.last_picture_age_ms, 3740);
    EXPECT_EQ(Report(health, 5200).figures.last_picture_age_ms - Report(health, 5200).since_ms,
              3000);
    // Still the old picture: no change, and the stall is counted once.
    EXPECT_EQ(health.Observe(Held(Figures(25, 4000)), 5460), Change::kNone);
    EXPECT_EQ(Report(health, 5460).total_stalls, 1);
    // The next picture came at 9000 (the last one at 1460): a stall of 7540 ms.
    EXPECT_EQ(health.Observe(Held(Figures(26, 20)), 9020), Change::kResumed);
    EXPECT_EQ(health.LastStallMs(), 7540);
    EXPECT_EQ(health.state(), LuCellState::kPlaying);
    EXPECT_EQ(Report(health, 9020).total_stalls, 1);
}

TEST(CellHealth, PreviewWithoutAnyPictureStallsThreeSecondsAfterItBeganToPlay) {
    LuCellHealth health;
    health.SetState(LuCellState::kLoading, 0);
    health.SetState(LuCellState::kPlaying, 500);
    EXPECT_EQ(health.Observe(Held(Figures(0, -1)), 3499), LuCellHealth::Change::kNone);
    EXPECT_EQ(health.Observe(Held(Figures(0, -1)), 3500), LuCellHealth::Change::kStalled);
}

TEST(CellHealth, NoFiguresNoStallAndNothingReported) {
    LuCellHealth health;
    health.SetState(LuCellState::kLoading, 0);
    health.SetState(LuCellState::kPlaying, 0);
    for (qint64 t = 0; t <= 20000; t += 500) {
        EXPECT_EQ(health.Observe(nullptr, t), LuCellHealth::Change::kNone);
    }
    const LuCellReport report = Report(health, 20000);
    EXPECT_EQ(report.state, LuCellState::kPlaying);
    EXPECT_FALSE(report.has_figures);
}

TEST(CellHealth, WindowsThatDoNotPlayIgnoreFigures) {
    for (LuCellState state : {LuCellState::kIdle, LuCellState::kLoading, LuCellState::kError}) {
        LuCellHealth health;
        health.SetState(state, 0);
        EXPECT_EQ(health.Observe(Held(Figures(1, 60000)), 60000), LuCellHealth::Change::kNone);
        EXPECT_EQ(health.state(), state);
        EXPECT_FALSE(Report(health, 60000).has_figures);
    }
}

TEST(CellHealth, RatesCoverTheLastTenSecondsAndNeverGoNegative) {
    LuCellHealth health;
    health.SetState(LuCellState::kLoading, 0);
    health.SetState(LuCellState::kPlaying, 0);
    // 25 pictures and 250 kbit/s for 10 s, then 50 pictures a second for the next 10 s.
    for (qint64 t = 0; t <= 10000; t += 500) {
        health.Observe(Held(Figures(t / 40, 10, t * 250 / 8)), t);
    }
    LuCellReport report = Report(health, 10000);
    EXPECT_DOUBLE_EQ(report.fps_received, 25.0);
    EXPECT_DOUBLE_EQ(report.kbps, 250.0);
    for (qint64 t = 10500; t <= 20000; t += 500) {
        health.Observe(Held(Figures(250 + (t - 10000) / 20, 10)), t);
    }
    report = Report(health, 20000);
    EXPECT_DOUBLE_EQ(report.fps_received, 50.0);
    // A plug-in whose counters went backwards.
    health.Observe(Held(Figures(0, 10)), 20500);
    report = Report(health, 20500);
    EXPECT_GE(report.fps_received, 0.0);
    EXPECT_GE(report.dropped_late, 0);
}

TEST(CellHealth, TotalsKeepGrowingOverEveryPlayOfTheWindow) {
    LuCellHealth health;
    health.SetState(LuCellState::kLoading, 0);
    health.SetState(LuCellState::kPlaying, 0);
    LuCellFigures first = Figures(100, 10);
    first.reconnects = 2;
    first.skipped = 30;
    health.Observe(&first, 500);
    first.last_picture_age_ms = 3500;
    health.Observe(&first, 4000);               // a stall
    health.SetState(LuCellState::kIdle, 5000);  // stopped
    EXPECT_FALSE(Report(health, 5000).has_figures);
    health.SetState(LuCellState::kLoading, 6000);
    health.SetState(LuCellState::kPlaying, 7000);
    LuCellFigures second = Figures(7, 10);
    second.skipped = 4;
    second.behind_ms = 700;
    health.Observe(&second, 7500);
    const LuCellReport report = Report(health, 7500);
    EXPECT_EQ(report.total_received, 107);
    EXPECT_EQ(report.total_reconnects, 2);
    EXPECT_EQ(report.total_skipped, 34);
    // The lag is the current play's, not a sum.
    EXPECT_EQ(report.figures.behind_ms, 700);
    EXPECT_EQ(report.total_stalls, 1);
    EXPECT_EQ(report.figures.received, 7);
}

namespace {

// Channel names a client may give: quotes, backslashes, line feeds, credentials.
const char* const kHostileNames[] = {
    "gate \"north\"",
    "back\\slash",
    "two\nlines",
    "rtsp://admin:topsecret@10.0.0.1/ch1",
    "{\"pwd\":\"topsecret\"}",
    "\xe5\x8c\x97\xe9\x97\xa8",
};

LuWallStatus HostileStatus() {
    LuWallStatus status;
    status.uptime_s = 12;
    status.version = QStringLiteral("0.1");
    int win = 0;
    for (const char* name : kHostileNames) {
        LuCellReport cell;
        cell.win = win++;
        cell.name = QString::fromUtf8(name);
        cell.state = LuCellState::kPlaying;
        cell.has_figures = win % 2 == 0;
        cell.figures = Figures(10, 40);
        cell.figures.behind_ms = 1250;
        cell.total_received = 10;
        cell.total_skipped = 17;
        status.cells.push_back(cell);
    }
    return status;
}

}  // namespace

TEST(StatusText, HostileNamesStayInsideTheirStringsWithoutSecrets) {
    const QByteArray text = LuStatusJson(HostileStatus());
    EXPECT_EQ(text.indexOf("topsecret"), -1) << text.toStdString();
    EXPECT_EQ(text.indexOf("admin"), -1) << text.toStdString();
    EXPECT_EQ(text.indexOf('\n'), -1) << "not compact";
    QJsonParseError error{};
    const QJsonObject reply = QJsonDocument::fromJson(text, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    EXPECT_EQ(reply.value("result").toInt(), 1);
    const QJsonArray windows = reply.value("windows").toArray();
    ASSERT_EQ(windows.size(), static_cast<int>(std::size(kHostileNames)));
    EXPECT_EQ(windows[0].toObject().value("name").toString(), "gate \"north\"");
    EXPECT_EQ(windows[2].toObject().value("name").toString(), "two\nlines");
    EXPECT_EQ(windows[3].toObject().value("name").toString(), "rtsp://10.0.0.1/ch1");
    EXPECT_EQ(windows[5].toObject().value("name").toString(), QString::fromUtf8(kHostileNames[5]));
    // Figures only where the plug-in reported them.
    EXPECT_FALSE(windows[0].toObject().contains("codec"));
    EXPECT_EQ(windows[1].toObject().value("codec").toString(), "h264");
    EXPECT_FALSE(windows[0].toObject().contains("behind_ms"));
    EXPECT_FALSE(windows[0].toObject().contains("skipped_undecoded"));
    EXPECT_EQ(windows[1].toObject().value("behind_ms").toInt(), 1250);
    EXPECT_EQ(windows[1].toObject().value("skipped_undecoded").toInt(), 17);
}

TEST(MetricsText, EverySampleIsOneLineWithEscapedLabels) {
    const QByteArray text = LuMetricsText(HostileStatus());
    EXPECT_EQ(text.indexOf("topsecret"), -1) << text.toStdString();
    EXPECT_EQ(text.indexOf("admin"), -1) << text.toStdString();
    EXPECT_NE(text.indexOf("name=\"gate \\\"north\\\"\""), -1) << text.toStdString();
    EXPECT_NE(text.indexOf("name=\"two\\nlines\""), -1);
    EXPECT_NE(text.indexOf("name=\"back\\\\slash\""), -1);
    // Lag and skipped packets of the windows with figures (1, 3, 5) only.
    EXPECT_EQ(text.count("\nlumigrid_window_behind_seconds{"), 3) << text.toStdString();
    EXPECT_EQ(text.count("\nlumigrid_window_pictures_skipped_total{"), 3);
    EXPECT_NE(text.indexOf("lumigrid_window_behind_seconds{win=\"1\",name=\"back\\\\slash\"} 1.25"),
              -1);
    EXPECT_NE(text.indexOf("# TYPE lumigrid_window_pictures_skipped_total counter\n"), -1);
    EXPECT_NE(text.indexOf("# TYPE lumigrid_window_behind_seconds gauge\n"), -1);
    for (const QByteArray& line : text.split('\n')) {
        EXPECT_TRUE(line.isEmpty() || line.startsWith("# ") || line.startsWith("lumigrid_"))
            << line.toStdString();
    }
    EXPECT_TRUE(text.endsWith('\n'));
}
