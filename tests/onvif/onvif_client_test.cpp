// LuOnvifClient against the loopback ONVIF test camera: what reaches the camera for each
// command, and how the client fares with cameras that refuse, lack PTZ, or stay silent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Logger.h"
#include "LuTestNet.h"
#include "LuTestOnvifCamera.h"
#include "OnvifClient.h"
#include "canned_reply_server.h"

namespace {

namespace net = lutest::net;
using nlohmann::json;

// The password contains an ampersand and angle brackets, which are special in XML, so code that
// put it raw into a message would produce a malformed one.
constexpr const char* kUser = "ptz-operator";
constexpr const char* kPassword = "Gr33n&Lantern<Ring>";

// Each test runs its own camera on a port of its own (kOnvifPorts, in this order).
enum PortOf {
    // The values are indexes into kOnvifPorts, counted from 0, so the last one, kBadReplyPort, is
    // 9 and the list needs at least ten entries. Inserting a name in the middle shifts the port of
    // every test after it.
    kOperationsPort,
    kClockOffPort,
    kWrongPasswordPort,
    kNoPtzPort,
    kSilentPort,
    kNoChannelPort,
    kPresetOutsidePort,
    kLearningRetryPort,
    kLogPort,
    kBadReplyPort,
};

// The variant selects how the test camera misbehaves; address, port and credentials stay the same
// for all of them.
LuTestOnvifCamera::Options CameraOptions(PortOf port, const char* variant = "normal") {
    LuTestOnvifCamera::Options o;
    o.address = net::kOnvifHost.address;
    o.port = net::kOnvifPorts.At(port);
    o.user = kUser;
    o.password = kPassword;
    o.variant = variant;
    return o;
}

// Reads only the camera's options, so a client can be made before the camera is started. Passing
// another password gives a client that the camera should refuse.
LuOnvifClient ClientOf(const LuTestOnvifCamera& camera, const std::string& password = kPassword) {
    return LuOnvifClient(camera.options().address, camera.options().port,
                         LuOnvifClient::kDefaultDevicePath, kUser, password);
}

// A journal line without an operation becomes an empty string and is not skipped, so an unexpected
// request still shows up in a comparison.
std::vector<std::string> Ops(const std::vector<json>& lines) {
    std::vector<std::string> ops;
    for (const json& line : lines) ops.push_back(line.value("op", ""));
    return ops;
}

// A line that lacks the key counts as an empty string and so does not match. The field has to be a
// string where it is present, since value() throws on another type.
int CountWhere(const std::vector<json>& lines, const char* key, const char* value) {
    int n = 0;
    for (const json& line : lines) n += line.value(key, "") == value ? 1 : 0;
    return n;
}

// |actual| has every field of |expected|: numbers within 1e-9, everything else equal.
void ExpectFields(const json& actual, const json& expected) {
    // Walks the expected fields only, so extra fields in the journal line are ignored. An expected
    // null still requires the key to be there, which is how a case states that an axis was left
    // out of the request.
    for (const auto& [key, want] : expected.items()) {
        // The assertion ends this helper, not the calling test, which goes on with its next case.
        ASSERT_TRUE(actual.contains(key)) << key << " missing in " << actual.dump();
        const json& got = actual.at(key);
        // Fractions such as 1/3 may lose their last digits on the way to the camera, and an
        // integer 0 must match 0.0, hence the tolerance.
        if (want.is_number() && got.is_number()) {
            EXPECT_NEAR(got.get<double>(), want.get<double>(), 1e-9) << key;
        } else {
            EXPECT_EQ(got, want) << key;
        }
    }
}

// One command of the table and what the camera sees of it: the operations it is asked, in
// order (learning included), and the fields of the last one.
struct CommandCase {
    const char* name;
    // Gets the test's one client, so a command sees whatever earlier commands made the client
    // learn.
    std::function<LuOnvifResult(LuOnvifClient&)> command;
    std::vector<std::string> ops;
    // A subset of the last journal line; what a case leaves out is not checked.
    json fields;
};

TEST(OnvifClient, CommandsReachTheCameraAsAsked) {
    LuTestOnvifCamera camera(CameraOptions(kOperationsPort));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    // One client serves all the cases, because what it keeps between commands is part of what is
    // tested.
    LuOnvifClient client = ClientOf(camera);

    // The order matters, since each case relies on what the client learnt before it. Presets are
    // kept per channel: preset 2 on channel 1 fetches the list, preset 3 uses it again, and
    // channel 2 needs a fetch of its own. An axis pair that is not moved is sent as absent, while
    // 7 and -3 arrive as 1 and -1.
    const std::vector<CommandCase> cases = {
        // The first command learns the clock, the services and the profiles; later ones not.
        {"right at 1/3, learning first",
         [](LuOnvifClient& c) { return c.Move(1, 1.0 / 3, 0, 0); },
         {"GetSystemDateAndTime", "GetCapabilities", "GetProfiles", "ContinuousMove"},
         {{"profile", "vs1_main"},
          {"pan", 1.0 / 3},
          {"tilt", 0},
          {"zoom", nullptr},
          {"timeout", "PT5S"}}},
        {"up",
         [](LuOnvifClient& c) { return c.Move(1, 0, 0.5, 0); },
         {"ContinuousMove"},
         {{"profile", "vs1_main"}, {"pan", 0}, {"tilt", 0.5}, {"zoom", nullptr}}},
        {"zoom in, no pan or tilt",
         [](LuOnvifClient& c) { return c.Move(1, 0, 0, 0.25); },
         {"ContinuousMove"},
         {{"profile", "vs1_main"}, {"pan", nullptr}, {"tilt", nullptr}, {"zoom", 0.25}}},
        {"left and down on channel 2",
         [](LuOnvifClient& c) { return c.Move(2, -1, -0.5, 0); },
         {"ContinuousMove"},
         {{"profile", "vs2_main"}, {"pan", -1}, {"tilt", -0.5}, {"zoom", nullptr}}},
        {"beyond the range is clamped",
         [](LuOnvifClient& c) { return c.Move(1, 7, 0, -3); },
         {"ContinuousMove"},
         {{"profile", "vs1_main"}, {"pan", 1}, {"tilt", 0}, {"zoom", -1}}},
        {"stop",
         [](LuOnvifClient& c) { return c.Stop(1); },
         {"Stop"},
         {{"profile", "vs1_main"}, {"pantilt", true}, {"zoom", true}}},
        {"a move of nothing stops",
         [](LuOnvifClient& c) { return c.Move(2, 0, 0, 0); },
         {"Stop"},
         {{"profile", "vs2_main"}, {"pantilt", true}, {"zoom", true}}},
        {"preset 2 fetches the list first",
         [](LuOnvifClient& c) { return c.GotoPreset(1, 2); },
         {"GetPresets", "GotoPreset"},
         {{"profile", "vs1_main"}, {"preset", "tok-19"}}},
        {"preset 3 from the kept list",
         [](LuOnvifClient& c) { return c.GotoPreset(1, 3); },
         {"GotoPreset"},
         {{"profile", "vs1_main"}, {"preset", "tok-3c"}}},
        {"preset 1 on channel 2",
         [](LuOnvifClient& c) { return c.GotoPreset(2, 1); },
         {"GetPresets", "GotoPreset"},
         {{"profile", "vs2_main"}, {"preset", "tok-a7"}}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal grows over the whole test, so its length before the command marks where this
        // command's own lines begin.
        const size_t before = camera.Journal().size();
        const LuOnvifResult result = c.command(client);
        EXPECT_TRUE(result.ok()) << result.reason;
        const std::vector<json> all = camera.Journal();
        const std::vector<json> lines(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(Ops(lines), c.ops);
        EXPECT_EQ(CountWhere(lines, "auth", "refused"), 0);
        // A command that sent nothing has already failed the comparison of operations; the check
        // keeps back() off an empty vector.
        if (!lines.empty()) ExpectFields(lines.back(), c.fields);
    }

    std::vector<LuOnvifPreset> presets;
    // The journal must end with a GetPresets for channel 1, although that list was already kept:
    // asking for the presets fetches them again, while GotoPreset makes do with the kept list.
    const LuOnvifResult listed = client.Presets(1, &presets);
    ASSERT_TRUE(listed.ok()) << listed.reason;
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0].name, "Gate");
    EXPECT_EQ(presets[1].name, "Car park");
    EXPECT_EQ(presets[2].name, "Lobby");
    // Preset numbers count from 1, so this second entry is the one that GotoPreset(1, 2) was sent
    // to above.
    EXPECT_EQ(presets[1].token, "tok-19");
    ExpectFields(camera.Journal().back(), {{"op", "GetPresets"}, {"profile", "vs1_main"}});
}

TEST(OnvifClient, CameraClockHoursAheadIsLearnt) {
    LuTestOnvifCamera camera(CameraOptions(kClockOffPort, "clock-off"));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    LuOnvifClient client = ClientOf(camera);

    // The very first command must be accepted. No refusal in the journal and a single
    // ContinuousMove show that the client allowed for the camera's clock beforehand and did not
    // need a retry.
    const LuOnvifResult result = client.Move(1, 0.5, 0, 0);
    EXPECT_TRUE(result.ok()) << result.reason;
    const std::vector<json> lines = camera.Journal();
    EXPECT_EQ(CountWhere(lines, "auth", "refused"), 0);
    EXPECT_EQ(camera.Calls("ContinuousMove").size(), 1u);
}

TEST(OnvifClient, WrongPasswordIsRefusedAfterOneRetry) {
    LuTestOnvifCamera camera(CameraOptions(kWrongPasswordPort));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    const std::string wrong = "not-the-password";
    LuOnvifClient client = ClientOf(camera, wrong);

    const LuOnvifResult result = client.Move(1, 0.5, 0, 0);
    EXPECT_EQ(result.status, LuOnvifStatus::kNotAuthorized) << result.reason;
    // The reason is text that may be shown or logged, so the password that was tried must not be
    // part of it.
    EXPECT_EQ(result.reason.find(wrong), std::string::npos) << result.reason;
    const std::vector<json> lines = camera.Journal();
    // The refusal is followed by one clock re-read and one more try, no more.
    EXPECT_EQ(CountWhere(lines, "auth", "refused"), 2);
    EXPECT_EQ(camera.Calls("GetSystemDateAndTime").size(), 2u);
    // The refusal comes while the client is still learning, so the move itself is not sent.
    EXPECT_EQ(camera.Calls("ContinuousMove").size(), 0u);
}

TEST(OnvifClient, CameraWithoutPtzSaysSoWithoutAskingPtz) {
    LuTestOnvifCamera camera(CameraOptions(kNoPtzPort, "no-ptz"));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    LuOnvifClient client = ClientOf(camera);

    // With no PTZ service to be found, the client stops before it asks for profiles, and the
    // status tells this apart from a camera that failed to answer.
    LuOnvifResult result = client.Move(1, 0.5, 0, 0);
    EXPECT_EQ(result.status, LuOnvifStatus::kNoPtz) << result.reason;
    // Its capabilities lack PTZ, so its services are asked too.
    EXPECT_EQ(Ops(camera.Journal()),
              (std::vector<std::string>{"GetSystemDateAndTime", "GetCapabilities", "GetServices"}));
    // What was learnt is kept: the next command asks nothing.
    std::vector<LuOnvifPreset> presets;
    result = client.Presets(1, &presets);
    EXPECT_EQ(result.status, LuOnvifStatus::kNoPtz) << result.reason;
    // Still the three requests of the first command: a camera known to lack PTZ is not asked
    // again.
    EXPECT_EQ(camera.Journal().size(), 3u);
}

TEST(OnvifClient, SilentCameraGivesNoAnswerWithinTheBound) {
    LuTestOnvifCamera camera(CameraOptions(kSilentPort, "silent"));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    LuOnvifClient client = ClientOf(camera);

    // A steady clock, so that a change of the system time during the test cannot distort the
    // measured wait.
    const auto start = std::chrono::steady_clock::now();
    // The client has learnt nothing yet, so the measured time covers a whole first command and not
    // just the Stop request.
    const LuOnvifResult result = client.Stop(1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, LuOnvifStatus::kNoAnswer) << result.reason;
    // The bound is 3 s; generous for a loaded machine.
    EXPECT_LT(elapsed, std::chrono::milliseconds(4500));
}

TEST(OnvifClient, ChannelOutsideTheCamerasSourcesIsNoSuchChannel) {
    LuTestOnvifCamera camera(CameraOptions(kNoChannelPort));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    LuOnvifClient client = ClientOf(camera);

    // Channels count from 1 and this camera has two, so 3 is the first one past the end; 0 and -1
    // catch an index used without a lower check.
    for (int channel : {3, 0, -1}) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const LuOnvifResult result = client.Move(channel, 0.5, 0, 0);
        EXPECT_EQ(result.status, LuOnvifStatus::kNoSuchChannel) << result.reason;
    }
    // Looks for one path and not for an empty journal, because the client still has to learn the
    // camera's profiles before it can tell that a channel does not exist.
    EXPECT_EQ(CountWhere(camera.Journal(), "path", "/cam/p7z"), 0);
}

TEST(OnvifClient, PresetIndexOutsideTheListSendsNothing) {
    LuTestOnvifCamera camera(CameraOptions(kPresetOutsidePort));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    LuOnvifClient client = ClientOf(camera);
    std::vector<LuOnvifPreset> presets;
    // Done first so that the learning and the fetch of the list are over before the journal is
    // measured. Any later growth would come from the refused presets.
    const LuOnvifResult listed = client.Presets(1, &presets);
    ASSERT_TRUE(listed.ok()) << listed.reason;
    const size_t before = camera.Journal().size();

    // The list has three entries numbered from 1, so 4 is just past the end and 0 just before the
    // start.
    for (int index : {0, 4, -2}) {
        SCOPED_TRACE("preset " + std::to_string(index));
        const LuOnvifResult result = client.GotoPreset(1, index);
        EXPECT_EQ(result.status, LuOnvifStatus::kNoSuchPreset) << result.reason;
    }
    EXPECT_EQ(camera.Journal().size(), before);
}

TEST(OnvifClient, FailedLearningIsRetriedAtTheNextCommand) {
    LuTestOnvifCamera camera(CameraOptions(kLearningRetryPort));
    // The camera object only supplies its address and port here; it is started further down.
    LuOnvifClient client = ClientOf(camera);

    // Nothing listens yet.
    LuOnvifResult result = client.Move(1, 0, 0.5, 0);
    EXPECT_EQ(result.status, LuOnvifStatus::kNoAnswer) << result.reason;

    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    // The same client is used again on purpose. The full learning sequence in the journal shows
    // that the failed attempt left nothing behind that would make it skip a step or give up for
    // good.
    result = client.Move(1, 0, 0.5, 0);
    EXPECT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(Ops(camera.Journal()),
              (std::vector<std::string>{"GetSystemDateAndTime", "GetCapabilities", "GetProfiles",
                                        "ContinuousMove"}));
}

TEST(OnvifClient, LogLinesNameTheCameraNeverThePassword) {
    // The process id keeps test runs that happen side by side from sharing a log file.
    const std::string log_path =
        testing::TempDir() + "onvif_client_test_" + std::to_string(::getpid()) + ".log";
    // Removes a file left by an earlier process with the same id, whose lines would otherwise be
    // counted below.
    std::remove(log_path.c_str());
    // The console is off and the file takes everything from trace up, so the search for passwords
    // covers the most detailed output.
    ASSERT_TRUE(Logger::Init(log_path, spdlog::level::off, spdlog::level::trace, 1 << 20, 1));
    LuTestOnvifCamera camera(CameraOptions(kLogPort));
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;

    LuOnvifClient good = ClientOf(camera);
    EXPECT_TRUE(good.Move(1, 0.5, 0, 0).ok());
    EXPECT_TRUE(good.GotoPreset(1, 1).ok());
    // The list has three presets, so 9 fails inside the client. This gives the first of the two
    // expected error lines.
    EXPECT_EQ(good.GotoPreset(1, 9).status, LuOnvifStatus::kNoSuchPreset);
    // A wrong password that is a prefix of the right one: either may not appear.
    LuOnvifClient refused = ClientOf(camera, std::string(kPassword).substr(0, 6) + "-wrong");
    // The client tries again after a refusal, yet the failed command may add only one error line,
    // the second and last.
    EXPECT_EQ(refused.Stop(1).status, LuOnvifStatus::kNotAuthorized);
    // Closes the log before it is read, so the text below is complete.
    Logger::Shutdown();

    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(log_path.c_str());
    const std::string log = text.str();
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    // Only the wrong password contains this suffix, so finding it would mean that the rejected
    // password was logged.
    EXPECT_EQ(log.find("-wrong"), std::string::npos);
    // Each failed command is one error line, naming the camera and the operation.
    std::vector<std::string> errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[error]") != std::string::npos) errors.push_back(line);
    }
    // Stops the test on any other count, since the checks below index both entries.
    ASSERT_EQ(errors.size(), 2u) << log;
    const std::string camera_text =
        std::string(net::kOnvifHost.address) + ":" + std::to_string(camera.options().port);
    EXPECT_NE(errors[0].find("GotoPreset"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("Stop"), std::string::npos) << errors[1];
    // With several cameras in one log, an error line is of use only if it says which address and
    // port it is about.
    for (const std::string& w : errors) EXPECT_NE(w.find(camera_text), std::string::npos) << w;
}

// A reply no camera should send, and what the client makes of it: its status, and a word
// of the reason that tells this failure from the others.
struct BadReplyCase {
    const char* name;
    // Sent as it stands, so a case can break HTTP itself and not only the XML inside it.
    std::string reply;  // the whole HTTP response
    LuOnvifStatus status;
    // Several cases share the status kBadReply, so the word is what shows that the client failed
    // for the intended reason.
    const char* says;
};

// Binds the prefix e to the SOAP 1.2 namespace; the fault case below uses that prefix in its body
// and is well-formed only inside this wrapper.
std::string Soap12(const std::string& body) {
    return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>" + body +
           "</e:Body></e:Envelope>";
}

// A clock answer, good but for |month|, followed by |padding|.
std::string ClockAnswer(int month, const std::string& padding = "") {
    // The padding goes after the response element but inside the body, so with spaces the document
    // stays well-formed and only its size is wrong. Month 12 gives a valid date, month 13 an
    // impossible one.
    return Soap12(
        "<d:GetSystemDateAndTimeResponse xmlns:d=\"http://www.onvif.org/ver10/device/wsdl\" "
        "xmlns:t=\"http://www.onvif.org/ver10/schema\"><d:SystemDateAndTime><t:UTCDateTime>"
        "<t:Date><t:Year>2026</t:Year><t:Month>" +
        std::to_string(month) +
        "</t:Month><t:Day>14</t:Day></t:Date><t:Time><t:Hour>8</t:Hour><t:Minute>30</t:Minute>"
        "<t:Second>0</t:Second></t:Time></t:UTCDateTime></d:SystemDateAndTime>"
        "</d:GetSystemDateAndTimeResponse>" +
        padding);
}

TEST(OnvifClient, UnusableRepliesAreFailures) {
    // Answers every request with the same bytes, whatever the operation, so a client that retries
    // meets the same fault again.
    CannedReplyServer server(net::kOnvifHost.address, net::kOnvifPorts.At(kBadReplyPort));
    ASSERT_TRUE(server.ok());
    using H = CannedReplyServer;
    // 300 KiB of spaces puts the reply past 256 KiB by itself, whatever the length of the envelope
    // around it.
    const std::string big(300 * 1024, ' ');
    // The first request of a new client asks for the clock, so the cases are built as answers to
    // GetSystemDateAndTime. The two oversized replies differ in how their end is known: one
    // declares its length, the other runs until the connection closes, so a check of the declared
    // length alone would miss the second.
    const std::vector<BadReplyCase> cases = {
        {"not XML", H::Http(200, "hello"), LuOnvifStatus::kBadReply, "not XML"},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", LuOnvifStatus::kBadReply, "not HTTP"},
        {"SOAP 1.1 envelope",
         H::Http(
             200,
             "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body/></Envelope>"),
         LuOnvifStatus::kBadReply, "SOAP 1.2"},
        {"the answer of another operation",
         H::Http(200, Soap12("<x:GetCapabilitiesResponse "
                             "xmlns:x=\"http://www.onvif.org/ver10/device/wsdl\"/>")),
         LuOnvifStatus::kBadReply, "GetSystemDateAndTimeResponse"},
        {"the right name in another namespace",
         H::Http(200, Soap12("<x:GetSystemDateAndTimeResponse xmlns:x=\"urn:elsewhere\"/>")),
         LuOnvifStatus::kBadReply, "GetSystemDateAndTimeResponse"},
        {"a month 13", H::Http(200, ClockAnswer(13)), LuOnvifStatus::kBadReply, "date"},
        {"a fault other than NotAuthorized",
         H::Http(500, Soap12("<e:Fault><e:Code><e:Value>e:Receiver</e:Value><e:Subcode>"
                             "<e:Value>q:ActionNotSupported</e:Value></e:Subcode></e:Code>"
                             "</e:Fault>")),
         LuOnvifStatus::kBadReply, "ActionNotSupported"},
        {"HTTP 500 without an envelope", H::Http(500, "oops"), LuOnvifStatus::kBadReply,
         "HTTP 500"},
        {"over 256 KiB, its length declared", H::Http(200, ClockAnswer(12, big)),
         LuOnvifStatus::kBadReply, "256 KiB"},
        {"over 256 KiB, up to the close",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + ClockAnswer(12, big),
         LuOnvifStatus::kBadReply, "256 KiB"},
        {"HTTP 401 without an envelope", H::Http(401, ""), LuOnvifStatus::kNotAuthorized,
         "password"},
    };
    for (const BadReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the client sends anything, because the server picks up the reply when
        // it handles a request.
        server.Reply(c.reply);
        // A new client each time: the reply reaches it while it learns the camera's clock.
        LuOnvifClient client(net::kOnvifHost.address, net::kOnvifPorts.At(kBadReplyPort),
                             LuOnvifClient::kDefaultDevicePath, kUser, kPassword);
        // Stop is only the trigger: the reply is rejected during learning, so any other command
        // would meet the same failure.
        const LuOnvifResult result = client.Stop(1);
        EXPECT_EQ(result.status, c.status) << result.reason;
        EXPECT_NE(result.reason.find(c.says), std::string::npos) << result.reason;
    }
}

}  // namespace
