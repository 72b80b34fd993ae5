// Access control of the real Lumigrid program: who may drive it is set by its local
// configuration file alone, requests without the token are refused before any route, and
// the control API listens on exactly the configured address.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LuTestNet.h"
#include "wall_program_util.h"

using namespace walltest;
namespace net = lutest::net;

namespace {

const char kToken[] = "wall-t0ken-7f3a";

// Builds the "control_api" object for both sides: the local file, where it counts, and the launch
// parameter, where it must be ignored.
QJsonObject Api(const char* bind, const char* token) {
    return QJsonObject{{"bind", bind}, {"token", token}};
}

// An empty 2x2 wall on |port| whose launch parameter tries to open its control API to all.
std::string LaunchTryingToOpenUp(unsigned short port) {
    // The launch does decide the port, which is how each test reaches its own wall. Its
    // "control_api" asks for the opposite of a guarded wall, every address and an empty token, so
    // a merge of that key would show as an accepted connection or request.
    const QJsonObject launch{{"winnum", 4},
                             {"hp_port", port},
                             {"x", 0},
                             {"y", 0},
                             {"w", kWallWidth},
                             {"h", kWallHeight},
                             {"plateform", QJsonArray{}},
                             {"control_api", Api("0.0.0.0", "")}};
    return LaunchArgument(QJsonDocument(launch).toJson(QJsonDocument::Compact));
}

}  // namespace

TEST(WallAccess, TokenFromTheLocalFileGuardsEveryRouteAndTheLaunchCannotDropIt) {
    constexpr unsigned short kPort = net::kAccessToken.port;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LumigridDir dir;
    // The file is written before the program starts and names loopback and the token, the two
    // values that the launch parameter contradicts.
    ASSERT_TRUE(dir.Configure(QJsonObject{{"control_api", Api(net::kLoopback, kToken)}}));
    Child wall;
    ASSERT_TRUE(wall.Start({(dir.path() / "Lumigrid").string(), LaunchTryingToOpenUp(kPort)},
                           WallEnv(xvfb.display()), dir.Log(), dir.path().string(), &error))
        << error;
    // The wait also ends when the program exits, so a wall that dies at start fails at once and
    // not after 30 s. The check on Running() that follows tells the two outcomes apart.
    ASSERT_TRUE(PollUntil([&] { return Accepts(net::kLoopback, kPort) || !wall.Running(); },
                          milliseconds(30000)));
    ASSERT_TRUE(wall.Running()) << dir.Output();

    struct Refused {
        const char* name;
        std::vector<std::string> headers;
    };
    // Apart from the missing header, each entry spoils one part of the right one: the token, the
    // scheme or the length. The trailing byte would pass a comparison that looks only at the
    // token's own length.
    const std::vector<Refused> refused = {
        {"no header", {}},
        {"wrong token", {"Authorization: Bearer not-the-t0ken"}},
        {"wrong scheme", {std::string("Authorization: Basic ") + kToken}},
        {"trailing byte", {std::string("Authorization: Bearer ") + kToken + "!"}},
    };
    // A route that exists, one that does not, and one that would end the program. The unknown
    // route must give 401 here and 404 with the token further down, which shows that the token is
    // checked before the route is looked up.
    const std::pair<const char*, const char*> targets[] = {{"GET", "/api/v1/winnum/9"},
                                                           {"GET", "/api/v1/no/such/route"},
                                                           {"POST", "/api/v1/closeexe"}};
    for (const Refused& r : refused) {
        for (const auto& [method, target] : targets) {
            SCOPED_TRACE(std::string(r.name) + " " + method + " " + target);
            HttpReply reply =
                Http(kPort, method, target, "", milliseconds(15000), net::kLoopback, r.headers);
            ASSERT_TRUE(reply.ok) << reply.error;
            EXPECT_EQ(reply.status, 401);
            EXPECT_EQ(reply.headers["www-authenticate"], "Bearer");
            // The same body for all targets means that a caller without the token cannot learn
            // which routes exist.
            EXPECT_EQ(reply.body, "{\"msg\":\"unauthorized\",\"result\":0}");
        }
    }
    EXPECT_TRUE(wall.Running()) << "a refused closeexe ended the wall";

    // The same three targets follow with the right token, so the refusals above are due to the
    // header and not to the requests themselves.
    const std::vector<std::string> bearer = {std::string("Authorization: Bearer ") + kToken};
    const HttpReply winnum =
        Http(kPort, "GET", "/api/v1/winnum/9", "", milliseconds(15000), net::kLoopback, bearer);
    EXPECT_EQ(winnum.status, 200);
    EXPECT_EQ(winnum.body, "{\"result\":1}");
    EXPECT_EQ(
        Http(kPort, "GET", "/api/v1/no/such/route", "", milliseconds(15000), net::kLoopback, bearer)
            .status,
        404);
    // The launch parameter's "0.0.0.0" was ignored as well: another loopback address of the
    // same machine finds no listener.
    EXPECT_FALSE(Accepts(net::kOtherLoopback.address, kPort));

    const HttpReply close =
        Http(kPort, "POST", "/api/v1/closeexe", "", milliseconds(15000), net::kLoopback, bearer);
    EXPECT_EQ(close.status, 200);
    // Starts at -1 so that a wait which stores no status cannot pass for a clean exit with 0.
    int status = -1;
    EXPECT_TRUE(wall.Wait(milliseconds(15000), &status)) << dir.Output();
    EXPECT_EQ(status, 0);
    // The log is read after the program has ended, so the searches cover the refused requests and
    // the shutdown as well as the start.
    const std::string log = dir.Output();
    EXPECT_NE(log.find("launch parameter key \"control_api\" ignored"), std::string::npos) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos) << "the token reached the log";
    EXPECT_EQ(log.find("not-the-t0ken"), std::string::npos) << "a presented token was logged";
}

// An address that is not on the machine is handled as a port in use is: one error line, no
// listener anywhere, and the wall goes on without its control API.
TEST(WallAccess, UnbindableAddressLeavesNoListener) {
    constexpr unsigned short kPort = net::kAccessUnbindable.port;
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    LumigridDir dir;
    // No token is set here, so a connection is all it would take to use a listener opened by
    // mistake.
    ASSERT_TRUE(dir.Configure(QJsonObject{{"control_api", Api(net::kNotOnThisMachine, "")}}));
    Child wall;
    ASSERT_TRUE(wall.Start({(dir.path() / "Lumigrid").string(), LaunchTryingToOpenUp(kPort)},
                           WallEnv(xvfb.display()), dir.Log(), dir.path().string(), &error))
        << error;
    // No port will open in this test, so the error line in the log is the sign that the attempt to
    // listen is over; only after it do the failed connections below mean anything.
    ASSERT_TRUE(PollUntil(
        [&] {
            return dir.Output().find("http server start failed") != std::string::npos ||
                   !wall.Running();
        },
        milliseconds(30000)))
        << dir.Output();
    EXPECT_TRUE(wall.Running()) << dir.Output();
    for (const char* address : {net::kLoopback, net::kOtherLoopback.address}) {
        EXPECT_FALSE(Accepts(address, kPort)) << address;
    }
    const std::string log = dir.Output();
    // The first and the last match are the same one, so the line was logged once. Both searches
    // would also agree on finding nothing, which the wait above rules out while the wall runs.
    EXPECT_EQ(log.find("http server start failed"), log.rfind("http server start failed")) << log;
    EXPECT_NE(log.find(net::kNotOnThisMachine), std::string::npos) << log;
}

// The token may come from a file of the site's own (its first line): the wall then obeys
// exactly that token, stops at start when the file gives none, and warns when other users may
// read it.
TEST(WallAccess, TokenFileGivesTheTokenOrStopsTheStartAndAReadableOneIsWarnedOf) {
    namespace fs = std::filesystem;
    const char kFileToken[] = "wall-file-t0ken-2b";
    struct Case {
        const char* name;
        const char* token;  // "control_api"."token"
        int file_mode;      // of resources/control.token; -1: no such file
        bool runs;          // else: leaves with -1 and |line|
        const char* line;   // a line the log must hold, or null
    };
    // The first two rows differ only in the file mode, which must change the log and not the
    // behaviour. The last two stop the start for opposite reasons: no token can be read, or two
    // sources compete and neither is preferred.
    const Case cases[] = {
        {"own file", "", 0600, true, nullptr},
        {"file others may read", "", 0644, true,
         "resources/control.token holds an access token and users other than its owner may read "
         "it (mode 0644)"},
        {"missing file", "", -1, false, "unusable: \"control_api\": \"token_file\" "},
        {"token and token file", kToken, 0600, false,
         "unusable: \"control_api\": \"token\" and \"token_file\" are both set"},
    };
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The rows share one X server, but each has its own port and directory, so one wall's
        // listener, log or token file cannot affect the next row.
        const unsigned short port = static_cast<unsigned short>(net::kAccessTokenFiles.At(i));
        LumigridDir dir;
        QJsonObject api = Api(net::kLoopback, c.token);
        // The name is relative, and the program looks for it under "resources", where the file is
        // created below.
        api["token_file"] = "control.token";
        ASSERT_TRUE(dir.Configure(QJsonObject{{"control_api", api}}));
        const fs::path file = dir.path() / "resources" / "control.token";
        if (c.file_mode >= 0) {
            // The temporary stream is closed at the end of this statement, so the content is
            // complete before the program starts. The mode is set explicitly afterwards, because
            // the mode of a newly created file depends on the umask.
            std::ofstream(file) << kFileToken << "\nsecond line\n";
            fs::permissions(file, static_cast<fs::perms>(c.file_mode));
        }
        Child wall;
        ASSERT_TRUE(wall.Start({(dir.path() / "Lumigrid").string(), LaunchTryingToOpenUp(port)},
                               WallEnv(xvfb.display()), dir.Log(), dir.path().string(), &error))
            << error;
        if (!c.runs) {
            int status = 0;
            ASSERT_TRUE(wall.Wait(milliseconds(30000), &status)) << dir.Output();
            // The program leaves with -1, but a process's exit status keeps only the low 8 bits,
            // so the parent sees 255.
            EXPECT_EQ(status, 255);
            EXPECT_NE(dir.Output().find(c.line), std::string::npos) << dir.Output();
            EXPECT_FALSE(Accepts(net::kLoopback, port));
            continue;
        }
        ASSERT_TRUE(PollUntil([&] { return Accepts(net::kLoopback, port) || !wall.Running(); },
                              milliseconds(30000)));
        ASSERT_TRUE(wall.Running()) << dir.Output();
        // The file's second line is presented as a token of its own and must get 401: it is
        // neither an alternative token nor part of the first one.
        for (const std::string presented : {kFileToken, "second line"}) {
            SCOPED_TRACE(presented);
            const HttpReply reply = Http(port, "GET", "/api/v1/winnum/9", "", milliseconds(15000),
                                         net::kLoopback, {"Authorization: Bearer " + presented});
            ASSERT_TRUE(reply.ok) << reply.error;
            EXPECT_EQ(reply.status, presented == kFileToken ? 200 : 401);
        }
        EXPECT_EQ(Http(port, "POST", "/api/v1/closeexe", "", milliseconds(15000), net::kLoopback,
                       {std::string("Authorization: Bearer ") + kFileToken})
                      .status,
                  200);
        int status = -1;
        EXPECT_TRUE(wall.Wait(milliseconds(15000), &status)) << dir.Output();
        EXPECT_EQ(status, 0);
        const std::string log = dir.Output();
        // Counts the warnings, continuing one character past each match; searching again from the
        // same position would find the same match for ever.
        const size_t warnings = [&] {
            size_t n = 0;
            for (size_t at = log.find("holds an access token"); at != std::string::npos;
                 at = log.find("holds an access token", at + 1)) {
                ++n;
            }
            return n;
        }();
        // |line| is null for the 0600 file, which must give no warning at all; the 0644 file must
        // give exactly one, not one per request.
        EXPECT_EQ(warnings, c.line != nullptr ? 1u : 0u) << log;
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        EXPECT_EQ(log.find(kFileToken), std::string::npos) << "the token reached the log";
    }
}
