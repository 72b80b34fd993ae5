// The background image fetched at start-up through the platform client: a picture with
// alpha cuts the window's shape; a server that is down, stalls or sends no picture leaves a
// plain rectangular window and delays start-up by at most the client's time-outs.
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <functional>
#include <string>

#include "wall_window_util.h"

using namespace wallwin;

namespace {

const char* const kServerAddress = "127.0.0.52";
constexpr QSize kWallSize(400, 300);

// Left half opaque, right half fully transparent.
void WriteHalfTransparentPng(const QString& path) {
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 100, 100), QColor(30, 90, 200));
    painter.end();
    ASSERT_TRUE(image.save(path, "PNG"));
}

std::unique_ptr<Lumigrid> OpenWithImage(int port, const QString& url, qint64* init_ms) {
    QJsonObject config =
        Patched(BaseConfig(port), R"({"pos": {"enable": true, "rect": [0, 0, 400, 300]}})");
    QJsonObject style = config["style"].toObject();
    style["image"] = url;
    config["style"] = style;
    QElapsedTimer timer;
    timer.start();
    auto wall = OpenWall(config);
    *init_ms = timer.elapsed();
    return wall;
}

}  // namespace

TEST(Background, PictureWithAlphaCutsTheWindowShape) {
    QTemporaryDir www;
    ASSERT_TRUE(www.isValid());
    WriteHalfTransparentPng(www.filePath("bg.png"));
    walltest::FileServer server;
    std::string error;
    ASSERT_TRUE(server.Start(www.path().toStdString(), kServerAddress, 34601, &error)) << error;

    qint64 init_ms = 0;
    auto wall = OpenWithImage(34221, "http://127.0.0.52:34601/bg.png", &init_ms);
    ASSERT_EQ(wall->size(), kWallSize);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wall->mask().isEmpty(); }, 5000)) << "no window mask";
    EXPECT_TRUE(wall->mask().contains(QPoint(10, 10)));
    EXPECT_TRUE(wall->mask().contains(QPoint(190, 290)));
    EXPECT_FALSE(wall->mask().contains(QPoint(210, 10)));
    EXPECT_FALSE(wall->mask().contains(QPoint(390, 290)));

    // The X server's shape of the window: the opaque left half only.
    XView x;
    ASSERT_TRUE(x.ok());
    const WId id = wall->winId();
    // Smooth scaling may leave the boundary column half opaque.
    EXPECT_TRUE(x.WaitFor([&] {
        const QRect shape = x.ShapeBounds(id);
        return shape.topLeft() == QPoint(0, 0) && shape.height() == 300 && shape.width() >= 198 &&
               shape.width() <= 202;
    })) << "shape "
        << x.ShapeBounds(id).width() << "x" << x.ShapeBounds(id).height();
}

struct NoPictureCase {
    const char* name;
    int port;  // of the control API
    const char* url;
    std::function<bool(QTemporaryDir&, walltest::FileServer&, walltest::StalledServer&)> setup;
    qint64 max_init_ms;
};

void PrintTo(const NoPictureCase& c, std::ostream* os) {
    *os << c.name;
}

class BackgroundWithoutPicture : public ::testing::TestWithParam<NoPictureCase> {};

TEST_P(BackgroundWithoutPicture, LeavesAPlainWindowAndStartsUp) {
    const NoPictureCase& c = GetParam();
    QTemporaryDir www;
    ASSERT_TRUE(www.isValid());
    walltest::FileServer server;
    walltest::StalledServer stalled;
    ASSERT_TRUE(c.setup(www, server, stalled));

    const int port = c.port;
    qint64 init_ms = 0;
    auto wall = OpenWithImage(port, c.url, &init_ms);
    EXPECT_LT(init_ms, c.max_init_ms) << "start-up waited too long for the picture";
    QTest::qWait(200);
    EXPECT_TRUE(wall->mask().isEmpty());
    XView x;
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x.ShapeBounds(wall->winId()), QRect(QPoint(0, 0), kWallSize));
    // Start-up went on to the control API.
    EXPECT_EQ(Request(port, "GET", "/api/v1/margins/0").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackgroundWithoutPicture,
    ::testing::Values(
        NoPictureCase{
            "not_a_picture", 34222, "http://127.0.0.52:34602/bg.png",
            [](QTemporaryDir& www, walltest::FileServer& server, walltest::StalledServer&) {
                QFile file(www.filePath("bg.png"));
                if (!file.open(QIODevice::WriteOnly)) return false;
                file.write("this is no picture\n");
                file.close();
                std::string error;
                return server.Start(www.path().toStdString(), kServerAddress, 34602, &error);
            },
            10000},
        NoPictureCase{
            "not_found", 34223, "http://127.0.0.52:34603/missing.png",
            [](QTemporaryDir& www, walltest::FileServer& server, walltest::StalledServer&) {
                std::string error;
                return server.Start(www.path().toStdString(), kServerAddress, 34603, &error);
            },
            10000},
        NoPictureCase{
            "server_down", 34224, "http://127.0.0.52:34604/bg.png",
            [](QTemporaryDir&, walltest::FileServer&, walltest::StalledServer&) { return true; },
            10000},
        NoPictureCase{
            "empty_url", 34225, "",
            [](QTemporaryDir&, walltest::FileServer&, walltest::StalledServer&) { return true; },
            10000},
        // Takes the connection and never answers: bounded by the client's exchange time-out.
        NoPictureCase{"server_stalls", 34226, "http://127.0.0.52:34605/bg.png",
                      [](QTemporaryDir&, walltest::FileServer&, walltest::StalledServer& stalled) {
                          return stalled.Start(kServerAddress, 34605);
                      },
                      20000}),
    [](const ::testing::TestParamInfo<NoPictureCase>& info) {
        return std::string(info.param.name);
    });
