// The TQISC plug-in against a loopback URL service: what it asks, what it plays, and how
// it fails on bad, silent or missing services.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LUSDK.h"
#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "PlayerTestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace net = lutest::net;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs url_service.py on kLoopback:|port| and always stops it.
class UrlService {
public:
    UrlService(int port, const std::string& reply, bool silent = false) : port_(port) {
        char tmpl[] = "/tmp/lu_isc_XXXXXX";
        // Replaces the six X's in place with a unique ending, so services running side by side
        // keep separate records.
        dir_ = mkdtemp(tmpl);
        record_ = (dir_ / "record.jsonl").string();
        std::vector<std::string> args = {"/usr/bin/python3", LU_URL_SERVICE,
                                         "--address",        net::kLoopback,
                                         "--port",           std::to_string(port),
                                         "--record",         record_,
                                         "--reply",          reply,
                                         "--lifetime",       "90"};
        if (silent) args.push_back("--silent");
        std::vector<char*> argv;
        // These pointers lead into the strings of args, so args must be complete, --silent
        // included, before this loop and stay unchanged until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // Waits up to 10 s for the marker file. The outcome isn't reported here, so each test
        // asserts ready() before it uses the service.
        lutest::WaitUntil([&] { return fs::exists(record_ + ".ready"); }, milliseconds(10000));
    }
    ~UrlService() {
        // The guard matters: pid_ is -1 after a failed spawn, and kill with -1 would signal every
        // process the user may reach.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child, and makes sure it has stopped writing before its directory is
            // removed.
            waitpid(pid_, nullptr, 0);
        }
        // The overload with an error code doesn't throw, as a destructor mustn't.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool ready() const { return fs::exists(record_ + ".ready"); }

    // Reads the whole record again on each call, one JSON value per line. No file yet means no
    // requests, so the result is empty.
    std::vector<nlohmann::json> Requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
    int port_;
    pid_t pid_ = -1;
    fs::path dir_;
    std::string record_;
};

// Adds members beside previewurl, so the plug-in has to pick out the one it needs. Building the
// text with the JSON library also escapes the URL.
std::string Reply(const std::string& url) {
    return nlohmann::json{{"code", 0}, {"previewurl", url}, {"extra", {1, 2}}}.dump();
}

_MSDeviceDesc* IscDesc() {
    // Loaded once per process and never closed here, so the descriptor and the function pointers
    // in it stay valid for later tests.
    static void* handle = dlopen(LU_ISC_PLUGIN_PATH, RTLD_NOW);
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<PFN_DEV_ENTRY>(dlsym(handle, "TQISC_init"));
    return entry ? entry() : nullptr;
}

// Drives the plug-in through the SDK's public calls, while the IscPlugin tests call its descriptor
// directly. Handles are remembered as they are handed out, so cleaning up doesn't depend on how
// far a test got.
class IscTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LU_SDK_Init(), 0); }
    // Previews stop before their devices are logged off. The members go only after this, so the X
    // display and the camera outlast each preview.
    void TearDown() override {
        for (int h : previews_) LU_SDK_StopPreview(h);
        for (int d : devices_) LU_SDK_LogOff(d);
    }

    int LogOn(int port) {
        // Type 23 is what the plug-in's own descriptor reports, so it routes the log-on there.
        // Name and password are arbitrary text.
        int dev = LU_SDK_LogOn(23, net::kLoopback, port, "anyone", "whatever");
        if (dev >= 0) devices_.push_back(dev);
        if (!log_) log_ = lutest::AttachLogCapture();
        return dev;
    }
    // A negative result goes back to the test unchanged and isn't remembered for TearDown.
    int Start(int dev, const char* channel, Window win) {
        int h = LU_SDK_StartPreview(dev, channel, 0, 0, static_cast<unsigned>(win));
        if (h >= 0) previews_.push_back(h);
        return h;
    }
    void StartCamera(const std::string& address) {
        LuTestCamera::Options o;
        o.address = address;
        cam_ = std::make_unique<LuTestCamera>(o);
        std::string err;
        ASSERT_TRUE(cam_->Start(&err)) << err;
    }

    lutest::XDisplay x_;
    std::unique_ptr<LuTestCamera> cam_;
    std::shared_ptr<lutest::LogCapture> log_;
    std::vector<int> devices_;
    std::vector<int> previews_;
};

}  // namespace

TEST_F(IscTest, AsksTheServiceAndPlaysTheUrlItHandsOut) {
    StartCamera(net::kIscPlaysCamera.address);
    UrlService service(net::kIscPlaysService.port, Reply(cam_->Url(1)));
    ASSERT_TRUE(service.ready());
    const int dev = LogOn(net::kIscPlaysService.port);
    ASSERT_GE(dev, 0);
    Window win = x_.CreateWindow(x_.root(), 0, 720, 320, 180);
    ASSERT_GE(Start(dev, "c01", win), 0);

    // Read without a wait: the test counts on the exchange with the service being over once the
    // preview has started.
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/api/v1/isc");
    // Compared as exact text, so spacing counts as well as content.
    EXPECT_EQ(r["body"], R"({"channel":"c01"})");
    int content_types = 0;
    // Each header is a name and value pair. Names are lowered before comparing, and matches are
    // counted so that a Content-Type sent twice would show.
    for (const auto& h : r["headers"]) {
        std::string name = h[0];
        for (auto& c : name) c = static_cast<char>(tolower(c));
        if (name == "content-type") {
            ++content_types;
            EXPECT_EQ(h[1], "application/json");
        }
    }
    EXPECT_EQ(content_types, 1);

    std::string why;
    // Video takes a while to appear, so the window is grabbed again and again for up to 10 s; why
    // tells what was wrong with a picture that didn't match.
    EXPECT_TRUE(lutest::WaitUntil(
        [&] { return lutest::ShowsColourBars(x_.Grab(win), 320, 180, &why); }, milliseconds(10000)))
        << why;
}

TEST_F(IscTest, LatestLogOnRedirectsEveryLaterRequest) {
    // The camera URL is never reached: both services hand out a dead address.
    const std::string dead = net::RtspUrl(net::kIscDead, "/none");
    UrlService first(net::kIscRedirectServices.At(0), Reply(dead));
    UrlService second(net::kIscRedirectServices.At(1), Reply(dead));
    ASSERT_TRUE(first.ready() && second.ready());
    const int dev_a = LogOn(net::kIscRedirectServices.At(0));
    const int dev_b = LogOn(net::kIscRedirectServices.At(1));
    ASSERT_GE(dev_a, 0);
    ASSERT_GE(dev_b, 0);
    EXPECT_NE(dev_a, dev_b);
    Window win = x_.CreateWindow(x_.root(), 320, 720, 160, 90);
    // The results are ignored on purpose: the address is dead, and only the requests sent before
    // that matter.
    Start(dev_a, "c01", win);
    Start(dev_b, "c02", win);
    // The second log-on replaced the service address for both devices, so the first service sees
    // nothing and the second gets c01 from dev_a as well as c02 from dev_b.
    EXPECT_EQ(first.Requests().size(), 0u);
    ASSERT_EQ(second.Requests().size(), 2u);
    EXPECT_EQ(second.Requests()[0]["body"], R"({"channel":"c01"})");
}

TEST_F(IscTest, ChannelWithQuoteAndBackslashArrivesIntact) {
    UrlService service(net::kIscQuoteService.port, Reply(net::RtspUrl(net::kIscDead, "/none")));
    ASSERT_TRUE(service.ready());
    const int dev = LogOn(net::kIscQuoteService.port);
    Window win = x_.CreateWindow(x_.root(), 480, 720, 160, 90);
    // The channel is five characters: c, a quote, 0, a backslash and 1. Pasted unescaped into
    // JSON, it would break the string.
    Start(dev, "c\"0\\1", win);
    ASSERT_EQ(service.Requests().size(), 1u);
    // The recorded body is itself JSON held in a string, so it is parsed a second time. Comparing
    // the decoded value leaves the plug-in free in how it escapes.
    const auto body = nlohmann::json::parse(service.Requests()[0]["body"].get<std::string>());
    EXPECT_EQ(body["channel"], "c\"0\\1");
}

TEST(IscPlugin, PreviewIdsCountOnAfterAStop) {
    LuTestCamera::Options o;
    o.address = net::kIscIdsCamera.address;
    LuTestCamera cam(o);
    std::string err;
    ASSERT_TRUE(cam.Start(&err)) << err;
    UrlService service(net::kIscIdsService.port, Reply(cam.Url(1)));
    ASSERT_TRUE(service.ready());
    // From here the order is Init, Logon, Start_Previewer, since the start asks the service that
    // Logon named.
    _MSDeviceDesc* d = IscDesc();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, 23);
    EXPECT_STREQ(d->name, "DEV_TQISC");
    EXPECT_EQ(d->Init(), 1);
    EXPECT_EQ(d->Logon(net::kLoopback, net::kIscIdsService.port, "u", "p"), 0);
    lutest::XDisplay x;
    Window win = x.CreateWindow(x.root(), 640, 720, 160, 90);
    const int first = d->Start_Previewer(0, "c01", 0, 0, static_cast<unsigned>(win));
    EXPECT_EQ(first, 101);
    d->Stop_Previewer(first);
    const int second = d->Start_Previewer(0, "c01", 0, 0, static_cast<unsigned>(win));
    // The next number, although 101 is free again: a caller still holding the old id can't hit the
    // new preview.
    EXPECT_EQ(second, 102);
    EXPECT_EQ(d->PushDefEvent(second, DEF_EVENT_RESIZE, R"({"x":0,"y":0,"width":80,"height":45})"),
              0);
    EXPECT_EQ(d->PushDefEvent(first, DEF_EVENT_RESIZE, "{}"), -1) << "stopped id";
    EXPECT_EQ(d->PushDefEvent(second, DEF_EVENT_RESIZE, nullptr), -1);
    d->Stop_Previewer(second);
    // A null channel is refused even though the log-on and the window are good.
    EXPECT_EQ(d->Start_Previewer(0, nullptr, 0, 0, static_cast<unsigned>(win)), -1);
}

struct BadReply {
    const char* name;
    const char* reply;
    int port;  // one per case: cases may run side by side
};

// GoogleTest finds this overload by argument type and prints the case name in place of the
// struct's raw bytes.
inline void PrintTo(const BadReply& b, std::ostream* os) {
    *os << b.name;
}

class IscBadReplyTest : public ::testing::TestWithParam<BadReply> {};

TEST_P(IscBadReplyTest, FailsTheStartWithAnErrorLine) {
    UrlService service(GetParam().port, GetParam().reply);
    ASSERT_TRUE(service.ready());
    _MSDeviceDesc* d = IscDesc();
    ASSERT_NE(d, nullptr);
    d->Init();
    // This test doesn't call LU_SDK_Init, so it sets up the logger itself before attaching the
    // capture.
    Logger::Init("/tmp/lu_isc_test.log", spdlog::level::trace, spdlog::level::trace, 1 << 20, 1);
    auto log = lutest::AttachLogCapture();
    d->Logon(net::kLoopback, GetParam().port, "", "");
    // No window is created, since the start has to fail on the reply; 1 is merely a number to
    // pass.
    EXPECT_EQ(d->Start_Previewer(0, "c01", 0, 0, 1), -1);
    // Exactly one request: a bad reply isn't asked for again.
    EXPECT_EQ(service.Requests().size(), 1u);
    EXPECT_TRUE(log->Contains("ISC reply from " +
                              net::HttpUrl(net::kLoopback, GetParam().port, "/api/v1/isc")));
}

// The rows go from text that isn't JSON, through JSON that isn't an object, to an object whose
// previewurl is missing or a number. Case names become part of the test name, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, IscBadReplyTest,
    ::testing::Values(
        BadReply{"broken_json", "{\"previewurl\":", net::kIscBadReplyServices.At(0)},
        BadReply{"empty_body", "", net::kIscBadReplyServices.At(1)},
        BadReply{"array", "[\"rtsp://x\"]", net::kIscBadReplyServices.At(2)},
        BadReply{"missing_member", "{\"url\":\"rtsp://x\"}", net::kIscBadReplyServices.At(3)},
        BadReply{"member_not_text", "{\"previewurl\":5}", net::kIscBadReplyServices.At(4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IscPlugin, UnreachableAndSilentServicesFailWithinTheTimeOuts) {
    _MSDeviceDesc* d = IscDesc();
    ASSERT_NE(d, nullptr);
    d->Init();

    d->Logon(net::kLoopback, net::kIscNoService.port, "", "");  // nothing listens there
    auto t0 = Clock::now();
    EXPECT_EQ(d->Start_Previewer(0, "c01", 0, 0, 1), -1);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));

    UrlService silent(net::kIscSilentService.port, "", true);
    ASSERT_TRUE(silent.ready());
    d->Logon(net::kLoopback, net::kIscSilentService.port, "", "");
    // Taken again after the service is up, so its start-up time doesn't count against the limit.
    t0 = Clock::now();
    EXPECT_EQ(d->Start_Previewer(0, "c01", 0, 0, 1), -1);
    // The client gives a whole exchange 10 s; never hang on a silent peer.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
}
