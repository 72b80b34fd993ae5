#include "control/lucontrolroutes.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "Redact.h"
#include "app/stdafx.h"

namespace {

const char kNotFoundPage[] =
    "<html><head><title>404 Not Found</title></head><body><center><h1>404 Not "
    "Found</h1></center></body></html>";

// Two counts are enough: the margins take one value for all four sides or one for each.
constexpr std::size_t kMaxSegmentCounts = 2;

// One line of the table in plain constant data, so that kRoutes can be constexpr; the constructor
// turns it into an Entry. Counts left out of an initializer are zero, so {3} is stored as {3, 0}.
struct RouteRow {
    const char* pattern;
    LuRoute route;
    // Accepted URL segment counts, 0 for none; all 0: any number.
    int segment_counts[kMaxSegmentCounts];
};

// No path matches two patterns, so the order below is only the order it reads in. Camera
// moves take any number of segments (a query may follow); the test route answers not found.
constexpr RouteRow kRoutes[] = {
    {"/api/v1/play", LuRoute::kPlay, {3}},
    {"/api/v1/replace", LuRoute::kReplace, {3}},
    {"/api/v1/close", LuRoute::kClose, {3}},
    {"/api/v1/csize/\\S*", LuRoute::kCSize, {7}},
    {"/api/v1/title/[0-1]", LuRoute::kTitle, {4}},
    {"/api/v1/toolbar/[0-1]", LuRoute::kToolbar, {4}},
    {"/api/v1/show/[0-2]", LuRoute::kShow, {4}},
    {"/api/v1/winnum/[1-9]{0,2}", LuRoute::kWinNum, {4}},
    {"/api/v1/closeexe", LuRoute::kCloseExe, {3}},
    {"/api/v1/topmost/[0-1]", LuRoute::kTopmost, {4}},
    {"/api/v1/capture/[0-9]{0,2}", LuRoute::kCapture, {4}},
    {"/api/v1/capture", LuRoute::kCaptureAll, {3}},
    {"/api/v1/start/ptzcontrol/up/[1-9]{0,2}", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/down/[1-9]{0,2}", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/left/[1-9]{0,2}", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/right/[1-9]{0,2}", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/zoonin/[1-9]{0,2}", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/zoonout/[1-9]{0,2}", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/up", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/down", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/left", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/right", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/zoonin", LuRoute::kPtzControl, {}},
    {"/api/v1/start/ptzcontrol/zoonout", LuRoute::kPtzControl, {}},
    {"/api/v1/stop/ptzcontrol", LuRoute::kPtzControl, {}},
    {"/api/v1/ptz/presets", LuRoute::kPtzPresets, {4}},
    {"/api/v1/ptz/preset/[1-9][0-9]{0,2}", LuRoute::kPtzPreset, {5}},
    {"/api/v1/login/status", LuRoute::kLoginStatus, {4}},
    {"/api/v1/margins/\\S*", LuRoute::kMargins, {4, 7}},
    {"/api/v1/test", LuRoute::kTest, {}},
    {"/api/v1/status", LuRoute::kStatus, {3}},
    {"/metrics", LuRoute::kMetrics, {1}},
};

// Replaces code, status and body together, so the three cannot disagree. The QByteArray takes its
// own copy of the page text.
void AnswerNotFound(HttpResponse* rep) {
    rep->code = 404;
    rep->status = QStringLiteral("404");
    rep->body = QByteArray(kNotFoundPage);
}

}  // namespace

std::vector<LuControlRoutes::Row> LuControlRoutes::Rows() {
    std::vector<Row> rows;
    rows.reserve(std::size(kRoutes));
    for (const RouteRow& row : kRoutes) {
        Row out{QString::fromLatin1(row.pattern), row.route, {}};
        for (const int count : row.segment_counts) {
            if (count != 0) {
                out.segment_counts.push_back(count);
            }
        }
        rows.push_back(std::move(out));
    }
    return rows;
}

LuControlRoutes::LuControlRoutes() {
    const std::vector<Row> rows = Rows();
    entries_.reserve(rows.size());
    for (const Row& row : rows) {
        entries_.push_back(Entry{QRegExp(row.pattern, Qt::CaseSensitive, QRegExp::RegExp),
                                 row.route, row.segment_counts});
    }
}

// A second Bind for the same route replaces the first handler, and an empty handler unbinds the
// route. at() throws std::out_of_range for kCount, which is no route.
void LuControlRoutes::Bind(LuRoute route, Handler handler) {
    handlers_.at(static_cast<std::size_t>(route)) = std::move(handler);
}

// Returns the first row that fits, or null. The pointer goes into entries_, which is not changed
// after construction, so it stays valid as long as this object.
const LuControlRoutes::Entry* LuControlRoutes::Match(const QString& path) const {
    for (const Entry& entry : entries_) {
        // exactMatch needs the pattern to cover the whole path, which is why the table has no ^ or
        // $. "/api/v1/winnum/12" fits its row, while "/api/v1/winnum/123" and "/api/v1/winnum/10"
        // do not.
        if (entry.pattern.exactMatch(path)) {
            return &entry;
        }
    }
    return nullptr;
}

void LuControlRoutes::Dispatch(const HttpRequest* req, HttpResponse* rep) const {
    const std::string url = lu::RedactUrl(LuStr(req->url));
    LU_DEBUG("http server OnHttpReceived: url= {}, path= {}", url, lu::RedactUrl(LuStr(req->path)));
    const Entry* entry = Match(req->path);
    if (entry == nullptr) {
        LU_WARN("scene show on http received, not found handle function, url= {}", url);
        AnswerNotFound(rep);
        return;
    }
    // Splitting the URL and not the path keeps a query attached to the segment it follows.
    // "/api/v1/ptz/preset/12" gives api, v1, ptz, preset and 12, the five its row asks for.
    const QStringList segments = req->url.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const std::vector<int>& counts = entry->segment_counts;
    // Catches what the pattern lets through: "/api/v1/winnum/" matches with an empty number but
    // has three segments instead of four.
    const bool count_ok =
        counts.empty() || std::find(counts.begin(), counts.end(), segments.size()) != counts.end();
    const Handler& handler = handlers_.at(static_cast<std::size_t>(entry->route));
    // An unbound std::function tests false here; calling it would throw std::bad_function_call.
    if (!count_ok || !handler) {
        AnswerNotFound(rep);
        return;
    }
    handler(req, segments, rep);
}
