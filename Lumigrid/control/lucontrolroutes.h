// The control API's route table: which handler a request reaches, and the not-found page for
// a request no route takes or that has the wrong number of path segments.
#pragma once

#include <QRegExp>
#include <QStringList>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "control/httpserver.h"

// What a control request asks for; several paths may name one route.
enum class LuRoute : int {
    kPlay,
    kReplace,
    kClose,
    kCSize,
    kTitle,
    kToolbar,
    kShow,
    kWinNum,
    kCloseExe,
    kTopmost,
    kCapture,     // one window: /api/v1/capture/<n>
    kCaptureAll,  // /api/v1/capture
    kPtzControl,  // moves and stops: /api/v1/start/ptzcontrol/<direction>[/<speed>]
    kPtzPresets,  // /api/v1/ptz/presets
    kPtzPreset,   // /api/v1/ptz/preset/<n>
    kLoginStatus,
    kMargins,
    kTest,
    kStatus,   // the wall's health as JSON
    kMetrics,  // the same for Prometheus: /metrics
    kCount,
};

// Thread contract: Bind and Dispatch run on one thread, the one the requests are served on
// (the GUI thread for the main window). QRegExp keeps the state of its last match, so a table
// is never shared between threads.
//
// Dispatch logs one debug line per request (its URL and path, redacted), finds the route
// whose pattern the whole path matches, checks the number of segments of the URL (query
// included, empty segments skipped) against the route's, and then calls the route's handler.
// A path no pattern matches is logged as a warning; it, a wrong segment count and a route
// without a handler are answered with the 404 page.
class LuControlRoutes {
public:
    // |segments| are those of the request's URL, their number already checked.
    using Handler =
        std::function<void(const HttpRequest* req, const QStringList& segments, HttpResponse* rep)>;

    LuControlRoutes();

    // One row of the table: a path pattern (QRegExp, matched against the whole path) and the
    // URL segment counts it accepts (empty: any number).
    struct Row {
        QString pattern;
        LuRoute route;
        std::vector<int> segment_counts;
    };
    // Every row, in table order: what the wall serves, for those who describe or check it.
    static std::vector<Row> Rows();

    // |route| is answered by |handler| from now on.
    void Bind(LuRoute route, Handler handler);
    void Dispatch(const HttpRequest* req, HttpResponse* rep) const;

private:
    struct Entry {
        QRegExp pattern;
        LuRoute route;
        // Accepted numbers of URL segments; empty: any number.
        std::vector<int> segment_counts;
    };

    const Entry* Match(const QString& path) const;

    std::vector<Entry> entries_;
    std::array<Handler, static_cast<std::size_t>(LuRoute::kCount)> handlers_;
};
