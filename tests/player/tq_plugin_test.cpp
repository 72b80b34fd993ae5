// The TQ plug-in reached directly through its descriptor, as libLuSdk reaches it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "LoginCls.h"
#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "Player.h"
#include "PlayerTestSupport.h"
#include "Redact.h"
#include "TqPlugin.h"

namespace {

using lutest::XDisplay;
using std::chrono::milliseconds;
namespace net = lutest::net;

// Ids count per process; CTest runs every test in a process of its own.
int g_logons_ = 0;
int g_previews_ = 0;

class TqPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::Init("/tmp/lu-player-tests/tq_plugin_test.log", spdlog::level::off,
                     spdlog::level::trace, 1 << 20, 2);
        std::string error;
        desc_ = lutest::LoadTqPlugin(&error);
        ASSERT_NE(desc_, nullptr) << error;
        ASSERT_EQ(desc_->Init(), 1);
        log_ = lutest::AttachLogCapture();
    }

    void TearDown() override {
        for (int id : previews_) desc_->Stop_Previewer(id);
    }

    void StartCamera(LuTestCamera::Options o) {
        cam_ = std::make_unique<LuTestCamera>(o);
        std::string err;
        ASSERT_TRUE(cam_->Start(&err)) << err;
    }

    Window VideoWindow(const std::string& address, int w = 320, int h = 180) {
        int octet = std::stoi(address.substr(address.rfind('.') + 1));
        return x_.CreateWindow(x_.root(), (octet % 3) * 640, ((octet / 3) % 3) * 360, w, h);
    }

    int Logon(const char* ip, int port, const char* user, const char* pwd) {
        int id = desc_->Logon(ip, port, user, pwd);
        if (id != -1) ++g_logons_;
        return id;
    }

    int Start(int login, const char* channel, Window win, int options = 0) {
        int id = desc_->Start_Previewer(login, channel, options, 0, static_cast<unsigned>(win));
        if (id != -1) {
            ++g_previews_;
            previews_.push_back(id);
        }
        return id;
    }

    bool Plays(Window win, int w, int h) {
        std::string why;
        bool bars = lutest::WaitUntil(
            [&] { return lutest::ShowsColourBars(x_.Grab(win), w, h, &why); }, milliseconds(10000));
        if (!bars) ADD_FAILURE() << why;
        lutest::Picture first = x_.Grab(win);
        return bars && lutest::WaitUntil(
                           [&] { return lutest::DifferentShare(first, x_.Grab(win)) > 0.002; },
                           milliseconds(3000));
    }

    XDisplay x_;
    _MSDeviceDesc* desc_ = nullptr;
    std::unique_ptr<LuTestCamera> cam_;
    std::shared_ptr<lutest::LogCapture> log_;
    std::vector<int> previews_;
};

TEST_F(TqPluginTest, DescriptorNamesTheEntryPoints) {
    EXPECT_EQ(desc_->type, 1);
    EXPECT_STREQ(desc_->name, "DEV_TQ");
    for (void* p : desc_->spare) EXPECT_EQ(p, nullptr);
    EXPECT_NE(desc_->Uninit, nullptr);
    EXPECT_NE(desc_->Logoff, nullptr);
    EXPECT_EQ(desc_->GetState(12345), 1);
    // A second Init is tolerated.
    EXPECT_EQ(desc_->Init(), 1);
}

TEST_F(TqPluginTest, IdsCountFromTheFirstAndTheStreamPortIs554) {
    LuTestCamera::Options o;
    o.address = net::kTqPluginCamera.address;
    StartCamera(o);
    bool fresh = g_logons_ == 0 && g_previews_ == 0;
    int first = Logon(net::kTqPluginCamera.address, 8000, "", "");
    int second = Logon(net::kTqPluginCamera.address, 8000, "", "");
    if (fresh) {
        EXPECT_EQ(first, 1001);
    }
    EXPECT_EQ(second, first + 1);

    Window win = VideoWindow(o.address);
    int preview = Start(first, "1", win);
    if (fresh) {
        EXPECT_EQ(preview, 101);
    }
    ASSERT_NE(preview, -1);
    EXPECT_TRUE(Plays(win, 320, 180));
    const std::string url = "rtsp://:***@" + std::string(net::kTqPluginCamera.address) +
                            ":554/Streaming/Channels/101?transportmode=unicast";
    EXPECT_TRUE(log_->Contains("preview url = " + url));
    EXPECT_TRUE(log_->Contains("begin  TQ URL = " + url));

    // Two log-ons with the same data are two logins; both can preview.
    Window win2 = x_.CreateWindow(x_.root(), 1280 + 320, 0, 320, 180);
    int preview2 = Start(second, "1", win2);
    EXPECT_EQ(preview2, preview + 1);
    EXPECT_TRUE(Plays(win2, 320, 180));
}

TEST_F(TqPluginTest, NullTextsAreRefusedWithoutUsingAnId) {
    bool fresh = g_logons_ == 0;
    const char* const kIp = net::kLoopback;
    struct {
        const char *ip, *user, *pwd;
    } cases[] = {{nullptr, "u", "p"}, {kIp, nullptr, "p"}, {kIp, "u", nullptr}};
    for (const auto& c : cases) EXPECT_EQ(Logon(c.ip, 554, c.user, c.pwd), -1);
    int id = Logon(kIp, 554, "u", "p");
    if (fresh) {
        EXPECT_EQ(id, 1001);
    }
    EXPECT_NE(id, -1);
}

TEST_F(TqPluginTest, StartIsRefusedForUnknownLoginsChannelsAndAddresses) {
    Window win = x_.CreateWindow(x_.root(), 0, 720, 64, 36);
    // Login id 5 was never issued.
    EXPECT_EQ(Start(5, "1", win), -1);
    int login = Logon(net::kPlayerDead.address, 554, "u", "p");
    EXPECT_EQ(Start(login, nullptr, win), -1);
    for (const char* channel : {"", "1/../2", "1?x=", "1#", "a", "-1", "1 ", "1234567890"}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(Start(login, channel, win), -1);
    }
    const std::string dead = net::kPlayerDead.address;
    for (const std::string& ip : {dead + "/x", "user@" + dead, dead + "?", std::string()}) {
        SCOPED_TRACE(ip);
        EXPECT_EQ(Start(Logon(ip.c_str(), 554, "u", "p"), "1", win), -1);
    }
    // None of them got as far as opening a stream.
    EXPECT_FALSE(log_->Contains("begin  TQ URL"));
}

TEST_F(TqPluginTest, StartAfterLogOffIsRefusedWhileEarlierPreviewsKeepPlaying) {
    LuTestCamera::Options o;
    o.address = net::kTqPluginLogOffCamera.address;
    StartCamera(o);
    int login = Logon(o.address.c_str(), 554, "", "");
    Window win = VideoWindow(o.address);
    int preview = Start(login, "1", win);
    ASSERT_NE(preview, -1);
    ASSERT_TRUE(Plays(win, 320, 180));

    desc_->Logoff(login);
    desc_->Logoff(login);  // twice is harmless
    EXPECT_EQ(Start(login, "1", win), -1);
    // Stopping ids that are not running does nothing either.
    desc_->Stop_Previewer(preview + 1000);
    desc_->Stop_Previewer(-1);
    EXPECT_TRUE(Plays(win, 320, 180));
    EXPECT_EQ(
        desc_->PushDefEvent(preview, DEF_EVENT_RESIZE, R"({"x":0,"y":0,"width":160,"height":90})"),
        0);
    EXPECT_TRUE(Plays(win, 160, 90));
}

TEST_F(TqPluginTest, CredentialsArePercentEncodedAndNeverLogged) {
    LuTestCamera::Options o;
    o.address = net::kTqPluginCredentialsCamera.address;
    o.user = "op@desk";
    o.password = "p@ss:w/rd%?#";
    StartCamera(o);
    int login = Logon(o.address.c_str(), 554, o.user.c_str(), o.password.c_str());
    Window win = VideoWindow(o.address);
    ASSERT_NE(Start(login, "1", win), -1);
    EXPECT_TRUE(Plays(win, 320, 180));
    EXPECT_TRUE(log_->Contains("preview url = rtsp://op%40desk:***@" + o.address +
                               ":554/Streaming/Channels/101?transportmode=unicast"));
    for (const auto& line : log_->Lines()) {
        EXPECT_EQ(line.find("p@ss"), std::string::npos) << line;
        EXPECT_EQ(line.find("p%40ss"), std::string::npos) << line;
    }
}

// The options of a start reach the player: the camera sees the transport asked for.
TEST_F(TqPluginTest, StartOptionsChooseTheRtspTransport) {
    LuTestCamera::Options o;
    o.address = net::kTqPluginTransportCamera.address;
    o.request_log = "/tmp/lu-player-tests/tq-requests-" + std::to_string(::getpid()) + ".log";
    StartCamera(o);
    int login = Logon(o.address.c_str(), 554, "", "");
    Window win = VideoWindow(o.address);
    ASSERT_NE(Start(login, "1", win, LU_RTSP_TRANSPORT_UDP), -1);
    EXPECT_TRUE(Plays(win, 320, 180));
    std::ifstream in(o.request_log);
    std::string requests((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(o.request_log.c_str());
    EXPECT_NE(requests.find("SETUP /Streaming/Channels/101/stream=0 RTP/AVP/UDP;"),
              std::string::npos)
        << requests;
    EXPECT_EQ(requests.find("RTP/AVP/TCP"), std::string::npos) << requests;
}

TEST_F(TqPluginTest, WindowEventsNeedARunningPreviewAndText) {
    EXPECT_EQ(desc_->PushDefEvent(101, DEF_EVENT_RESIZE, nullptr), -1);
    EXPECT_EQ(desc_->PushDefEvent(999, DEF_EVENT_RESIZE, R"({"x":0,"y":0,"width":1,"height":1})"),
              -1);
    EXPECT_EQ(desc_->PushDefEvent(999, static_cast<DEF_EVENT_>(1), "{}"), -1);
}

TEST_F(TqPluginTest, UninitUndoesInit) {
    int login = Logon(net::kPlayerDead.address, 554, "u", "p");
    Window win = x_.CreateWindow(x_.root(), 0, 720, 64, 36);
    EXPECT_EQ(desc_->Uninit(), 1);
    EXPECT_EQ(desc_->Uninit(), 0);
    EXPECT_EQ(Start(login, "1", win), -1);
    EXPECT_FALSE(log_->Contains("begin  TQ URL"));
    EXPECT_EQ(desc_->Init(), 1);
    // Initialised again: the start now gets as far as the (absent) camera.
    EXPECT_EQ(Start(login, "1", win), -1);
    EXPECT_TRUE(log_->Contains("begin  TQ URL"));
}

TEST(LoginClsTest, UrlCarriesEncodedCredentialsAndPort554) {
    struct {
        const char *ip, *user, *pwd, *url;
    } cases[] = {
        {"10.1.2.3", "admin", "12345", "rtsp://admin:12345@10.1.2.3:554/Streaming/Channels/"},
        {"cam.local", "a-b_c.d~",
         "!$&'()*+,;=", "rtsp://a-b_c.d~:!$&'()*+,;=@cam.local:554/Streaming/Channels/"},
        {"10.1.2.3", "op@desk", "p@ss:w/rd%?#",
         "rtsp://op%40desk:p%40ss%3Aw%2Frd%25%3F%23@10.1.2.3:554/Streaming/Channels/"},
        {"10.1.2.3", "", "", "rtsp://:@10.1.2.3:554/Streaming/Channels/"},
        {"10.1.2.3", "\xd6\xd0", "a b", "rtsp://%D6%D0:a%20b@10.1.2.3:554/Streaming/Channels/"},
        {"fe80::1", "u", "p", "rtsp://u:p@[fe80::1]:554/Streaming/Channels/"},
    };
    for (const auto& c : cases) {
        LoginCls login;
        login.Login(c.ip, 8000, c.user, c.pwd);
        EXPECT_EQ(login.GetUrl(), c.url);
        EXPECT_TRUE(login.HasUsableAddress());
    }
}

TEST(PlayerTest, RedactUrlHidesOnlyThePassword) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"rtsp://u:secret@h:554/Streaming/Channels/101",
         "rtsp://u:***@h:554/Streaming/Channels/101"},
        {"rtsp://u:p%40ss@h/x?y=1", "rtsp://u:***@h/x?y=1"},
        {"rtsp://u:p@ss@h/x", "rtsp://u:***@h/x"},
        {"rtsp://u@h/x", "rtsp://u@h/x"},
        {"rtsp://h:554/a@b:c", "rtsp://h:554/a@b:c"},
        {"rtsp://h:554/x?u=a:b@c", "rtsp://h:554/x?u=a:b@c"},
        {"http://a:b@h", "http://a:***@h"},
        {"no scheme a:b@c", "no scheme a:b@c"},
    };
    for (const auto& c : cases) EXPECT_EQ(lu::RedactUrl(c.in), c.out) << c.in;
}

}  // namespace
