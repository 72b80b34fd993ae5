// libLuSdk through its exported API, with real test plug-ins loaded by the real loader.
#include "LUSDK.h"
#include "PluginLoader.h"
#include "PluginPath.h"
#include "sdk_test_util.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace sdktest;

namespace {

constexpr int kYw = 4;   // recording plug-in
constexpr int kQqy = 7;  // refuses every log-on

const char* const kResize = R"({"x":0,"y":0,"width":640,"height":360})";

// Unique per process, so a search of the shared log files cannot hit another run's lines.
std::string Secret() {
    return "pw-" + std::to_string(getpid()) + "-secret";
}

std::vector<std::string> JournalStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : Recorder::Journal()) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

// Gives back every handle a test took, so each test leaves empty tables behind.
class SdkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LU_SDK_Init(), 0); }

    void TearDown() override {
        for (int p : previews_) LU_SDK_StopPreview(p);
        for (int d : devices_) LU_SDK_LogOff(d);
        if (PluginLoaded(PluginFile("YW"))) {
            EXPECT_EQ(Recorder::Counter("violations"), 0);
        }
    }

    int LogOnYw(const std::string& user = "admin") {
        const std::string pwd = Secret();
        const int h = LU_SDK_LogOn(kYw, "127.0.0.1", 8000, user.c_str(), pwd.c_str());
        if (h >= 0) devices_.push_back(h);
        return h;
    }

    void LogOff(int h) {
        LU_SDK_LogOff(h);
        devices_.erase(std::remove(devices_.begin(), devices_.end(), h), devices_.end());
    }

    int Start(int device, const std::string& channel, unsigned int window = 0x3a00007) {
        const int p = LU_SDK_StartPreview(device, channel.c_str(), 0, 0, window);
        if (p >= 0) previews_.push_back(p);
        return p;
    }

    void Stop(int p) {
        LU_SDK_StopPreview(p);
        previews_.erase(std::remove(previews_.begin(), previews_.end(), p), previews_.end());
    }

    std::vector<int> devices_;
    std::vector<int> previews_;
};

// ---- exports and plug-in paths ----------------------------------------------------------------

TEST(SdkExports, ApiUnderPlainNamesAndNothingElse) {
    void* sdk = dlopen("libLuSdk.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(sdk, nullptr);
    for (const char* name :
         {"LU_SDK_Init", "LU_SDK_UnInit", "LU_SDK_SetMessageCallBack", "LU_SDK_LogOn",
          "LU_SDK_GetChannelNum", "LU_SDK_LogOff", "LU_SDK_GetState", "LU_SDK_StartPreview",
          "LU_SDK_StopPreview", "LU_SDK_CapturePicture", "LU_SDK_StartPTZControl",
          "LU_SDK_StopPTZControl", "LU_SDK_StartTalkback", "LU_SDK_StopTalkback",
          "LU_SDK_PushDevEvent", "LU_SDK_GetPtzPresets", "LU_SDK_GotoPtzPreset",
          "LU_SDK_GetLastPtzError", "LU_SDK_SetPtzAccess"}) {
        EXPECT_NE(dlsym(sdk, name), nullptr) << name;
    }
    for (const char* name : {"device_msg_", "empty_dladdr", "SZ_DEVICE_TYPE",
                             "_ZN14CDeviceDescMgr11DeviceLogOnEiPKciS1_S1_"}) {
        EXPECT_EQ(dlsym(sdk, name), nullptr) << name;
    }
    dlclose(sdk);
}

TEST(SdkPluginPath, NameAfterLastUnderscoreBesideLibraryFile) {
    struct Case {
        const char* sdk_file;
        const char* type_name;
        const char* path;
    };
    const Case cases[] = {
        {"/opt/x/lib/libLuSdk.so", "DEV_TQ", "/opt/x/lib/devplugins/TQ/libTQ.so"},
        {"/opt/x/lib/libLuSdk.so", "DEV_TQISC", "/opt/x/lib/devplugins/TQISC/libTQISC.so"},
        {"/opt/x/lib/libLuSdk.so", "DEVV_IVMS8700",
         "/opt/x/lib/devplugins/IVMS8700/libIVMS8700.so"},
        {"/opt/x/lib/libLuSdk.so", "DEV_PROTOCOL809",
         "/opt/x/lib/devplugins/PROTOCOL809/libPROTOCOL809.so"},
        {"/libLuSdk.so", "DEV_TQ", "/devplugins/TQ/libTQ.so"},
        // Without a directory in the loader's answer, the current directory is used.
        {"libLuSdk.so", "DEV_TQ", "./devplugins/TQ/libTQ.so"},
        {"", "DEV_UNKNOW", "./devplugins/UNKNOW/libUNKNOW.so"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LuPluginPath(c.sdk_file, LuPluginName(c.type_name)), c.path)
            << c.sdk_file << " " << c.type_name;
    }
}

// ---- loader -----------------------------------------------------------------------------------

TEST_F(SdkTest, LoadsPluginBesideLibraryOnceAndCachesItsDescriptor) {
    const std::string file = PluginFile("YW");
    const bool first_load = !PluginLoaded(file);
    const std::string user = "user-" + std::to_string(getpid());

    LogTap tap;
    const int first = LogOnYw(user);
    ASSERT_GE(first, 0);
    EXPECT_EQ(Recorder::Counter("entry"), 1);
    EXPECT_EQ(Recorder::Counter("init"), 1);
    const std::string succ =
        "Login Succ TYpe = 4, ip = 127.0.0.1, port = 8000, user = " + user + ", pwd = ******";
    EXPECT_TRUE(tap.Has("trace", succ));
    if (first_load) {
        // The process's log moved to the plug-in type's file before the plug-in was looked up.
        const auto lines = tap.Lines("YW_lusdk.log");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front().level, "trace");
        EXPECT_EQ(lines.front().message, "LoadDeviceDllAndInitDesc,Path = " + file);
        EXPECT_EQ(lines.back().message, succ);
    }

    LogTap again;
    const int second = LogOnYw(user);
    ASSERT_GE(second, 0);
    EXPECT_NE(second, first) << "every log-on takes its own slot";
    EXPECT_EQ(again.CountContaining(",Path = "), 0);
    EXPECT_EQ(Recorder::Counter("entry"), 1);
    EXPECT_EQ(Recorder::Counter("init"), 1);
    EXPECT_EQ(JournalStartingWith("Logon 127.0.0.1 8000 " + user + " " + Secret()).size(), 2u);

    EXPECT_EQ(tap.RawText().find(Secret()), std::string::npos) << "password in the log";
}

TEST_F(SdkTest, MissingPluginIsLookedForAgainAtEveryLogOn) {
    struct Case {
        int type;
        const char* name;
    };
    for (const Case c : {Case{0, "UNKNOW"}, Case{17, "IVMS8700"}}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            LogTap tap;
            EXPECT_EQ(LU_SDK_LogOn(c.type, "127.0.0.1", 80, "u", Secret().c_str()), -1);
            const auto lines = tap.Lines(std::string(c.name) + "_lusdk.log");
            ASSERT_EQ(lines.size(), 3u) << c.name << " attempt " << attempt;
            EXPECT_EQ(lines[0].level, "trace");
            EXPECT_EQ(lines[0].message, "LoadDeviceDllAndInitDesc,Path = " + PluginFile(c.name));
            EXPECT_EQ(lines[1].level, "error");
            EXPECT_EQ(lines[1].message, "Path Is Empty");
            EXPECT_EQ(lines[2].level, "error");
            EXPECT_EQ(lines[2].message, "Load Dll Error Type = " + std::to_string(c.type));
        }
    }
}

// The device-type table is an external interface: each number must lead to its own name.
TEST_F(SdkTest, EachTypeWithoutPluginLooksForItsOwnName) {
    // 1 and 23 have delivered plug-ins, 2 and 4..7 stand-ins beside the tests; the other tests
    // cover them. 8..11 have plug-ins the loader refuses, which it looks for the same way.
    const std::vector<std::pair<int, std::string>> types = {
        {3, "HH"},           {8, "IVMS"},       {9, "RC"},   {10, "DSS"},      {11, "IVMS8600"},
        {12, "HIE"},         {13, "RTSP"},      {14, "RCN"}, {15, "ICVS"},     {16, "SK"},
        {18, "IVMS8200"},    {19, "IVMS8200P"}, {20, "YS"},  {21, "IVMS8590"}, {22, "RTMP"},
        {24, "PROTOCOL809"}, {25, "PTTC"},      {26, "HCC"}, {27, "GW"},       {28, "RBM"},
        {29, "BDC"},
    };
    for (const auto& [type, name] : types) {
        LogTap tap;
        EXPECT_EQ(LU_SDK_LogOn(type, "127.0.0.1", 80, "u", "p"), -1) << type;
        EXPECT_TRUE(tap.Has("trace", "LoadDeviceDllAndInitDesc,Path = " + PluginFile(name)))
            << type;
        EXPECT_EQ(tap.Lines(name + "_lusdk.log").size(), 3u) << type;
    }
}

TEST_F(SdkTest, TypeOutsideTheTableFailsWithoutLoader) {
    // Only a load attempt sets logging up; a host program would have done so at start.
    ASSERT_EQ(LU_SDK_LogOn(17, "127.0.0.1", 80, "u", "p"), -1);
    for (int type : {-1, 30, 1000}) {
        LogTap tap;
        EXPECT_EQ(LU_SDK_LogOn(type, "127.0.0.1", 80, "u", "p"), -1);
        const auto messages = tap.Messages();
        ASSERT_EQ(messages.size(), 1u) << type;
        EXPECT_TRUE(tap.Has("error", "Load Dll Error Type = " + std::to_string(type)));
    }
}

// Each plug-in of the table is wrong in one way. The loader names the way in one line, closes
// the library again, and looks for the plug-in anew at the next log-on.
TEST_F(SdkTest, RefusedPluginIsNamedClosedAndLookedForAgain) {
    struct Case {
        int type;
        const char* name;
        // The loader's line, with the plug-in's file in place of "@".
        const char* reason;
    };
    const Case cases[] = {
        {5, "SN", "dlsym ERROR, Message@: undefined symbol: SN_init"},
        {11, "IVMS8600", "dlsym ERROR, Message@: IVMS8600_init is a null address"},
        {6, "HB", "Desc Error Type = 6, HB_init of @ returned no descriptor"},
        {9, "RC", "Desc Error Type = 9, @ describes type 3"},
        {10, "DSS", "Desc Error Type = 10, @ lacks an entry point: PushDefEvent"},
        {8, "IVMS", "Desc Error Type = 8, Init of @ returned 0"},
    };
    for (const Case& c : cases) {
        const std::string file = PluginFile(c.name);
        ASSERT_EQ(access(file.c_str(), F_OK), 0) << "test plug-in not built: " << file;
        std::string reason = c.reason;
        reason.replace(reason.find('@'), 1, file);
        for (int attempt = 0; attempt < 2; ++attempt) {
            LogTap tap;
            EXPECT_EQ(LU_SDK_LogOn(c.type, "127.0.0.1", 80, "u", "p"), -1) << c.name;
            const auto lines = tap.Lines(std::string(c.name) + "_lusdk.log");
            ASSERT_EQ(lines.size(), 3u) << c.name << " attempt " << attempt;
            EXPECT_EQ(lines[0].level, "trace");
            EXPECT_EQ(lines[0].message, "LoadDeviceDllAndInitDesc,Path = " + file);
            EXPECT_EQ(lines[1].level, "error");
            EXPECT_EQ(lines[1].message, reason);
            EXPECT_EQ(lines[2].level, "error");
            EXPECT_EQ(lines[2].message, "Load Dll Error Type = " + std::to_string(c.type));
            EXPECT_FALSE(PluginLoaded(file)) << c.name << ": library left open";
        }
    }
}

TEST(SdkDescriptor, EveryEntryPointTheLibraryCallsIsRequiredByName) {
    _MSDeviceDesc complete{};
    complete.Init = [] { return 1; };
    complete.Uninit = [] { return 0; };
    complete.Logon = [](const char*, int, const char*, const char*) { return 1; };
    complete.Logoff = [](int) {};
    complete.GetState = [](int) { return 1; };
    complete.Start_Previewer = [](int, const char*, int, int, unsigned int) { return 1; };
    complete.Stop_Previewer = [](int) {};
    complete.PushDefEvent = [](int, DEF_EVENT_, const char*) { return 1; };
    EXPECT_EQ(LuMissingEntryPoint(complete), nullptr);

    struct Case {
        const char* missing;  // null: still complete
        void (*clear)(_MSDeviceDesc*);
    };
    const Case cases[] = {
        {"Init", [](_MSDeviceDesc* d) { d->Init = nullptr; }},
        {"Logon", [](_MSDeviceDesc* d) { d->Logon = nullptr; }},
        {"Logoff", [](_MSDeviceDesc* d) { d->Logoff = nullptr; }},
        {"GetState", [](_MSDeviceDesc* d) { d->GetState = nullptr; }},
        {"Start_Previewer", [](_MSDeviceDesc* d) { d->Start_Previewer = nullptr; }},
        {"Stop_Previewer", [](_MSDeviceDesc* d) { d->Stop_Previewer = nullptr; }},
        {"PushDefEvent", [](_MSDeviceDesc* d) { d->PushDefEvent = nullptr; }},
        // The library never calls Uninit.
        {nullptr, [](_MSDeviceDesc* d) { d->Uninit = nullptr; }},
    };
    for (const Case& c : cases) {
        _MSDeviceDesc desc = complete;
        c.clear(&desc);
        EXPECT_STREQ(LuMissingEntryPoint(desc), c.missing);
    }
}

// A copy of the library in another directory looks for plug-ins beside the copy.
TEST(SdkLoaderCopy, PluginsAreFoundBesideTheLibraryFile) {
    char root_template[] = "/tmp/lusdk-copy-XXXXXX";
    ASSERT_NE(mkdtemp(root_template), nullptr);
    const std::string root = root_template;
    const std::string lib = root + "/lib";
    const std::string plugin_dir = lib + "/devplugins/YW";
    const std::string sdk_copy = lib + "/libLuSdk.so";
    const std::string plugin_copy = plugin_dir + "/libYW.so";
    auto copy = [](const std::string& from, const std::string& to) {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary);
        out << in.rdbuf();
        return in.good() && out.good();
    };
    ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((lib + "/devplugins").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(plugin_dir.c_str(), 0755), 0);
    const bool copied =
        copy(SdkDir() + "/libLuSdk.so", sdk_copy) && copy(PluginFile("YW"), plugin_copy);

    void* sdk = copied ? dlopen(sdk_copy.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    std::string journal;
    int handle = -1;
    LogTap tap;
    if (sdk != nullptr) {
        auto init = reinterpret_cast<int (*)()>(dlsym(sdk, "LU_SDK_Init"));
        auto log_on = reinterpret_cast<int (*)(int, const char*, int, const char*, const char*)>(
            dlsym(sdk, "LU_SDK_LogOn"));
        auto log_off = reinterpret_cast<void (*)(int)>(dlsym(sdk, "LU_SDK_LogOff"));
        if (init != nullptr && log_on != nullptr && log_off != nullptr) {
            init();
            handle = log_on(kYw, "127.0.0.2", 81, "copy", "p");
            if (auto fn = reinterpret_cast<size_t (*)(char*, size_t)>(
                    PluginSymbol(plugin_copy, "YW_TestJournal"))) {
                std::string text(4096, '\0');
                text.resize(std::min(fn(&text[0], text.size()), text.size() - 1));
                journal = text;
            }
            log_off(handle);
        }
    }
    // Mapped files stay usable after unlinking, so the directory can go now.
    unlink(plugin_copy.c_str());
    unlink(sdk_copy.c_str());
    rmdir(plugin_dir.c_str());
    rmdir((lib + "/devplugins").c_str());
    rmdir(lib.c_str());
    rmdir(root.c_str());

    ASSERT_TRUE(copied);
    ASSERT_NE(sdk, nullptr) << dlerror();
    EXPECT_GE(handle, 0);
    EXPECT_TRUE(tap.Has("trace", "LoadDeviceDllAndInitDesc,Path = " + plugin_copy));
    EXPECT_NE(journal.find("Logon 127.0.0.2 81 copy p"), std::string::npos) << journal;
}

// ---- log-on and handles -----------------------------------------------------------------------

TEST_F(SdkTest, LowestFreeDeviceHandleIsTakenFirst) {
    const int a = LogOnYw(), b = LogOnYw(), c = LogOnYw();
    ASSERT_EQ(std::vector<int>({a, b, c}), std::vector<int>({0, 1, 2}));
    // The recording plug-in answers GetState with 3000 + login id.
    const int login_b = LU_SDK_GetState(b) - 3000;
    LogTap tap;
    LogOff(b);
    EXPECT_TRUE(tap.Has("trace", "LogOut Succ LogId = 1"));
    EXPECT_EQ(Recorder::Journal().back(), "Logoff " + std::to_string(login_b));
    EXPECT_EQ(LogOnYw(), 1);
    EXPECT_EQ(LogOnYw(), 3);
}

TEST_F(SdkTest, RefusedLogOnReleasesItsSlotAndMasksThePassword) {
    const int probe = LogOnYw();
    ASSERT_GE(probe, 0);
    LogOff(probe);

    LogTap tap;
    EXPECT_EQ(LU_SDK_LogOn(kQqy, "10.1.2.3", 554, "operator", Secret().c_str()), -1);
    auto logon_calls =
        reinterpret_cast<int (*)()>(PluginSymbol(PluginFile("QQY"), "QQY_TestLogonCalls"));
    ASSERT_NE(logon_calls, nullptr);
    EXPECT_GE(logon_calls(), 1);
    EXPECT_TRUE(tap.Has("error",
                        "Login Error Type = 7, ip = 10.1.2.3, port = 554, user = operator, pwd = "
                        "******"));
    EXPECT_EQ(tap.RawText().find(Secret()), std::string::npos) << "password in the log";
    EXPECT_EQ(LogOnYw(), probe) << "the refused log-on kept its slot";
}

TEST_F(SdkTest, SixtyFifthLogOnIsRefusedBeforeThePluginIsAsked) {
    for (int i = 0; i < 64; ++i) ASSERT_EQ(LogOnYw(), i);
    Recorder::ClearJournal();
    LogTap tap;
    EXPECT_EQ(LU_SDK_LogOn(kYw, "127.0.0.1", 8000, "admin", "p"), -1);
    EXPECT_TRUE(tap.Has("error", "Get Login Handle Error Type = 4"));
    EXPECT_TRUE(JournalStartingWith("Logon").empty());
    LogOff(17);
    EXPECT_EQ(LogOnYw(), 17);
}

TEST_F(SdkTest, NullTextsAreRefusedAtLogOn) {
    LogOff(LogOnYw());  // loads the recorder
    Recorder::ClearJournal();
    struct Case {
        const char* ip;
        const char* user;
        const char* pwd;
    };
    for (const Case c : {Case{nullptr, "u", "p"}, Case{"127.0.0.1", nullptr, "p"},
                         Case{"127.0.0.1", "u", nullptr}}) {
        LogTap tap;
        EXPECT_EQ(LU_SDK_LogOn(kYw, c.ip, 80, c.user, c.pwd), -1);
        EXPECT_EQ(tap.Messages("error").size(), 1u);
    }
    EXPECT_TRUE(Recorder::Journal().empty());
}

TEST_F(SdkTest, InvalidHandlesAreIgnored) {
    const int device = LogOnYw();
    const int freed_device = LogOnYw();
    ASSERT_GE(freed_device, 0);
    LogOff(freed_device);
    const int preview = Start(device, "ch-keep");
    const int freed_preview = Start(device, "ch-gone");
    ASSERT_GE(freed_preview, 0);
    Stop(freed_preview);
    Recorder::ClearJournal();

    for (int h : {-1, 64, 1000, freed_device}) {
        LU_SDK_LogOff(h);
        EXPECT_EQ(LU_SDK_GetState(h), -1) << h;
        EXPECT_EQ(LU_SDK_StartPreview(h, "ch", 0, 0, 1), -1) << h;
    }
    for (int h : {-1, 64, 1000, freed_preview}) {
        LU_SDK_StopPreview(h);
        EXPECT_EQ(LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE, kResize), -1) << h;
    }
    EXPECT_TRUE(Recorder::Journal().empty());
    EXPECT_GT(LU_SDK_GetState(device), 3000);
    EXPECT_GT(LU_SDK_PushDevEvent(preview, DEF_EVENT_RESIZE, kResize), 40000);
}

// ---- previews ---------------------------------------------------------------------------------

TEST_F(SdkTest, StartAndStopReachThePluginWithTheirArguments) {
    const int device = LogOnYw();
    ASSERT_GE(device, 0);
    const int login = Recorder::LastLoginId();
    EXPECT_EQ(LU_SDK_GetState(device), 3000 + login);

    LogTap tap;
    const int preview = LU_SDK_StartPreview(device, "ch-01", 7, 9, 0xabcdef);
    ASSERT_GE(preview, 0);
    previews_.push_back(preview);
    const int preview_id = Recorder::LastPreviewId();
    EXPECT_EQ(Recorder::Journal().back(), "Start " + std::to_string(login) + " ch-01 7 9 " +
                                              std::to_string(0xabcdef) + " -> " +
                                              std::to_string(preview_id));
    EXPECT_EQ(tap.Messages("trace"),
              std::vector<std::string>({"DeviceStartPreview Start Preview",
                                        "DeviceStartPreview Get Preview Handle Succ",
                                        "DeviceStartPreview Preview Succ, Channel = ch-01 , "
                                        "PreView Handle = " +
                                            std::to_string(preview)}));

    LogTap stop_tap;
    Stop(preview);
    EXPECT_EQ(Recorder::Journal().back(), "Stop " + std::to_string(preview_id));
    EXPECT_EQ(stop_tap.Messages(), std::vector<std::string>({"DeviceStopPreview Stop Preview "
                                                             "Succ, Handle = " +
                                                             std::to_string(preview)}));
    EXPECT_EQ(LU_SDK_PushDevEvent(preview, DEF_EVENT_RESIZE, kResize), -1);
}

TEST_F(SdkTest, PluginRefusalReleasesThePreviewSlotAndLogsInGbk) {
    const int device = LogOnYw();
    const int kept = Start(device, "ok");
    ASSERT_GE(kept, 0);
    LogTap tap;
    EXPECT_EQ(Start(device, "fail"), -1);
    // "\xa3\xac": the full-width comma in GBK.
    EXPECT_TRUE(tap.Has("error", "DeviceStartPreviewpreview error\xa3\xac channel = fail "));
    EXPECT_EQ(Start(device, "ok"), kept + 1);
}

// The plug-in gets a channel as given; the log gets it without the secrets it carries.
TEST_F(SdkTest, ChannelsReachThePluginWholeAndTheLogRedacted) {
    const int device = LogOnYw();
    const std::string secret = Secret();
    struct Case {
        std::string channel;
        // Without secrets; the recording plug-in refuses channels starting with "fail".
        std::string logged;
    };
    const Case cases[] = {
        {"rtsp://admin:" + secret + "@10.0.0.5/ch1", "rtsp://admin:***@10.0.0.5/ch1"},
        {R"(fail{"channel":"7","pwd":")" + secret + R"("})", R"(fail{"channel":"7","pwd":"***"})"},
    };
    for (const Case& c : cases) {
        LogTap tap;
        const int preview = Start(device, c.channel);
        EXPECT_NE(Recorder::Journal().back().find(c.channel), std::string::npos) << c.logged;
        if (preview >= 0) {
            EXPECT_TRUE(tap.Has("trace", "DeviceStartPreview Preview Succ, Channel = " + c.logged +
                                             " , PreView Handle = " + std::to_string(preview)));
        } else {
            EXPECT_TRUE(tap.Has(
                "error", "DeviceStartPreviewpreview error\xa3\xac channel = " + c.logged + " "));
        }
        EXPECT_EQ(tap.RawText().find(secret), std::string::npos) << "secret in the log";
    }
}

TEST_F(SdkTest, SixtyFifthPreviewIsRefusedBeforeThePluginIsAsked) {
    const int device = LogOnYw();
    for (int i = 0; i < 64; ++i) ASSERT_EQ(Start(device, "ch" + std::to_string(i)), i);
    Recorder::ClearJournal();
    LogTap tap;
    EXPECT_EQ(Start(device, "ch64"), -1);
    EXPECT_TRUE(tap.Has("error", "Get Preview Handle Error "));
    EXPECT_TRUE(Recorder::Journal().empty());
    Stop(40);
    EXPECT_EQ(Start(device, "again"), 40);
}

TEST_F(SdkTest, ShortChannelAfterLongOneInTheSameSlotIsStoredExactly) {
    const int device = LogOnYw();
    const int slot = Start(device, std::string(300, 'a'));
    ASSERT_GE(slot, 0);
    Stop(slot);
    LogTap tap;
    ASSERT_EQ(Start(device, "0123456789"), slot);
    EXPECT_TRUE(tap.Has("trace",
                        "DeviceStartPreview Preview Succ, Channel = 0123456789 , "
                        "PreView Handle = " +
                            std::to_string(slot)));
}

TEST_F(SdkTest, ChannelOfBufferSizeOrMoreIsRefused) {
    const int device = LogOnYw();
    struct Case {
        size_t length;
        bool accepted;
    };
    for (const Case c : {Case{2047, true}, Case{2048, false}, Case{5000, false}}) {
        const std::string channel(c.length, 'c');
        Recorder::ClearJournal();
        LogTap tap;
        const int preview = Start(device, channel);
        if (c.accepted) {
            EXPECT_GE(preview, 0) << c.length;
            EXPECT_TRUE(tap.Has("trace", "DeviceStartPreview Preview Succ, Channel = " + channel +
                                             " , PreView Handle = " + std::to_string(preview)));
            Stop(preview);
        } else {
            EXPECT_EQ(preview, -1) << c.length;
            EXPECT_TRUE(JournalStartingWith("Start").empty()) << c.length;
            const auto errors = tap.Messages("error");
            ASSERT_EQ(errors.size(), 1u) << c.length;
            EXPECT_NE(errors[0].find("length = " + std::to_string(c.length)), std::string::npos)
                << errors[0];
        }
    }
    EXPECT_EQ(Start(device, "next"), 0) << "a refused channel kept a preview slot";
}

TEST_F(SdkTest, PreviewOutlivesItsDeviceLogOff) {
    const int device = LogOnYw();
    const int preview = Start(device, "ch-live");
    ASSERT_GE(preview, 0);
    const int preview_id = Recorder::LastPreviewId();
    LogOff(device);
    EXPECT_EQ(LU_SDK_GetState(device), -1);
    EXPECT_EQ(LU_SDK_PushDevEvent(preview, DEF_EVENT_RESIZE, kResize), 40000 + preview_id);
    Recorder::ClearJournal();
    Stop(preview);
    EXPECT_EQ(Recorder::Journal(),
              std::vector<std::string>({"Stop " + std::to_string(preview_id)}));
}

TEST_F(SdkTest, PushDefEventForwardsTheEventAndReturnsThePluginsResult) {
    const int device = LogOnYw();
    const int preview = Start(device, "ch-ev");
    ASSERT_GE(preview, 0);
    const int id = Recorder::LastPreviewId();
    struct Case {
        int event;
        const char* data;
        int result;
        std::string journal;
    };
    const Case cases[] = {
        {0, kResize, 40000 + id, "Push " + std::to_string(id) + " 0 " + kResize},
        {5, kResize, 1, "Push " + std::to_string(id) + " 5 " + kResize},
        {0, nullptr, -1, "Push " + std::to_string(id) + " 0 (null)"},
    };
    for (const auto& c : cases) {
        Recorder::ClearJournal();
        LogTap tap;
        EXPECT_EQ(LU_SDK_PushDevEvent(preview, static_cast<DEF_EVENT_>(c.event), c.data), c.result);
        EXPECT_EQ(Recorder::Journal(), std::vector<std::string>({c.journal}));
        EXPECT_TRUE(tap.Messages().empty());
    }
}

}  // namespace

// ---- camera control -----------------------------------------------------------------------------

TEST_F(SdkTest, CameraControlReachesThePluginOfItsPreviewAndNamesEveryFailure) {
    const int device = LogOnYw("ptz");
    ASSERT_GE(device, 0);
    const int login = Recorder::LastLoginId();
    const int preview = Start(device, "ch-ptz");
    ASSERT_GE(preview, 0);
    const std::string id = std::to_string(Recorder::LastPreviewId());
    const int no_ptz = Start(device, "noptz-1", 0x3a00009);
    ASSERT_GE(no_ptz, 0);

    EXPECT_EQ(LU_SDK_SetPtzAccess(device, R"({"port":8080})"), 0);
    EXPECT_EQ(Recorder::Journal().back(),
              "PtzAccess " + std::to_string(login) + " {\"port\":8080}");
    EXPECT_EQ(LU_SDK_SetPtzAccess(63, "{}"), -1);

    char text[128];
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        int error;            // LU_SDK_GetLastPtzError afterwards
        std::string journal;  // the plug-in's line; empty: the plug-in was not asked
    };
    const Case cases[] = {
        {"move", [&] { return LU_SDK_StartPTZControl(preview, PTZ_COMMAND_LEFT, 5); }, 0, LU_PTZ_OK,
         "PtzMove " + id + " 3 5"},
        {"fastest zoom", [&] { return LU_SDK_StartPTZControl(preview, PTZ_COMMAND_ZOOM_OUT, 9); },
         0, LU_PTZ_OK, "PtzMove " + id + " 6 9"},
        {"stop", [&] { return LU_SDK_StopPTZControl(preview, PTZ_COMMAND_NONE_, 0); }, 0, LU_PTZ_OK,
         "PtzStop " + id},
        {"presets", [&] { return LU_SDK_GetPtzPresets(preview, text, sizeof text); }, 54, LU_PTZ_OK,
         "PtzPresets " + id},
        {"go to a preset", [&] { return LU_SDK_GotoPtzPreset(preview, 2); }, 0, LU_PTZ_OK,
         "PtzGoto " + id + " 2"},
        {"a preset the camera lacks", [&] { return LU_SDK_GotoPtzPreset(preview, 3); }, -1,
         LU_PTZ_ERROR_NO_PRESET, "PtzGoto " + id + " 3"},
        {"camera without PTZ", [&] { return LU_SDK_StopPTZControl(no_ptz, PTZ_COMMAND_NONE_, 0); },
         -1, LU_PTZ_ERROR_NO_PTZ, "PtzStop " + std::to_string(Recorder::LastPreviewId())},
        {"speed 0", [&] { return LU_SDK_StartPTZControl(preview, PTZ_COMMAND_UP, 0); }, -1,
         LU_PTZ_ERROR_ARGUMENT, ""},
        {"speed 10", [&] { return LU_SDK_StartPTZControl(preview, PTZ_COMMAND_UP, 10); }, -1,
         LU_PTZ_ERROR_ARGUMENT, ""},
        {"no command", [&] { return LU_SDK_StartPTZControl(preview, PTZ_COMMAND_NONE_, 3); }, -1,
         LU_PTZ_ERROR_ARGUMENT, ""},
        {"preset 0", [&] { return LU_SDK_GotoPtzPreset(preview, 0); }, -1, LU_PTZ_ERROR_NO_PRESET,
         ""},
        {"no buffer", [&] { return LU_SDK_GetPtzPresets(preview, nullptr, 10); }, -1,
         LU_PTZ_ERROR_ARGUMENT, ""},
        {"no such preview", [&] { return LU_SDK_StartPTZControl(63, PTZ_COMMAND_UP, 3); }, -1,
         LU_PTZ_ERROR_NO_PREVIEW, ""},
    };
    for (const Case& c : cases) {
        Recorder::ClearJournal();
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(LU_SDK_GetLastPtzError(), c.error) << c.what;
        const auto journal = Recorder::Journal();
        if (c.journal.empty()) {
            EXPECT_TRUE(journal.empty()) << c.what << ": the plug-in was asked";
        } else {
            ASSERT_EQ(journal.size(), 1u) << c.what;
            EXPECT_EQ(journal[0], c.journal) << c.what;
        }
    }
    EXPECT_STREQ(text, R"([{"index":1,"name":"Gate"},{"index":2,"name":"Lobby"}])");

    // A short buffer: the whole length, the text cut and terminated.
    char small[8];
    EXPECT_EQ(LU_SDK_GetPtzPresets(preview, small, sizeof small), 54);
    EXPECT_STREQ(small, "[{\"inde");
    // The error is the calling thread's own.
    EXPECT_EQ(LU_SDK_StartPTZControl(63, PTZ_COMMAND_UP, 3), -1);
    int other_thread = -2;
    std::thread([&] { other_thread = LU_SDK_GetLastPtzError(); }).join();
    EXPECT_EQ(other_thread, LU_PTZ_OK);
}
