// The health report of the real Lumigrid program on private Xvfbs: the status route and the
// metrics page during a play from the loopback test camera, a frozen camera that stalls its
// cell and recovers, and plug-ins whose figures are missing or malformed.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "fault_wall_util.h"

using namespace faulttest;
namespace net = lutest::net;

namespace {

// Cameras and control ports: the WallHealth entries of tests/fixtures/LuTestNet.h.
const char* const kPlayCamera = net::kHealthPlayCamera.address;
const char* const kFreezeCamera = net::kHealthFreezeCamera.address;

LuTestCamera::Options CameraAt(const char* address, int channels) {
    LuTestCamera::Options o;
    o.address = address;
    o.channels = channels;
    o.size = "320x180";
    return o;
}

QJsonObject ReadStatus(Wall& wall, const std::string& target = "/api/v1/status") {
    const HttpReply reply = wall.Call("GET", target);
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200) << reply.body;
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
}

std::string Header(const HttpReply& reply, const std::string& name) {
    auto it = reply.headers.find(name);
    return it == reply.headers.end() ? std::string() : it->second;
}

QJsonObject WindowOf(const QJsonObject& status, int win) {
    for (const QJsonValue& value : status.value("windows").toArray()) {
        if (value.toObject().value("win").toInt(-1) == win) return value.toObject();
    }
    return QJsonObject();
}

// Polls the status until |done| holds for it or |timeout| passes; the last status read.
QJsonObject StatusWhen(Wall& wall, const std::function<bool(const QJsonObject&)>& done,
                       milliseconds timeout) {
    QJsonObject status;
    PollUntil(
        [&] {
            status = ReadStatus(wall);
            return done(status);
        },
        timeout);
    return status;
}

struct Sample {
    std::string family;
    std::string type;
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

// The page parsed by the Prometheus client's own parser; |error| says why it did not parse.
std::vector<Sample> ParseMetrics(const std::string& page, std::string* error) {
    // A file of its own: the tests of this program may run side by side.
    char input[] = "/tmp/lu_metrics_page_XXXXXX";
    const int fd = ::mkstemp(input);
    if (fd < 0) {
        *error = "no temporary file";
        return {};
    }
    FILE* out = ::fdopen(fd, "wb");
    std::fwrite(page.data(), 1, page.size(), out);
    std::fclose(out);
    const std::string command =
        std::string("/usr/bin/python3 ") + LU_PARSE_METRICS + " < " + input + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    const int status = ::pclose(pipe);
    ::unlink(input);
    if (status != 0) {
        *error = text;
        return {};
    }
    std::vector<Sample> samples;
    for (const QByteArray& line : QByteArray::fromStdString(text).split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Sample s;
        s.family = o.value("family").toString().toStdString();
        s.type = o.value("type").toString().toStdString();
        s.name = o.value("name").toString().toStdString();
        const QJsonObject labels = o.value("labels").toObject();
        for (auto it = labels.begin(); it != labels.end(); ++it) {
            s.labels[it.key().toStdString()] = it.value().toString().toStdString();
        }
        s.value = o.value("value").toDouble();
        samples.push_back(s);
    }
    return samples;
}

// The samples named |name| by their "win" label.
std::map<std::string, Sample> ByWindow(const std::vector<Sample>& samples, const std::string& name,
                                       const std::string& state = std::string()) {
    std::map<std::string, Sample> found;
    for (const Sample& s : samples) {
        if (s.name != name) continue;
        if (!state.empty() && s.labels.count("state") && s.labels.at("state") != state) continue;
        found[s.labels.count("win") ? s.labels.at("win") : ""] = s;
    }
    return found;
}

// What is left of 5 s counted from |since|.
milliseconds Left(Clock::time_point since) {
    return milliseconds(5000) - std::chrono::duration_cast<milliseconds>(Clock::now() - since);
}

}  // namespace

// Four cells playing: four playing entries with the camera's codec and size and rates near
// its 25 pictures a second; the same in the metrics page; cells the layout no longer shows
// play on, hidden.
TEST(WallHealth, StatusAndMetricsOfFourPlayingCells) {
    LuTestCamera camera(CameraAt(kPlayCamera, 4));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    Wall wall;
    ASSERT_TRUE(wall.Start(net::kHealthPlayControl.port, TqChannels(kPlayCamera, 4), &error))
        << error;
    ASSERT_TRUE(WaitForLiveCells(wall, {0, 1, 2, 3}, milliseconds(60000), &error)) << error;

    // Rates settle once a few seconds of samples are in.
    const auto settled = [](const QJsonObject& status) {
        const QJsonArray windows = status.value("windows").toArray();
        if (windows.size() != 4) return false;
        for (const QJsonValue& w : windows) {
            // Two seconds of playing: starts run side by side, so the cells may have only just
            // begun when the last one turns live.
            if (w.toObject().value("state").toString() != "playing" ||
                w.toObject().value("since_ms").toDouble() < 2000 ||
                w.toObject().value("fps_received").toDouble() < 15)
                return false;
        }
        return true;
    };
    const QJsonObject status = StatusWhen(wall, settled, milliseconds(20000));
    ASSERT_TRUE(settled(status)) << QJsonDocument(status).toJson().toStdString();
    EXPECT_EQ(status.value("result").toInt(), 1);
    EXPECT_EQ(status.value("version").toString(), "0.1");
    EXPECT_GE(status.value("uptime_s").toDouble(-1), 0);
    EXPECT_GE(status.value("gui_lateness_ms_max").toDouble(-1), 0);
    for (int win = 0; win < 4; ++win) {
        SCOPED_TRACE("window " + std::to_string(win));
        const QJsonObject w = WindowOf(status, win);
        EXPECT_EQ(w.value("name").toString(), QString("camera %1").arg(win + 1));
        EXPECT_EQ(w.value("codec").toString(), "h264");
        EXPECT_EQ(w.value("width").toInt(), 320);
        EXPECT_EQ(w.value("height").toInt(), 180);
        EXPECT_NEAR(w.value("fps_received").toDouble(), 25, 10);
        EXPECT_NEAR(w.value("fps_shown").toDouble(), 25, 10);
        EXPECT_GT(w.value("kbps").toDouble(), 10);
        EXPECT_GE(w.value("last_picture_age_ms").toDouble(-1), 0);
        EXPECT_LT(w.value("last_picture_age_ms").toDouble(), 2000);
        EXPECT_FALSE(w.value("hidden").toBool(true));
        EXPECT_EQ(w.value("reconnects").toInt(-1), 0);
        EXPECT_EQ(w.value("stalls").toInt(-1), 0);
        EXPECT_GE(w.value("since_ms").toDouble(-1), 0);
    }

    // Other methods and a query string reach the same route; a longer path does not.
    for (const char* method : {"POST", "PUT"}) {
        const HttpReply reply = wall.Call(method, "/api/v1/status?verbose=1");
        EXPECT_EQ(reply.status, 200) << method;
        EXPECT_EQ(Header(reply, "content-type"), "application/json");
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))
                      .object()
                      .value("windows")
                      .toArray()
                      .size(),
                  4);
        EXPECT_EQ(reply.body.find("fault-secret"), std::string::npos);
        EXPECT_EQ(reply.body.find("admin"), std::string::npos);
    }
    EXPECT_EQ(wall.Call("GET", "/api/v1/status/0").status, 404);
    EXPECT_EQ(wall.Call("GET", "/metrics/0").status, 404);

    const HttpReply page = wall.Call("GET", "/metrics?x=1");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(Header(page, "content-type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::vector<Sample> samples = ParseMetrics(page.body, &error);
    ASSERT_FALSE(samples.empty()) << error << "\n" << page.body;
    for (const char* counter :
         {"lumigrid_window_pictures_received_total", "lumigrid_window_pictures_shown_total",
          "lumigrid_window_pictures_dropped_total", "lumigrid_window_reconnects_total",
          "lumigrid_window_stalls_total"}) {
        const auto series = ByWindow(samples, counter);
        ASSERT_EQ(series.size(), 4u) << counter << "\n" << page.body;
        for (const auto& [win, sample] : series) {
            EXPECT_EQ(sample.type, "counter") << counter;
            EXPECT_EQ(sample.labels.at("name"), "camera " + std::to_string(std::stoi(win) + 1));
        }
    }
    for (const auto& [win, sample] : ByWindow(samples, "lumigrid_window_pictures_received_total")) {
        EXPECT_GT(sample.value, 25) << win;
    }
    for (const auto& [win, sample] : ByWindow(samples, "lumigrid_window_state", "playing")) {
        EXPECT_EQ(sample.value, 1) << win;
    }
    EXPECT_EQ(ByWindow(samples, "lumigrid_window_last_picture_age_seconds").size(), 4u);
    EXPECT_EQ(ByWindow(samples, "lumigrid_uptime_seconds").size(), 1u);
    EXPECT_EQ(ByWindow(samples, "lumigrid_gui_lateness_max_seconds").size(), 1u);

    // One cell in the layout: the other three play on where nobody sees them.
    ASSERT_EQ(wall.Call("POST", "/api/v1/winnum/1").status, 200);
    const QJsonObject one = StatusWhen(
        wall, [](const QJsonObject& s) { return WindowOf(s, 3).value("hidden").toBool(); },
        milliseconds(5000));
    EXPECT_FALSE(WindowOf(one, 0).value("hidden").toBool(true));
    for (int win = 1; win < 4; ++win) {
        EXPECT_TRUE(WindowOf(one, win).value("hidden").toBool()) << win;
        EXPECT_EQ(WindowOf(one, win).value("state").toString(), "playing") << win;
    }
}

// The camera of a playing cell freezes: the cell is stalled within 5 s of its last picture and
// its note shows over the frozen picture; once the camera goes on, the cell plays again within
// 5 s, with one stall counted.
TEST(WallHealth, FrozenCameraStallsItsCellWhichRecoversByItself) {
    LuTestCamera camera(CameraAt(kFreezeCamera, 1));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    Wall wall;
    ASSERT_TRUE(wall.Start(net::kHealthFreezeControl.port, TqChannels(kFreezeCamera, 1), &error))
        << error;
    ASSERT_TRUE(WaitForLiveCells(wall, {0}, milliseconds(60000), &error)) << error;
    const auto playing = [](const QJsonObject& s) {
        return WindowOf(s, 0).value("state").toString() == "playing" &&
               WindowOf(s, 0).contains("last_picture_age_ms");
    };
    ASSERT_TRUE(playing(StatusWhen(wall, playing, milliseconds(10000))));

    Freeze freeze(camera);
    // The 5 s count from the last picture the wall got, not from the freeze (pictures under
    // way still arrive). The picture the demuxer held when the camera froze comes out when a
    // read times out, 2 s on; the player takes it for no new picture, so the stall comes 3 s
    // after the last one. The picture has stood for a second (the note is still two away)
    // when the grab to compare with is taken.
    const auto frozen_picture = [](const QJsonObject& s) {
        return WindowOf(s, 0).value("state").toString() == "playing" &&
               WindowOf(s, 0).value("last_picture_age_ms").toDouble() >= 1000;
    };
    ASSERT_TRUE(frozen_picture(StatusWhen(wall, frozen_picture, milliseconds(15000))));
    const QImage before = wall.Grab();
    const auto stalled = [](const QJsonObject& s) {
        return WindowOf(s, 0).value("state").toString() == "stalled";
    };
    const QJsonObject during = StatusWhen(wall, stalled, milliseconds(15000));
    ASSERT_TRUE(stalled(during)) << QJsonDocument(during).toJson().toStdString();
    const auto stalled_seen = Clock::now();
    const QJsonObject cell = WindowOf(during, 0);
    // Reported as it happened: its last picture 3 s old, or a poll more, when it stalled.
    const double age_at_stall =
        cell.value("last_picture_age_ms").toDouble() - cell.value("since_ms").toDouble();
    EXPECT_GE(age_at_stall, 3000);
    EXPECT_LE(age_at_stall, 5000);
    QImage with_note;
    const bool note_shown = PollUntil(
        [&] {
            with_note = wall.Grab();
            return walltest::ChangedShare(before, CellProbe(0), with_note, CellProbe(0)) > 0.001;
        },
        Left(stalled_seen));
    EXPECT_TRUE(note_shown) << "no note over the frozen picture";
    EXPECT_EQ(wall.dir().Count("ms, stalled"), 1u) << wall.dir().Output();

    freeze.Thaw();
    const QJsonObject after = StatusWhen(wall, playing, milliseconds(5000));
    ASSERT_TRUE(playing(after)) << QJsonDocument(after).toJson().toStdString();
    EXPECT_EQ(WindowOf(after, 0).value("stalls").toInt(), 1);
    EXPECT_TRUE(WaitForOutput(wall, "pictures again after a stall of", 1, milliseconds(1000)));

    std::vector<Sample> samples = ParseMetrics(wall.Call("GET", "/metrics").body, &error);
    const auto stalls = ByWindow(samples, "lumigrid_window_stalls_total");
    ASSERT_EQ(stalls.count("0"), 1u) << error;
    EXPECT_EQ(stalls.at("0").value, 1);
}

namespace {

struct FiguresCase {
    const char* name;
    int dev_type;         // 12: reports its channel text as figures, 13: no figures export
                          // (test plug-ins linked into the wall's own devplugins/)
    const char* channel;  // what the plug-in reports
    bool figures;         // whether the status shows figures
    bool complaint;       // whether the wall logs that it ignores them
};

const FiguresCase kFiguresCases[] = {
    {"Valid", 12, "valid", true, false},
    {"NoExport", 13, "valid", false, false},
    {"NotJson", 12, "{\"codec\":\"h264\",", false, true},
    {"Overlong", 12, "overlong", false, true},
    {"Array", 12, "[1,2,3]", false, true},
    {"MarkupInCodec", 12,
     "{\"codec\":\"h264\\\"}<b>\",\"width\":1,\"height\":1,\"received\":1,\"shown\":1,\"late\":0,"
     "\"hidden\":0,\"bytes\":1,\"reconnects\":0,\"last_picture_age_ms\":0,\"viewable\":true}",
     false, true},
};

static_assert(std::size(kFiguresCases) <= static_cast<size_t>(net::kHealthFigureControls.Count()),
              "a control port for every row");

void PrintTo(const FiguresCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginFigures : public ::testing::TestWithParam<FiguresCase> {};

// A name a client may give a channel: quotes, a line feed and credentials in a URL.
const char kHostileName[] = "gate \"7\"\nrtsp://admin:topsecret@10.0.0.1/";

}  // namespace

// Whatever a plug-in reports, or fails to, the status answers; malformed figures are left
// out with one log line, and nothing of them reaches the replies.
TEST_P(PluginFigures, StatusAnswersWithOnlyWellFormedFigures) {
    const FiguresCase& c = GetParam();
    Wall wall;
    for (const char* name : {"HIE", "RTSP"}) {
        std::filesystem::create_directory_symlink(
            std::filesystem::path(LU_HEALTH_PLUGIN_DIR) / name,
            wall.dir().path() / "devplugins" / name);
    }
    std::string error;
    const QJsonArray channels{QJsonObject{{"dev_type", c.dev_type},
                                          {"ip", "127.0.0.1"},
                                          {"port", 1},
                                          {"user", "u"},
                                          {"pwd", "topsecret"},
                                          {"channel", c.channel},
                                          {"name", kHostileName},
                                          {"win", 0}}};
    // The row's place in the table gives its port; gtest hands the test a copy of the row, so
    // the place is found by name (an address difference would give a port outside the range).
    const auto row =
        std::find_if(std::begin(kFiguresCases), std::end(kFiguresCases),
                     [&c](const FiguresCase& k) { return std::strcmp(k.name, c.name) == 0; });
    ASSERT_NE(row, std::end(kFiguresCases));
    const unsigned short port =
        net::kHealthFigureControls.At(static_cast<int>(row - std::begin(kFiguresCases)));
    ASSERT_TRUE(wall.Start(port, channels, &error)) << error;
    // Long enough a play for several readings of the figures.
    const auto played = [](const QJsonObject& s) {
        return WindowOf(s, 0).value("state").toString() == "playing" &&
               WindowOf(s, 0).value("since_ms").toDouble() >= 2000;
    };
    const QJsonObject status = StatusWhen(wall, played, milliseconds(20000));
    ASSERT_TRUE(played(status)) << QJsonDocument(status).toJson().toStdString();

    const QJsonObject w = WindowOf(status, 0);
    EXPECT_EQ(w.value("name").toString().toStdString(), "gate \"7\"\nrtsp://10.0.0.1/");
    EXPECT_EQ(w.contains("codec"), c.figures);
    EXPECT_EQ(w.contains("fps_received"), c.figures);
    if (c.figures) {
        EXPECT_EQ(w.value("codec").toString(), "h264");
        EXPECT_EQ(w.value("width").toInt(), 640);
        EXPECT_EQ(w.value("reconnects").toInt(), 2);
    }
    for (int win = 1; win < 4; ++win) {
        EXPECT_EQ(WindowOf(status, win).value("state").toString(), "idle") << win;
    }
    EXPECT_EQ(wall.dir().Count("figures of its plug-in ignored"), c.complaint ? 1u : 0u)
        << wall.dir().Output();

    const HttpReply page = wall.Call("GET", "/metrics");
    const std::vector<Sample> samples = ParseMetrics(page.body, &error);
    ASSERT_FALSE(samples.empty()) << error << "\n" << page.body;
    const auto state = ByWindow(samples, "lumigrid_window_state", "playing");
    ASSERT_EQ(state.count("0"), 1u);
    EXPECT_EQ(state.at("0").labels.at("name"), "gate \"7\"\nrtsp://10.0.0.1/");
    EXPECT_EQ(ByWindow(samples, "lumigrid_window_pictures_received_total").count("0"),
              c.figures ? 1u : 0u);
    for (const std::string& body : {page.body, wall.Call("GET", "/api/v1/status").body}) {
        EXPECT_EQ(body.find("topsecret"), std::string::npos);
        EXPECT_EQ(body.find("<b>"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(WallHealth, PluginFigures, ::testing::ValuesIn(kFiguresCases),
                         [](const ::testing::TestParamInfo<FiguresCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// A stand-in preview that lags 1.8 s behind its stream and skips packets, in |win|.
QJsonObject LaggingChannel(int win, const char* stream) {
    QJsonObject channel{{"dev_type", 12},
                        {"ip", "127.0.0.1"},
                        {"port", 1},
                        {"user", "u"},
                        {"pwd", "topsecret"},
                        {"channel", "lagging"},
                        {"name", QString("lagging %1").arg(win)},
                        {"win", win}};
    if (stream != nullptr) channel["stream"] = stream;
    return channel;
}

}  // namespace

// Two previews that cannot keep up: the status and the metrics page show their lag and the
// packets they skip; the one whose stream follows its cell is switched to its sub-stream once it
// has skipped for 10 s (the stand-in then keeps up at 320x180), with one log line; the one its
// channel pins to the main stream stays on it.
TEST(WallHealth, LaggingPreviewsShowTheirLagAndTheFreeOneMovesToItsSubStream) {
    Wall wall;
    for (const char* name : {"HIE", "RTSP"}) {
        std::filesystem::create_directory_symlink(
            std::filesystem::path(LU_HEALTH_PLUGIN_DIR) / name,
            wall.dir().path() / "devplugins" / name);
    }
    // Every cell of the wall is wide enough for the main stream.
    wall.AddLaunchKeys(
        QJsonObject{{"substream", QJsonObject{{"enabled", true}, {"max_cell_width", 100}}}});
    std::string error;
    ASSERT_TRUE(wall.Start(net::kHealthLagControl.port,
                           QJsonArray{LaggingChannel(0, nullptr), LaggingChannel(1, "main")},
                           &error))
        << error;

    const auto lagging = [](const QJsonObject& s) {
        for (int win : {0, 1}) {
            const QJsonObject w = WindowOf(s, win);
            if (w.value("state").toString() != "playing" || w.value("behind_ms").toInt() != 1800 ||
                w.value("skipped_undecoded").toInt() < 5)
                return false;
        }
        return true;
    };
    const QJsonObject status = StatusWhen(wall, lagging, milliseconds(20000));
    ASSERT_TRUE(lagging(status)) << QJsonDocument(status).toJson().toStdString();
    // Well before 10 s of skipping.
    EXPECT_EQ(wall.dir().Count("to its sub-stream"), 0u) << wall.dir().Output();
    // Only windows with figures report them.
    EXPECT_FALSE(WindowOf(status, 2).contains("behind_ms"));
    EXPECT_FALSE(WindowOf(status, 2).contains("skipped_undecoded"));

    const HttpReply page = wall.Call("GET", "/metrics");
    const std::vector<Sample> samples = ParseMetrics(page.body, &error);
    ASSERT_FALSE(samples.empty()) << error << "\n" << page.body;
    const auto behind = ByWindow(samples, "lumigrid_window_behind_seconds");
    const auto skipped = ByWindow(samples, "lumigrid_window_pictures_skipped_total");
    ASSERT_EQ(behind.size(), 2u) << page.body;
    ASSERT_EQ(skipped.size(), 2u) << page.body;
    for (const std::string win : {"0", "1"}) {
        ASSERT_EQ(behind.count(win), 1u) << page.body;
        EXPECT_EQ(behind.at(win).type, "gauge");
        EXPECT_DOUBLE_EQ(behind.at(win).value, 1.8);
        EXPECT_EQ(behind.at(win).labels.at("name"), "lagging " + win);
        ASSERT_EQ(skipped.count(win), 1u) << page.body;
        EXPECT_EQ(skipped.at(win).type, "counter");
        EXPECT_GE(skipped.at(win).value, 5);
    }

    ASSERT_TRUE(
        WaitForOutput(wall, "window 0 (lagging 0): to its sub-stream", 1, milliseconds(40000)))
        << wall.dir().Output();
    const auto switched = [](const QJsonObject& s) {
        const QJsonObject w = WindowOf(s, 0);
        return w.value("width").toInt() == 320 && w.value("behind_ms").toInt(-1) == 0;
    };
    const QJsonObject after = StatusWhen(wall, switched, milliseconds(5000));
    ASSERT_TRUE(switched(after)) << QJsonDocument(after).toJson().toStdString();
    // The pinned window has skipped for 12 s, longer than the free one before its switch.
    const auto long_skipping = [](const QJsonObject& s) {
        return WindowOf(s, 1).value("since_ms").toDouble() >= 12000;
    };
    const QJsonObject later = StatusWhen(wall, long_skipping, milliseconds(20000));
    ASSERT_TRUE(long_skipping(later)) << QJsonDocument(later).toJson().toStdString();
    EXPECT_EQ(WindowOf(later, 1).value("width").toInt(), 640);
    EXPECT_EQ(WindowOf(later, 1).value("behind_ms").toInt(), 1800);
    EXPECT_EQ(wall.dir().Count("to its sub-stream"), 1u) << wall.dir().Output();
    // Skipped packets stay counted after the switch.
    EXPECT_GE(WindowOf(later, 0).value("skipped_undecoded").toInt(),
              WindowOf(status, 0).value("skipped_undecoded").toInt());
}
