// Serves one trivial control route through the real HttpServer and its
// GUI-thread hand-over, for a load generator to measure. Runs until SIGINT or
// SIGTERM.
//
//   http_bench [--port N] [--log off|file]
//
// --log file logs as the display program does (every line at trace, flushed at
// once) into /tmp/lu_http_bench.log; the default measures the transport alone.
#include <QCoreApplication>
#include <QRegExp>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "Logger.h"
#include "control/httpserver.h"

namespace {

int g_signal_fds_[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // Nothing to do if the pipe is full: one pending byte is enough.
    [[maybe_unused]] const ssize_t n = write(g_signal_fds_[1], &byte, 1);
}

// Plays the main window: a GUI-thread object with a route table.
class Routes : public QObject {
public:
    Routes() : route_(QStringLiteral("/api/v1/bench"), Qt::CaseSensitive, QRegExp::RegExp) {}

    void OnHttpReceived(HttpRequest* request, HttpResponse* response) {
        if (route_.exactMatch(request->path)) {
            response->headers[QStringLiteral("Content-Type")] = QStringLiteral("application/json");
            response->body = QByteArrayLiteral("{\"result\":1}");
            return;
        }
        response->code = 404;
        response->status = QStringLiteral("Not Found");
    }

private:
    QRegExp route_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quint16 port = 31900;
    std::string log = "off";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = static_cast<quint16>(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--log") == 0) log = argv[i + 1];
    }
    if (log == "file") {
        Logger::Init("/tmp/lu_http_bench.log", spdlog::level::off, spdlog::level::trace,
                     256 * 1024 * 1024, 2);
    }

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds_) != 0) return 1;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    QSocketNotifier notifier(g_signal_fds_[0], QSocketNotifier::Read);

    HttpServer server;
    Routes routes;
    server.Serve(&routes, [&routes](HttpRequest* req, HttpResponse* rep) {
        routes.OnHttpReceived(req, rep);
    });
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        server.Stop();
        app.quit();
    });
    if (!server.Start(port, QStringLiteral("127.0.0.1"))) {
        std::fprintf(stderr, "http_bench: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("http_bench: listening on 127.0.0.1:%u (log %s)\n", port, log.c_str());
    std::fflush(stdout);
    const int rc = app.exec();
    Logger::Shutdown();
    return rc;
}
