// The background image fetched at start-up through the platform client, beside the window:
// a picture with alpha cuts the window's shape when it arrives; a server that is down, stalls
// or sends no picture leaves a plain rectangular window; neither holds up the control API, and
// a window closed while its fetch hangs goes away cleanly.
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "LuTestNet.h"
#include "wall_window_util.h"

using namespace wallwin;
namespace net = lutest::net;

namespace {

const char* const kServerAddress = net::kBackgroundHost.address;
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

QByteArray HalfTransparentPng() {
    QTemporaryDir dir;
    WriteHalfTransparentPng(dir.filePath("bg.png"));
    QFile file(dir.filePath("bg.png"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers one request for the picture only once the test releases it: a picture server as
// slow as the test needs. Every wait is bounded, and destruction releases and joins.
class HeldPictureServer {
public:
    // The longest the server holds a request or waits for one.
    static constexpr std::chrono::seconds kMaxHold{30};

    bool Start(const char* address, unsigned short port, QByteArray png) {
        png_ = std::move(png);
        if (!walltest::Listen(address, port, 4, &fd_)) return false;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    // Whether the request for the picture has come in.
    bool Asked() const { return asked_.load(); }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        released_cv_.notify_all();
    }
    ~HeldPictureServer() {
        Release();
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

private:
    void Serve() {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(kMaxHold.count() * 1000)) != 1) return;
        const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        char request[4096];
        pollfd cfd{conn, POLLIN, 0};
        if (::poll(&cfd, 1, static_cast<int>(kMaxHold.count() * 1000)) == 1 &&
            ::recv(conn, request, sizeof request, 0) > 0) {
            asked_ = true;
            std::unique_lock<std::mutex> lock(mutex_);
            released_cv_.wait_for(lock, kMaxHold, [this] { return released_; });
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                "Content-Length: " +
                std::to_string(png_.size()) + "\r\nConnection: close\r\n\r\n";
            ::send(conn, head.data(), head.size(), MSG_NOSIGNAL);
            ::send(conn, png_.constData(), static_cast<size_t>(png_.size()), MSG_NOSIGNAL);
        }
        ::close(conn);
    }

    int fd_ = -1;
    QByteArray png_;
    std::thread thread_;
    std::atomic<bool> asked_{false};
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

// The picture at |path| on the picture server's |port|.
QString PictureUrl(unsigned short port, const char* path) {
    return QString::fromStdString(net::HttpUrl(kServerAddress, port, path));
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
    ASSERT_TRUE(server.Start(www.path().toStdString(), kServerAddress,
                             net::kBackgroundAlphaPicture.port, &error))
        << error;

    qint64 init_ms = 0;
    auto wall = OpenWithImage(net::kBackgroundAlphaControl.port,
                              PictureUrl(net::kBackgroundAlphaPicture.port, "/bg.png"), &init_ms);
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

TEST(Background, ControlApiAnswersWhileThePictureIsHeldAndThePictureFollows) {
    HeldPictureServer server;
    ASSERT_TRUE(
        server.Start(kServerAddress, net::kBackgroundHeldPicture.port, HalfTransparentPng()));

    const int port = net::kBackgroundHeldControl.port;
    qint64 init_ms = 0;
    auto wall =
        OpenWithImage(port, PictureUrl(net::kBackgroundHeldPicture.port, "/bg.png"), &init_ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Asked(); }, 5000)) << "no picture request";
    // The picture is still held: the window answers its control API meanwhile.
    EXPECT_EQ(Request(port, "GET", "/api/v1/capture/77").status, 200);
    EXPECT_EQ(Request(port, "GET", "/api/v1/status").status, 200);
    EXPECT_TRUE(wall->mask().isEmpty());

    server.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wall->mask().isEmpty(); }, 5000))
        << "the picture that came late was not taken";
    EXPECT_TRUE(wall->mask().contains(QPoint(10, 10)));
    EXPECT_FALSE(wall->mask().contains(QPoint(390, 290)));
}

// The fetch is left to end by the client's own time-out; the window's destruction waits for
// it and nothing of the window is used afterwards (the sanitizer builds see any use).
TEST(Background, WindowClosedWhileItsFetchHangsGoesAwayCleanly) {
    HeldPictureServer server;
    ASSERT_TRUE(
        server.Start(kServerAddress, net::kBackgroundHangPicture.port, HalfTransparentPng()));
    const int port = net::kBackgroundHangControl.port;
    qint64 init_ms = 0;
    auto wall =
        OpenWithImage(port, PictureUrl(net::kBackgroundHangPicture.port, "/bg.png"), &init_ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Asked(); }, 5000)) << "no picture request";
    EXPECT_EQ(Request(port, "GET", "/api/v1/status").status, 200);
    wall.reset();
    // A result the fetch queued for the closed window is dropped, not delivered.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    server.Release();
}

struct NoPictureCase {
    const char* name;
    int port;  // of the control API
    QString url;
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
            "not_a_picture", net::kBackgroundNoPictureControls.At(0),
            PictureUrl(net::kBackgroundNoPictures.At(0), "/bg.png"),
            [](QTemporaryDir& www, walltest::FileServer& server, walltest::StalledServer&) {
                QFile file(www.filePath("bg.png"));
                if (!file.open(QIODevice::WriteOnly)) return false;
                file.write("this is no picture\n");
                file.close();
                std::string error;
                return server.Start(www.path().toStdString(), kServerAddress,
                                    net::kBackgroundNoPictures.At(0), &error);
            },
            10000},
        NoPictureCase{
            "not_found", net::kBackgroundNoPictureControls.At(1),
            PictureUrl(net::kBackgroundNoPictures.At(1), "/missing.png"),
            [](QTemporaryDir& www, walltest::FileServer& server, walltest::StalledServer&) {
                std::string error;
                return server.Start(www.path().toStdString(), kServerAddress,
                                    net::kBackgroundNoPictures.At(1), &error);
            },
            10000},
        NoPictureCase{
            "server_down", net::kBackgroundNoPictureControls.At(2),
            PictureUrl(net::kBackgroundNoPictures.At(2), "/bg.png"),
            [](QTemporaryDir&, walltest::FileServer&, walltest::StalledServer&) { return true; },
            10000},
        NoPictureCase{
            "empty_url", net::kBackgroundNoPictureControls.At(3), "",
            [](QTemporaryDir&, walltest::FileServer&, walltest::StalledServer&) { return true; },
            10000},
        // Takes the connection and never answers: bounded by the client's exchange time-out.
        NoPictureCase{"server_stalls", net::kBackgroundNoPictureControls.At(4),
                      PictureUrl(net::kBackgroundNoPictures.At(3), "/bg.png"),
                      [](QTemporaryDir&, walltest::FileServer&, walltest::StalledServer& stalled) {
                          return stalled.Start(kServerAddress, net::kBackgroundNoPictures.At(3));
                      },
                      20000}),
    [](const ::testing::TestParamInfo<NoPictureCase>& info) {
        return std::string(info.param.name);
    });
