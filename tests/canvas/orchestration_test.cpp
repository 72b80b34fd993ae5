// Preview orchestration through the real VideoManager and libLuSdk, with a recording plug-in
// standing in for device type 2.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QJsonDocument>
#include <QPushButton>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <random>
#include <memory>
#include <set>
#include <vector>

#include "canvas_test_util.h"
#include "canvas/luitemcanvas.h"
#include "preview/luptzcontrol.h"
#include "preview/luptzlanes.h"
#include "preview/videomanager.h"

using namespace canvas_test;

namespace {

// The test plug-in's own view of what the SDK asked of it.
class Recorder {
public:
    // Opened on first use and kept for the rest of the process: the library is not closed again,
    // so the function pointers stay valid for later tests.
    static Recorder& Get() {
        static Recorder recorder;
        return recorder;
    }
    // Asks for the length first with a null buffer, then fetches the text. The plug-in copies only
    // when the buffer is larger than the text, because it adds the terminating zero, hence size +
    // 1; that zero is cut off again before parsing.
    QJsonArray All() const {
        const int size = json_(nullptr, 0);
        QByteArray text(size + 1, '\0');
        json_(text.data(), text.size());
        return QJsonDocument::fromJson(text.left(size)).array();
    }
    // The records with the given "op", in the order the plug-in took them under its mutex. Tests
    // rely on that order when they match the first start with the first log-on.
    std::vector<QJsonObject> Ops(const char* op) const {
        std::vector<QJsonObject> out;
        for (const QJsonValue& v : All()) {
            if (v.toObject().value("op").toString() == op) {
                out.push_back(v.toObject());
            }
        }
        return out;
    }
    // Running previews: preview id -> its start record.
    std::map<int, QJsonObject> Active() const {
        // Replays the record: a start adds its preview, a stop takes it away, so start 500, start
        // 501, stop 500 leaves 501. A refused start has preview -1 and is left out. The plug-in
        // records a start before it waits at the gate, so a start still held there already counts
        // as running.
        std::map<int, QJsonObject> active;
        for (const QJsonValue& v : All()) {
            const QJsonObject r = v.toObject();
            const QString op = r.value("op").toString();
            if (op == "start" && r.value("preview").toInt() != -1) {
                active[r.value("preview").toInt()] = r;
            } else if (op == "stop") {
                active.erase(r.value("preview").toInt());
            }
        }
        return active;
    }
    // Empties the records and nothing else: the gates stay as they are and the login and preview
    // numbers go on counting, so an id is not used twice across tests. After a reset, Active() no
    // longer knows the previews started before it.
    void Reset() const { reset_(); }
    // Has to be opened again by the test; a start that is left waiting goes on by itself after 20
    // seconds.
    void Gate(bool closed) const { gate_(closed ? 1 : 0); }
    // Holds log-ons between their "logon_begin" and "logon" records, which lets a test act while a
    // log-on is under way.
    void LogonGate(bool closed) const { logon_gate_(closed ? 1 : 0); }

private:
    Recorder() {
        // The same file the SDK loads for type 2, so both see one copy of its state.
        handle_ = dlopen(LU_DH_PLUGIN_PATH, RTLD_NOW);
        if (handle_ == nullptr) {
            // Without the plug-in the pointers below would stay null and the next call would
            // crash, so the run ends here with the loader's reason.
            ADD_FAILURE() << "cannot open the test plug-in: " << dlerror();
            std::abort();
        }
        // dlsym knows names only, so the casts must be kept in step by hand with the extern "C"
        // functions of the plug-in.
        json_ = reinterpret_cast<int (*)(char*, int)>(dlsym(handle_, "DH_RecordJson"));
        reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "DH_RecordReset"));
        gate_ = reinterpret_cast<void (*)(int)>(dlsym(handle_, "DH_SetStartGate"));
        logon_gate_ = reinterpret_cast<void (*)(int)>(dlsym(handle_, "DH_SetLogonGate"));
        if (json_ == nullptr || reset_ == nullptr || gate_ == nullptr || logon_gate_ == nullptr) {
            std::abort();
        }
    }
    void* handle_ = nullptr;
    int (*json_)(char*, int) = nullptr;
    void (*reset_)() = nullptr;
    void (*gate_)(int) = nullptr;
    void (*logon_gate_)(int) = nullptr;
};

// One channel entry of device type 2. Entries that differ in the channel alone belong to one
// device and share a log-on. The user "refuse" makes the plug-in refuse the log-on, the channel
// "refuse" makes it refuse the start.
QJsonObject Chan(const QJsonValue& channel, const char* ip = "127.0.0.30",
                 const char* user = "admin") {
    QJsonObject c{{"dev_type", 2}, {"ip", ip},        {"port", 554},
                  {"user", user},  {"pwd", "secret"}, {"name", "cam"}};
    // An undefined value leaves the key out altogether, which is how the tests ask for a channel
    // that logs on but cannot be started.
    if (!channel.isUndefined()) {
        c["channel"] = channel;
    }
    return c;
}

// Keeps the order of the list, because channels without a "win" of their own are given to windows
// one after another.
QJsonObject Play(std::initializer_list<QJsonObject> channels) {
    QJsonArray array;
    for (const QJsonObject& c : channels) {
        array.append(c);
    }
    return QJsonObject{{"channels", array}};
}

class Orchestration : public ::testing::Test {
protected:
    void SetUp() override {
        // These cases pin the strict one-after-another order; ParallelStarts below runs the
        // default pacing.
        VideoManager::Instance()->SetStartPacing(1, std::chrono::milliseconds(0));
        // The plug-in and the VideoManager outlive a test, so gate, records and pacing are set
        // afresh before the canvas can start anything.
        Recorder::Get().Gate(false);
        Recorder::Get().Reset();
        canvas_ = std::make_unique<LuCanvas>(*VideoManager::Instance(), nullptr);
        canvas_->resize(856, 428);
        canvas_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas_.get()));
        QJsonObject start;
        canvas_->InitCanvas(start);
    }
    void TearDown() override {
        // Both gates are opened first: a test that failed halfway may have left one closed, and
        // the waits below would then last until the plug-in's 20-second limit.
        Recorder::Get().Gate(false);
        Recorder::Get().LogonGate(false);
        if (canvas_) {
            // Stopped, waited for and stopped again, so that a preview whose start came through
            // during the wait is ended as well.
            canvas_->Previews().MonitorStopPreView(-1);
            VideoManager::Instance()->WaitForStarts();
            canvas_->Previews().MonitorStopPreView(-1);
        }
        // Also reached by a test that has destroyed its canvas itself. The events are processed
        // while the canvas, if there is one, still exists, so notifications already queued have a
        // receiver.
        VideoManager::Instance()->WaitForStarts();
        QApplication::processEvents();
        canvas_.reset();
        // The durations are static and shared by the windows of later tests, so they go back to
        // their defaults.
        LuSceneItemCtrl::SetNoteDurations(LuNoteDurations());
    }

    // Null for an id that has no window, so tests must ask for existing ids only.
    LuSceneItem* Window(int id) { return canvas_->Grid().Items().value(id); }
    // The window number in the type the plug-in receives and records, so it can be compared with
    // the "window" of a start.
    unsigned int Key(int id) { return static_cast<unsigned int>(Window(id)->GetPreViewWinId()); }
    bool Playing(int id) { return Window(id)->IsPlaying(); }

    // Waits until every start handed out has run and its outcome reached the canvas.
    void Settle() {
        // Waiting for the starts is not enough: their outcomes are queued for the GUI thread and
        // change the windows only once its event loop runs, which the short qWait allows.
        VideoManager::Instance()->WaitForStarts();
        QTest::qWait(50);
        QApplication::processEvents();
    }
    // Channel text shown in each window, from the plug-in's running previews.
    std::map<unsigned int, QString> ShowingByWindow() {
        std::map<unsigned int, QString> by_window;
        for (const auto& [id, start] : Recorder::Get().Active()) {
            // Read through QVariant because a window number is unsigned and may lie above the
            // range of toInt(), which would then return 0.
            const unsigned int window = start.value("window").toVariant().toUInt();
            EXPECT_EQ(by_window.count(window), 0u) << "two streams in one window";
            by_window[window] = start.value("channel").toString();
        }
        return by_window;
    }

    std::unique_ptr<LuCanvas> canvas_;
};

// Before Settle() the windows show that they are loading but do not count as playing; afterwards
// plug-in, windows and written-back channel data have to agree.
TEST_F(Orchestration, ThreeChannelsGoToTheFirstThreeWindows) {
    QJsonObject request = Play({Chan(1), Chan(2), Chan(3)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    for (int id = 0; id < 3; ++id) {
        EXPECT_EQ(NoteText(Window(id)), "loading...") << id;
        EXPECT_EQ(Part<QLabel>(Window(id), "lab_name")->text(), "cam");
        EXPECT_FALSE(Playing(id)) << "only the notification marks a window as playing";
    }
    EXPECT_EQ(NoteText(Window(3)), "");

    Settle();
    EXPECT_EQ(ShowingByWindow(),
              (std::map<unsigned int, QString>{{Key(0), "1"}, {Key(1), "2"}, {Key(2), "3"}}));
    for (int id = 0; id < 3; ++id) {
        EXPECT_TRUE(Playing(id)) << id;
        EXPECT_FALSE(NoteShown(Window(id)));
        const QJsonObject data = Window(id)->Channel();
        EXPECT_EQ(data.value("win").toInt(), id) << "the chosen window is written back";
        EXPECT_EQ(data.value("channel").toInt(), id + 1);
    }
    EXPECT_FALSE(Playing(3));
    EXPECT_EQ(Recorder::Get().Ops("logon").size(), 1u) << "one device, one log-on";
}

// A cell's video window exists from the cell's making on, on the wall's first layout and on one
// grown later, and the first play draws into that very window.
TEST_F(Orchestration, VideoWindowsAreMadeWithTheirCellsNotAtTheFirstPlay) {
    // Four windows were made in SetUp; this adds twelve more, so both kinds are checked before
    // anything has played.
    canvas_->SetWinNum(16);
    std::vector<WId> made;
    for (int id = 0; id < 16; ++id) {
        auto* surface = Window(id)->findChild<LuItemCanvas*>();
        ASSERT_NE(surface, nullptr) << id;
        EXPECT_TRUE(surface->testAttribute(Qt::WA_WState_Created)) << id;
        // internalWinId() reports the native window without making one. Calling winId() would
        // create it on the spot and hide the very fault this test looks for.
        made.push_back(surface->internalWinId());
    }
    QJsonObject request = Play({Chan(1), Chan(2)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    EXPECT_EQ(ShowingByWindow(),
              (std::map<unsigned int, QString>{{static_cast<unsigned int>(made[0]), "1"},
                                               {static_cast<unsigned int>(made[1]), "2"}}));
}

TEST_F(Orchestration, SixChannelsOnFourWindowsWrapAroundAndStopRunningWindowsFirst) {
    QJsonObject first = Play({Chan("a"), Chan("b")});
    ASSERT_TRUE(canvas_->Previews().StartPlay(first, false));
    Settle();
    ASSERT_TRUE(Playing(0) && Playing(1));
    const auto before = Recorder::Get().Active();
    ASSERT_EQ(before.size(), 2u);

    // Channels 1 to 4 go to windows 0 to 3, then the cursor wraps: 5 goes to window 0 and 6 to
    // window 1. With adapt false the wall stays at four windows.
    QJsonObject six = Play({Chan(1), Chan(2), Chan(3), Chan(4), Chan(5), Chan(6)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(six, false));
    EXPECT_EQ(canvas_->Grid().WinNum(), 4) << "no adaptation";
    // Already true before Settle(): the old previews are given up within StartPlay, not when the
    // new ones come in.
    EXPECT_FALSE(Playing(0) || Playing(1));

    Settle();
    // Windows 0 and 1 were playing: stopped before being reused ("find and stop first").
    std::set<int> stopped;
    for (const QJsonObject& stop : Recorder::Get().Ops("stop")) {
        stopped.insert(stop.value("preview").toInt());
    }
    // Compared by preview id, since stops of channels 1 and 2 may be recorded too, as later
    // channels replace them in the same windows.
    for (const auto& [id, start] : before) {
        EXPECT_EQ(stopped.count(id), 1u) << "preview " << id;
    }
    EXPECT_EQ(ShowingByWindow(), (std::map<unsigned int, QString>{
                                     {Key(0), "5"}, {Key(1), "6"}, {Key(2), "3"}, {Key(3), "4"}}))
        << "the later channel of a window wins and the earlier one is stopped";
    EXPECT_EQ(Window(0)->Channel().value("channel").toInt(), 5);
    EXPECT_EQ(Window(1)->Channel().value("channel").toInt(), 6);
}

// One play request and the window count expected after it. Rows run on the same canvas, so a row
// without adaptation expects the count left by the row before.
struct AdaptRow {
    int request_win;  // 0: absent
    int channels;
    bool adapt;
    int win_num;
};

TEST_F(Orchestration, WindowCountAdaptation) {
    // With adaptation, a "win" in the request takes precedence over the number of channels: 10
    // asks for 16 windows although there are two channels. Without it the channels count: 6 give 9
    // windows, 2 give 4, and 1 gives a single window. The last two rows don't adapt and keep that
    // single window.
    const std::vector<AdaptRow> rows = {
        {0, 6, true, 9}, {0, 2, true, 4},  {10, 2, true, 16},
        {0, 1, true, 1}, {0, 6, false, 1}, {0, 3, false, 1},
    };
    for (const AdaptRow& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.request_win << " " << row.channels << " " << row.adapt);
        QJsonArray channels;
        for (int i = 0; i < row.channels; ++i) {
            channels.append(Chan(QJsonValue::Undefined));  // refused fast, after the log-on
        }
        QJsonObject request{{"channels", channels}};
        if (row.request_win != 0) {
            request["win"] = row.request_win;
        }
        ASSERT_TRUE(canvas_->Previews().StartPlay(request, row.adapt));
        EXPECT_EQ(canvas_->Grid().WinNum(), row.win_num);
        Settle();
    }
    // Grown to nine, six channels had a window each.
    canvas_->SetWinNum(9);
    QJsonArray six;
    for (int i = 0; i < 6; ++i) {
        six.append(Chan(QJsonValue::Undefined));
    }
    QJsonObject request{{"channels", six}};
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, true));
    Settle();
    // Six channels on nine windows: none had to share, and the last three windows were not
    // touched, so they have no note.
    for (int id = 0; id < 9; ++id) {
        EXPECT_EQ(NoteText(Window(id)), id < 6 ? "load err..." : "") << id;
    }
    // A channel entry without "channel" is refused before the plug-in is asked for a stream,
    // though its device was logged on.
    EXPECT_TRUE(Recorder::Get().Ops("start").empty());
}

TEST_F(Orchestration, MissingWindowIsSkippedAndSoIsTheNextOne) {
    // A channel without a "win" takes the window after the one before it. After window 7 that is
    // another window the wall does not have, so channel 8 is dropped too; after window 1 it is
    // window 2. Windows 0 and 3 are not used as a replacement.
    QJsonObject seven = Chan(7);
    seven["win"] = 7;
    QJsonObject one = Chan(1);
    one["win"] = 1;
    QJsonObject request = Play({seven, Chan(8), one, Chan(2)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    EXPECT_EQ(ShowingByWindow(), (std::map<unsigned int, QString>{{Key(1), "1"}, {Key(2), "2"}}));
    EXPECT_EQ(NoteText(Window(0)), "");
    EXPECT_EQ(NoteText(Window(3)), "");
}

TEST_F(Orchestration, CursorStartsAtThePressedWindowAndWraps) {
    const QPoint at = CentreIn(canvas_.get(), Window(2)->VideoSurface());
    // The button stays down during StartPlay, because releasing it clears the pressed window. From
    // window 2 the three channels go to 2, 3 and, wrapping, 0.
    QTest::mousePress(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
    QJsonObject request = Play({Chan(1), Chan(2), Chan(3)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    QTest::mouseRelease(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
    Settle();
    EXPECT_EQ(ShowingByWindow(),
              (std::map<unsigned int, QString>{{Key(2), "1"}, {Key(3), "2"}, {Key(0), "3"}}));
}

TEST_F(Orchestration, PlateformReplacesChannelsAndMalformedRequestsFail) {
    QJsonObject request = Play({Chan(1), Chan(2)});
    // The request object is changed as well: afterwards its "channels" holds what "plateform"
    // held, and the two original channels are not started.
    request["plateform"] = QJsonArray{Chan(9)};
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    EXPECT_EQ(request.value("channels").toArray(), QJsonArray{Chan(9)});
    Settle();
    EXPECT_EQ(ShowingByWindow(), (std::map<unsigned int, QString>{{Key(0), "9"}}));

    // An object where a list is expected. The request fails, but only after the window count was
    // adapted to 9, so a failed StartPlay can still change the wall.
    QJsonObject broken = Json(R"({"win":9,"channels":{"a":1}})");
    EXPECT_FALSE(canvas_->Previews().StartPlay(broken, true));
    EXPECT_EQ(canvas_->Grid().WinNum(), 9) << "the window count is still adapted";
    QJsonObject none = Json(R"({"plateform":"x"})");
    EXPECT_FALSE(canvas_->Previews().StartPlay(none, false));
    Settle();
    // The single start is channel 9 from the first request; neither failed request added one.
    EXPECT_EQ(Recorder::Get().Ops("start").size(), 1u);
}

TEST_F(Orchestration, OneLogOnPerDevice) {
    // The same address and user with another password counts as another device, and so does
    // another address: four channels make three log-ons.
    QJsonObject other_pwd = Chan(4);
    other_pwd["pwd"] = "other";
    QJsonObject request = Play({Chan(1), Chan(2), Chan(3, "127.0.0.31"), other_pwd});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    const auto logons = Recorder::Get().Ops("logon");
    ASSERT_EQ(logons.size(), 3u);
    const auto starts = Recorder::Get().Ops("start");
    ASSERT_EQ(starts.size(), 4u);
    // Matching by position works because SetUp allows one start at a time, so records come in the
    // order of the channels.
    EXPECT_EQ(starts[0].value("login"), logons[0].value("login"));
    EXPECT_EQ(starts[1].value("login"), logons[0].value("login")) << "same device, same login";
    EXPECT_EQ(starts[2].value("login"), logons[1].value("login"));
    EXPECT_EQ(logons[1].value("ip").toString(), "127.0.0.31");
    EXPECT_EQ(starts[3].value("login"), logons[2].value("login"));
    EXPECT_EQ(logons[2].value("pwd").toString(), "other");
}

TEST_F(Orchestration, ChannelIntegerAndStringRules) {
    // window: channel value, text the plug-in gets ("" none), note afterwards
    struct Row {
        QJsonValue channel;
        const char* sent;
        const char* note;
        bool playing;
    };
    // An integer is sent as its decimal text. A text made of digits is refused, while one with
    // letters is passed on unchanged.
    const std::vector<Row> rows = {
        {QJsonValue(2), "2", "", true},
        {QJsonValue("2"), "", "load err...", false},
        {QJsonValue("ab12"), "ab12", "", true},
        {QJsonValue(QJsonValue::Undefined), "", "load err...", false},
    };
    QJsonArray channels;
    for (const Row& row : rows) {
        channels.append(Chan(row.channel));
    }
    QJsonObject request{{"channels", channels}};
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    std::map<unsigned int, QString> expected;
    for (int id = 0; id < static_cast<int>(rows.size()); ++id) {
        SCOPED_TRACE(id);
        if (*rows[id].sent != '\0') {
            expected[Key(id)] = rows[id].sent;
        }
        EXPECT_EQ(Playing(id), rows[id].playing);
        // The label keeps "load ok..." even after the note itself has been hidden, so its text can
        // still be read for a playing window.
        EXPECT_EQ(NoteText(Window(id)), rows[id].playing ? "load ok..." : rows[id].note);
    }
    EXPECT_EQ(ShowingByWindow(), expected);
    EXPECT_EQ(Recorder::Get().Ops("logon").size(), 1u);
}

TEST_F(Orchestration, LastStopLogsEveryDeviceOff) {
    QJsonObject request = Play({Chan(1, "127.0.0.30"), Chan(2, "127.0.0.31")});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    ASSERT_EQ(Recorder::Get().Ops("logon").size(), 2u);

    canvas_->Previews().MonitorStopPreView(0);
    EXPECT_FALSE(Playing(0));
    EXPECT_TRUE(Playing(1));
    Settle();
    EXPECT_EQ(Recorder::Get().Ops("stop").size(), 1u);
    EXPECT_TRUE(Recorder::Get().Ops("logoff").empty()) << "window 1 still plays";

    canvas_->Previews().MonitorStopPreView(1);
    Settle();
    EXPECT_TRUE(Recorder::Get().Active().empty());
    EXPECT_EQ(Recorder::Get().Ops("logoff").size(), 2u);

    QJsonObject again = Play({Chan(3)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(again, false));
    Settle();
    // The records are not reset in between, so the numbers add up: two log-ons before and one now.
    // The earlier log-offs emptied the cache, so the device has to be logged on again.
    EXPECT_EQ(Recorder::Get().Ops("logon").size(), 3u) << "logged on again";

    canvas_->Previews().MonitorStopPreView(99);  // no such window: all of them
    Settle();
    EXPECT_TRUE(Recorder::Get().Active().empty());
    EXPECT_EQ(Recorder::Get().Ops("logoff").size(), 3u);
}

TEST_F(Orchestration, StopOfAWindowNeverStartedStillLogsOffCachedDevices) {
    QJsonObject request = Play({Chan(QJsonValue::Undefined)});  // logs on, then fails
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    ASSERT_EQ(Recorder::Get().Ops("logon").size(), 1u);
    EXPECT_TRUE(Recorder::Get().Ops("logoff").empty());
    // Window 3 has nothing to stop, but with no preview running the stop still clears the log-ons
    // that were kept.
    canvas_->Previews().MonitorStopPreView(3);
    Settle();
    EXPECT_EQ(Recorder::Get().Ops("logoff").size(), 1u);
}

TEST_F(Orchestration, NotificationsBecomeWindowStates) {
    // Two kinds of refusal: windows 0 and 3 fail at the log-on, window 1 logs on and fails at the
    // start, window 2 plays. One failing channel does not hold up the others.
    QJsonObject request = Play({Chan(1, "127.0.0.30", "refuse"), Chan("refuse"), Chan(3),
                                Chan(4, "127.0.0.30", "refuse")});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    EXPECT_EQ(NoteText(Window(0)), "login err...");
    EXPECT_EQ(NoteText(Window(1)), "load err...");
    EXPECT_EQ(NoteText(Window(2)), "load ok...");
    EXPECT_EQ(NoteText(Window(3)), "login err...");
    EXPECT_FALSE(Playing(0) || Playing(1) || Playing(3));
    EXPECT_TRUE(Playing(2));
    EXPECT_EQ(Window(2)->Channel().value("channel").toInt(), 3);
    // A refused log-on is not cached: the second try logs on again.
    const auto logons = Recorder::Get().Ops("logon");
    // One log-on for window 0, one shared by windows 1 and 2, and one more for window 3, whose
    // user was refused before.
    ASSERT_EQ(logons.size(), 3u);
    EXPECT_EQ(logons[0].value("login").toInt(), -1);
    EXPECT_EQ(logons[2].value("login").toInt(), -1);

    // Codes without handling, and windows that do not exist, change nothing.
    QJsonObject stray = Chan(5);
    stray["win"] = 42;
    for (int code : {-1, 0, 1, 2, 3, 4, 99}) {
        canvas_->Previews().OnVideoManagerNotifyAction(code, QVariant(stray));
    }
    // These two carry no "win" at all, which is why window 0 is looked at afterwards: its note has
    // to be the old one.
    canvas_->Previews().OnVideoManagerNotifyAction(NOTIFY_PTZ, QVariant(Chan(5)));
    canvas_->Previews().OnVideoManagerNotifyAction(7, QVariant(Chan(5)));
    EXPECT_EQ(NoteText(Window(0)), "login err...");
    EXPECT_TRUE(Playing(2));
}

TEST_F(Orchestration, CaptureReplies) {
    QJsonObject named = Chan("ab12");
    QJsonObject request = Play({named, Chan(3)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    ASSERT_TRUE(Playing(0) && Playing(1));

    EXPECT_EQ(canvas_->Previews().CaptureForBase64(9), Json(R"({"result":"Not Find win id"})"));
    // An id of -1 means the selected window, and nothing has been clicked yet. An idle window that
    // does exist gives an empty object instead of a message.
    EXPECT_EQ(canvas_->Previews().CaptureForBase64(-1), Json(R"({"result":"Not Find win id"})"))
        << "no current window";
    EXPECT_EQ(canvas_->Previews().CaptureForBase64(2), QJsonObject()) << "idle window";

    const QJsonObject text = canvas_->Previews().CaptureForBase64(0);
    // The channel comes back in the type it was given, text as text and integer as number.
    EXPECT_EQ(text.value("channel"), QJsonValue("ab12"));
    EXPECT_FALSE(text.value("result").toString().isEmpty());
    const QJsonObject number = canvas_->Previews().CaptureForBase64(1);
    EXPECT_EQ(number.value("channel"), QJsonValue(3));
    // The result is the base64 text of a PNG picture; decoding it shows that it is whole, not
    // merely that it is not empty.
    EXPECT_FALSE(QImage::fromData(
                     QByteArray::fromBase64(number.value("result").toString().toLatin1()), "PNG")
                     .isNull());

    const QPoint at = CentreIn(canvas_.get(), Window(1)->VideoSurface());
    // The click selects window 1, and the selection stays after the release, so -1 now has a
    // window to name.
    QTest::mouseClick(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(canvas_->Previews().CaptureForBase64(-1).value("channel"), QJsonValue(3))
        << "current window";
}

TEST_F(Orchestration, ResizeReachesPlayingWindowsOnly) {
    QJsonObject request = Play({Chan(1), Chan(2)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    // Taken before the reset, since Active() is worked out from the records the reset throws away.
    // It is needed below to show that the events carry the ids of running previews.
    const auto active = Recorder::Get().Active();
    ASSERT_EQ(active.size(), 2u);
    Recorder::Get().Reset();

    canvas_->resize(1000, 500);
    ASSERT_TRUE(WaitFor([&] { return Window(1)->geometry() == QRect(501, 2, 497, 247); }));
    const auto events = Recorder::Get().Ops("event");
    // Four windows were moved but two are playing, and the idle ones have no preview to tell. Each
    // playing window reports its new size once.
    ASSERT_EQ(events.size(), 2u) << "one per playing window";
    for (const QJsonObject& e : events) {
        EXPECT_EQ(e.value("event").toInt(), 0);
        const QString text = e.value("data").toString();
        EXPECT_TRUE(text.contains('\n')) << "indented JSON text";
        EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).object(),
                  Json(R"({"x":0,"y":0,"width":493,"height":243})"));
        EXPECT_EQ(active.count(e.value("preview").toInt()), 1u);
    }

    // Maximizing a playing window sends its new area too.
    Recorder::Get().Reset();
    // Press, release and double-click are what the window system sends for a double-click; the
    // press selects the window that is then maximised.
    const QPoint at = CentreIn(canvas_.get(), Window(0)->VideoSurface());
    QTest::mousePress(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(Window(0)->IsMaximised());
    const auto max_events = Recorder::Get().Ops("event");
    // The other playing window keeps its cell and sends nothing. The area is the canvas of 1000 x
    // 500 less 4 pixels in both directions.
    ASSERT_EQ(max_events.size(), 1u);
    EXPECT_EQ(QJsonDocument::fromJson(max_events[0].value("data").toString().toUtf8()).object(),
              Json(R"({"x":0,"y":0,"width":996,"height":496})"));
}

TEST_F(Orchestration, SmallCellsAskForTheSubStreamAndSwitchWhenMaximised) {
    LuStreamSettings settings;
    settings.substream = true;
    settings.max_cell_width = 600;
    VideoManager::Instance()->SetStreamSettings(settings);
    // The settings belong to the shared VideoManager. A destructor puts them back even when an
    // ASSERT leaves the test early.
    struct Restore {
        ~Restore() { VideoManager::Instance()->SetStreamSettings(LuStreamSettings{}); }
    } restore;

    QJsonObject fixed = Chan(2);
    fixed["stream"] = "main";
    QJsonObject request = Play({Chan(1), fixed});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    std::map<QString, QJsonObject> started;
    for (const QJsonObject& s : Recorder::Get().Ops("start")) {
        started[s.value("channel").toString()] = s;
    }
    ASSERT_EQ(started.size(), 2u);
    // The premise of the test: a cell of 425 leaves a surface of 421 pixels, below the limit of
    // 600, while the maximised window has 852, above it.
    ASSERT_LT(Window(0)->VideoSurface()->width(), 600);
    EXPECT_EQ(started["1"].value("options").toInt(), LU_PREVIEW_SUBSTREAM);
    EXPECT_EQ(started["2"].value("options").toInt(), 0) << "the channel names its stream";
    const int preview = started["1"].value("preview").toInt();

    // Maximised past max_cell_width: the main stream; restored: the sub-stream again. The
    // window with a named stream is never switched.
    const QPoint at = CentreIn(canvas_.get(), Window(0)->VideoSurface());
    // The first double-click maximises and asks for the main stream, options 0; the second
    // restores the window and asks for the sub-stream again.
    const int expected[] = {0, LU_PREVIEW_SUBSTREAM};
    for (int options : expected) {
        Recorder::Get().Reset();
        QTest::mousePress(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_EQ(Window(0)->IsMaximised(), options == 0);
        const auto switches = Recorder::Get().Ops("switch");
        // Exactly one switch, on the preview that was already running: the stream is changed
        // without a new start, and window 1 with its named stream is left alone.
        ASSERT_EQ(switches.size(), 1u);
        EXPECT_EQ(switches[0].value("preview").toInt(), preview);
        EXPECT_EQ(switches[0].value("options").toInt(), options);
    }

    // A resize that keeps the cells narrow switches nothing.
    Recorder::Get().Reset();
    canvas_->resize(900, 450);
    // Waits for the resize event to reach the plug-in first, otherwise the empty list of switches
    // would prove nothing. The cells are now (900 - 6) / 2 = 447 wide, still below 600.
    ASSERT_TRUE(WaitFor([&] { return !Recorder::Get().Ops("event").empty(); }));
    EXPECT_TRUE(Recorder::Get().Ops("switch").empty());
}

TEST_F(Orchestration, CloseButtonAndStopPlayStopTheirWindow) {
    QJsonObject request = Play({Chan(1), Chan(2)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    // Uses the button's own click signal. It closes window 1 without selecting it, so StopPlay
    // below still finds no current window.
    Part<QPushButton>(Window(1), "btn_close")->click();
    EXPECT_FALSE(Playing(1));
    EXPECT_TRUE(Playing(0));
    Settle();
    EXPECT_EQ(ShowingByWindow(), (std::map<unsigned int, QString>{{Key(0), "1"}}));

    EXPECT_FALSE(canvas_->Previews().StopPlay(nullptr)) << "no current window";
    const QPoint at = CentreIn(canvas_.get(), Window(0)->VideoSurface());
    QTest::mouseClick(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(canvas_->Previews().StopPlay(nullptr));
    Settle();
    EXPECT_TRUE(Recorder::Get().Active().empty());
    // Closing window 1 left the log-on in place for window 0; stopping that as well ends the last
    // preview and logs the device off.
    EXPECT_EQ(Recorder::Get().Ops("logoff").size(), 1u);
}

TEST_F(Orchestration, ReplaceStopsEverythingThenPlaysWithAdaptation) {
    QJsonObject request = Play({Chan(1), Chan(2)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    QJsonObject replace = Play({Chan(7)});
    ASSERT_TRUE(canvas_->Previews().ReplaceEx(replace));
    // ReplaceEx adapts the count to its single channel, so the wall shrinks from four windows to
    // one and channel 7 gets window 0.
    EXPECT_EQ(canvas_->Grid().WinNum(), 1);
    Settle();
    EXPECT_EQ(ShowingByWindow(), (std::map<unsigned int, QString>{{Key(0), "7"}}));
    EXPECT_TRUE(Playing(0));
    EXPECT_FALSE(NoteShown(Window(0)));
    // The stops run beside the new start, so the new channel may find the device's log-on
    // still there or make its own; either way only the log-on in use is left.
    const size_t logons = Recorder::Get().Ops("logon").size();
    EXPECT_GE(logons, 1u);
    EXPECT_EQ(Recorder::Get().Ops("logoff").size(), logons - 1) << "one log-on left, in use";
}

// A stop that comes while earlier starts still wait for their turn must win over them.
TEST_F(Orchestration, StopDropsStartsNotYetRun) {
    // The one-second pause after each start is the moment the stop below comes in.
    VideoManager::Instance()->SetStartPacing(1, std::chrono::milliseconds(1000));
    // Closed before the request, so the first start is certain to be held. With one start at a
    // time, channels 2 and 3 are then still waiting.
    Recorder::Get().Gate(true);
    QJsonObject request = Play({Chan(1), Chan(2), Chan(3)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    // The first start is inside the plug-in and holds the manager's lock.
    ASSERT_TRUE(WaitFor([] { return Recorder::Get().Ops("start").size() == 1u; }));
    Recorder::Get().Gate(false);
    // Within the first start's one-second pause, long before the others get their turn.
    canvas_->Previews().MonitorStopPreView(1);
    Settle();
    // The stop takes out the start meant for window 1 alone; the one queued after it for window 2
    // still runs.
    EXPECT_EQ(ShowingByWindow(), (std::map<unsigned int, QString>{{Key(0), "1"}, {Key(2), "3"}}));
    EXPECT_FALSE(Playing(1));
    EXPECT_EQ(NoteText(Window(1)), "loading...") << "a stop leaves the note alone";
}

// A stop that comes while the start is still logging on (no stream open yet that it could cut
// short) keeps that start from opening one afterwards.
TEST_F(Orchestration, StopDuringTheLogOnOpensNoStream) {
    Recorder::Get().LogonGate(true);
    QJsonObject request = Play({Chan(1)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    // The "logon_begin" record is written before the plug-in waits at the gate, so seeing it means
    // that the log-on is under way and not yet answered. The gate may open only after the stop, or
    // the start could go on to the stream first.
    ASSERT_TRUE(WaitFor([] { return Recorder::Get().Ops("logon_begin").size() == 1u; }));
    canvas_->Previews().MonitorStopPreView(0);
    Recorder::Get().LogonGate(false);
    Settle();
    EXPECT_TRUE(Recorder::Get().Ops("start").empty()) << "the stopped start opened a stream";
    EXPECT_FALSE(Playing(0));
    // The log-on succeeds although nobody needs it any more, so it has to be given back; comparing
    // the numbers shows that none is left open.
    EXPECT_EQ(Recorder::Get().Ops("logoff").size(), Recorder::Get().Ops("logon").size());
}

TEST_F(Orchestration, SuccessReportedAfterTheWindowWasStoppedIsIgnored) {
    QJsonObject request = Play({Chan(1)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    // The start succeeds; its notification waits in the queue while the window is stopped.
    VideoManager::Instance()->WaitForStarts();
    canvas_->Previews().MonitorStopPreView(0);
    Settle();
    EXPECT_FALSE(Playing(0));
    EXPECT_TRUE(Recorder::Get().Active().empty());
    // The empty object is the answer for an idle window: the late report has not brought the
    // channel back.
    EXPECT_EQ(canvas_->Previews().CaptureForBase64(0), QJsonObject());
}

TEST_F(Orchestration, UnInitStopsAllDropsWaitingStartsAndLogsOff) {
    // The one-second pause after each start is the moment the stop below comes in.
    VideoManager::Instance()->SetStartPacing(1, std::chrono::milliseconds(1000));
    Recorder::Get().Gate(true);
    QJsonObject request = Play({Chan(1), Chan(2, "127.0.0.31"), Chan(3)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    ASSERT_TRUE(WaitFor([] { return Recorder::Get().Ops("start").size() == 1u; }));
    Recorder::Get().Gate(false);
    // Called during the pause after the first start, so one preview is running and two starts
    // wait. The first has to be stopped, the other two dropped.
    canvas_->Previews().UnInit();
    Settle();
    EXPECT_EQ(Recorder::Get().Ops("start").size(), 1u) << "waiting starts never ran";
    EXPECT_TRUE(Recorder::Get().Active().empty());
    // Compared with the log-ons that took place, not with the two devices in the request, as the
    // second device belongs to a start that was dropped.
    EXPECT_EQ(Recorder::Get().Ops("logoff").size(), Recorder::Get().Ops("logon").size());
    for (int id = 0; id < 4; ++id) {
        EXPECT_FALSE(Playing(id));
    }
}

TEST_F(Orchestration, DestroyingTheCanvasStopsItsWindows) {
    QJsonObject request = Play({Chan(1), Chan(2)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    ASSERT_EQ(Recorder::Get().Active().size(), 2u);
    // There is no Settle() after this line: by the time the canvas is gone, its previews must be
    // stopped and the device logged off. TearDown allows for the missing canvas.
    canvas_.reset();
    EXPECT_TRUE(Recorder::Get().Active().empty()) << "nothing draws into windows that are gone";
    EXPECT_EQ(Recorder::Get().Ops("logoff").size(), 1u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The longest a stop may take while the device holds starts back. Sanitizer builds run much slower
// and get more time; both limits are far below the plug-in's 20-second wait, so a stop that waited
// for the device would still fail.
constexpr int kAtOnceMs = 2000;
#else
constexpr int kAtOnceMs = 500;
#endif

// Numbers the channels from 1, so on a wall with enough windows channel i + 1 lands in window i.
QJsonObject Channels(int count, const char* ip = "127.0.0.30") {
    QJsonArray array;
    for (int i = 0; i < count; ++i) {
        array.append(Chan(i + 1, ip));
    }
    return QJsonObject{{"channels", array}};
}

// The default pacing: the starts of one device run side by side.
class ParallelStarts : public Orchestration {
protected:
    void SetUp() override {
        // The base class has to come first: it sets the pacing to one start at a time, which the
        // next line replaces with four and no pause.
        Orchestration::SetUp();
        VideoManager::Instance()->SetStartPacing(4, std::chrono::milliseconds(0));
        canvas_->SetWinNum(16);
    }
    // Milliseconds the call took.
    template <class F>
    static qint64 Took(F&& call) {
        // Uses the steady clock, so a change of the system time during the call does not disturb
        // the result.
        const auto begin = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - begin)
            .count();
    }
};

TEST_F(ParallelStarts, SixteenStartsShareOneLogOnAndRunFourAtATime) {
    // Both gates are closed before the request, which makes two stages visible: first the shared
    // log-on, then the starts themselves.
    Recorder::Get().LogonGate(true);
    Recorder::Get().Gate(true);
    QJsonObject request = Channels(16);
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    // Four starts reach the device; the first logs on, the other three wait for its answer.
    ASSERT_TRUE(WaitFor([] { return Recorder::Get().Ops("logon_begin").size() == 1u; }));
    // Time for the other three starts to reach the device while the log-on is unanswered. If they
    // logged on themselves, the count of "logon_begin" below would be higher than one.
    QTest::qWait(100);
    Recorder::Get().LogonGate(false);
    ASSERT_TRUE(WaitFor([] { return Recorder::Get().Ops("start").size() == 4u; }));
    // Time for a fifth start to show up. Because the gate holds the first four, only a broken
    // limit could let another one in.
    QTest::qWait(200);
    EXPECT_EQ(Recorder::Get().Ops("start").size(), 4u) << "four at once, no more";
    Recorder::Get().Gate(false);
    Settle();
    EXPECT_EQ(Recorder::Get().Ops("logon_begin").size(), 1u) << "one log-on for the device";
    std::set<int> logins;
    for (const QJsonObject& start : Recorder::Get().Ops("start")) {
        logins.insert(start.value("login").toInt());
    }
    // The records show that the sixteen starts used one login id, not merely that a single log-on
    // was made.
    EXPECT_EQ(logins.size(), 1u);
    EXPECT_EQ(ShowingByWindow().size(), 16u);
    for (int id = 0; id < 16; ++id) {
        EXPECT_TRUE(Playing(id)) << id;
        EXPECT_EQ(NoteText(Window(id)), "load ok...") << id;
    }
}

TEST_F(ParallelStarts, OneAtATimeASecondApartKeepsTheOrder) {
    // Replaces the pacing of four from SetUp with one start at a time and a second between starts.
    VideoManager::Instance()->SetStartPacing(1, std::chrono::milliseconds(1000));
    QJsonObject request = Channels(3);
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    const auto starts = Recorder::Get().Ops("start");
    ASSERT_EQ(starts.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(starts[i].value("channel").toString(), QString::number(i + 1));
        EXPECT_EQ(starts[i].value("window").toVariant().toUInt(), Key(i));
        if (i > 0) {
            // The plug-in takes the time itself, in microseconds of the steady clock, so 1000000
            // is one second. The values outgrow an int, hence toLongLong().
            EXPECT_GE(starts[i].value("t_us").toVariant().toLongLong() -
                          starts[i - 1].value("t_us").toVariant().toLongLong(),
                      1000000)
                << "a second after the previous start";
        }
    }
}

// A stop while starts are stuck inside the device answers at once and wins over them.
TEST_F(ParallelStarts, StopDuringStuckStartsAnswersAtOnceAndLeavesNothing) {
    struct Row {
        const char* name;
        int channels;
        int stop;  // window, or -1: all
    };
    // The first row holds its single start in the device. The second has four inside and twelve
    // waiting, so the stop has to deal with both kinds at once.
    const Row rows[] = {{"one window", 1, 0}, {"stop all during sixteen", 16, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The numbers below are per row, so the records of the row before must be gone.
        Recorder::Get().Reset();
        Recorder::Get().Gate(true);
        QJsonObject request = Channels(row.channels);
        ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
        // At most four starts are let into the device at a time: one channel gives 1, sixteen give
        // 4.
        const size_t inside = std::min(row.channels, 4);
        ASSERT_TRUE(WaitFor([&] { return Recorder::Get().Ops("start").size() == inside; }));
        // Timed with the gate still closed, so a stop that waited for the held starts could not
        // return within the limit.
        EXPECT_LT(Took([&] { canvas_->Previews().MonitorStopPreView(row.stop); }), kAtOnceMs);
        Recorder::Get().Gate(false);
        Settle();
        // Unchanged from before the stop, so the twelve starts that were waiting have been dropped
        // rather than delayed.
        EXPECT_EQ(Recorder::Get().Ops("start").size(), inside) << "waiting starts never ran";
        EXPECT_TRUE(Recorder::Get().Active().empty()) << "starts that came through are stopped";
        EXPECT_EQ(Recorder::Get().Ops("logoff").size(), Recorder::Get().Ops("logon").size());
        for (int id = 0; id < row.channels; ++id) {
            EXPECT_FALSE(Playing(id)) << id;
            // The held starts do succeed once the gate opens, but their windows must not report
            // it, since they were stopped in the meantime.
            EXPECT_NE(NoteText(Window(id)), "load ok...") << id;
        }
    }
}

// Storms of plays, stops and replacements, with starts held inside the device at times: every
// window ends in what was asked of it last.
TEST_F(ParallelStarts, StormsEndInTheLastRequest) {
    canvas_->SetWinNum(4);
    // The seeds are fixed, so a failing storm can be repeated. The numbers are taken straight from
    // the generator, whose sequence the C++ standard lays down, and not through a distribution,
    // whose results may differ between libraries.
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Per window: the channel asked for last ("" stopped; "refuse" fails in the device).
        std::map<int, QString> wanted;
        bool gate = false;
        for (int step = 0; step < 40; ++step) {
            const int window = static_cast<int>(random() % 4);
            // Two of six values play a single channel and one each stops a window, replaces the
            // wall, stops everything or turns the start gate, so plays are the most frequent step.
            switch (random() % 6) {
                case 0:
                case 1: {
                    // 0 stands for the channel the plug-in refuses, 1 to 4 are ordinary ones.
                    // Replacements use 7 to 10, so the channel on show tells which kind of request
                    // won.
                    const int n = static_cast<int>(random() % 5);
                    QJsonObject c = n == 0 ? Chan("refuse") : Chan(n);
                    c["win"] = window;
                    QJsonObject request = Play({c});
                    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
                    wanted[window] = n == 0 ? "refuse" : QString::number(n);
                    break;
                }
                case 2:
                    canvas_->Previews().MonitorStopPreView(window);
                    wanted[window] = "";
                    break;
                case 3: {
                    QJsonObject request = Play({Chan(7), Chan(8), Chan(9), Chan(10)});
                    // Four channels adapt the wall to four windows, so the count stays as set
                    // above and window id gets channel 7 + id.
                    ASSERT_TRUE(canvas_->Previews().ReplaceEx(request));
                    for (int id = 0; id < 4; ++id) {
                        wanted[id] = QString::number(7 + id);
                    }
                    break;
                }
                case 4:
                    canvas_->Previews().MonitorStopPreView(-1);
                    wanted.clear();
                    break;
                default:
                    gate = !gate;
                    Recorder::Get().Gate(gate);
                    break;
            }
            // Events are handled after about a third of the steps, so reports of older starts
            // arrive sometimes before and sometimes after newer requests for the same window.
            if (random() % 3 == 0) {
                QApplication::processEvents();
            }
        }
        // The storm may have ended with the gate closed; without this Settle() would wait for the
        // plug-in's time limit.
        Recorder::Get().Gate(false);
        Settle();
        std::map<unsigned int, QString> expected;
        for (int id = 0; id < 4; ++id) {
            SCOPED_TRACE(id);
            const QString want = wanted[id];
            const bool plays = !want.isEmpty() && want != "refuse";
            if (plays) {
                expected[Key(id)] = want;
                EXPECT_EQ(NoteText(Window(id)), "load ok...");
                EXPECT_EQ(QString::number(Window(id)->Channel().value("channel").toInt()), want);
            } else if (want == "refuse") {
                EXPECT_EQ(NoteText(Window(id)), "load err...");
            }
            EXPECT_EQ(Playing(id), plays);
        }
        EXPECT_EQ(ShowingByWindow(), expected);
        // Leaves nothing running for the next seed. The records are kept, but as Active() takes
        // stopped previews out and ids are not reused, old ones do not disturb the next
        // comparison.
        canvas_->Previews().MonitorStopPreView(-1);
        Settle();
    }
}

}  // namespace

// Camera control of the windows: the window is checked on the GUI thread, the plug-in asked on
// the lanes' threads; the stand-in plug-in has no camera control.
TEST_F(Orchestration, CameraControlNamesTheWindowsProblemOrTheSourcesLack) {
    QJsonObject request = Play({Chan(1)});
    ASSERT_TRUE(canvas_->Previews().StartPlay(request, false));
    Settle();
    ASSERT_TRUE(Playing(0));
    // The answer comes from a lane's thread, so the future may not be ready yet; a refusal made on
    // the GUI thread is read the same way.
    auto failure = [](std::shared_future<LuPtzOutcome> outcome) {
        EXPECT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return outcome.get().failure;
    };
    LuPtzControl& ptz = canvas_->Ptz();
    // Window 0 is playing, so the request passes the checks of the window and fails because the
    // source has no camera control. The calls after it fail earlier: window 1 is idle, 40 does not
    // exist, and -1 means the selected window, of which there is none.
    EXPECT_EQ(failure(ptz.Move(0, PTZ_COMMAND_UP, 3)), LuPtzFailure::kUnsupported);
    EXPECT_EQ(failure(ptz.Presets(0)), LuPtzFailure::kUnsupported);
    EXPECT_EQ(failure(ptz.Stop(1)), LuPtzFailure::kNotPlaying);
    EXPECT_EQ(failure(ptz.GotoPreset(40, 1)), LuPtzFailure::kNoWindow);
    EXPECT_EQ(failure(ptz.Stop(-1)), LuPtzFailure::kNoWindow) << "no window is selected";
    canvas_->Previews().MonitorStopPreView(0);
    // Asked straight after the stop, without Settle(), since the window gives up its playing state
    // within that call.
    EXPECT_EQ(failure(ptz.Stop(0)), LuPtzFailure::kNotPlaying);
}

// One lane per camera: its jobs run one at a time in the order asked; a stop answers the moves
// still waiting as done without running them; another camera's lane does not wait.
TEST(PtzLanes, OrderPerCameraAndAStopOvertakesWaitingMoves) {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool open = false;
    std::vector<std::string> ran;
    // Makes a job that notes its name when it runs. With hold set it first reports that it has
    // begun and then waits for open; waiting releases the mutex, so jobs of other lanes can go on
    // meanwhile.
    auto job = [&](std::string name, bool hold) {
        return [&, name, hold] {
            std::unique_lock<std::mutex> lock(mutex);
            if (hold) {
                started = true;
                cv.notify_all();
                cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
            }
            ran.push_back(name);
            return LuPtzOutcome{};
        };
    };
    // Declared after the mutex, the condition and the flags its jobs refer to, so it is destroyed
    // before them.
    LuPtzLanes lanes;
    using Kind = LuPtzLanes::Kind;
    auto held = lanes.Submit("cam-a", Kind::kMove, job("held move", true));
    {
        // Running, no longer waiting in the lane.
        std::unique_lock<std::mutex> lock(mutex);
        // The held move has to be running before more is submitted. Were it still waiting, the
        // stop would answer it as well and it would not appear in the list at the end.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
    }
    // Behind the held move the lane gets move 1, presets, move 2 and stop. The stop answers both
    // waiting moves but not the presets, which still run in their place before it.
    auto move1 = lanes.Submit("cam-a", Kind::kMove, job("move 1", false));
    auto presets = lanes.Submit("cam-a", Kind::kOther, job("presets", false));
    auto move2 = lanes.Submit("cam-a", Kind::kMove, job("move 2", false));
    auto stop = lanes.Submit("cam-a", Kind::kStop, job("stop", false));
    // Another camera is not held up by the first one's lane.
    auto other = lanes.Submit("cam-b", Kind::kMove, job("other camera", false));
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The waiting moves are answered at once, as done.
    EXPECT_EQ(move1.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // A wait of zero only looks: the move must be answered already while the lane is still held by
    // its first job.
    EXPECT_EQ(move2.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(move1.get().failure, LuPtzFailure::kNone);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex that the held job uses to check it, so the change cannot slip in
        // between its check and its wait.
        open = true;
    }
    cv.notify_all();
    EXPECT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::lock_guard<std::mutex> lock(mutex);
    // Neither "move 1" nor "move 2" is in the list, although both were answered without a failure.
    // The other camera comes first because cam-a was held until after its job had finished.
    EXPECT_EQ(ran, (std::vector<std::string>{"other camera", "held move", "presets", "stop"}));
}

// A lane holds a bounded number of waiting jobs; one more is answered busy at once.
TEST(PtzLanes, AFullLaneAnswersBusy) {
    std::mutex mutex;
    std::condition_variable cv;
    // A counter, as the same job is submitted many times. Jobs of one lane run one after another,
    // so it is 1 for as long as the first job is held.
    int started = 0;
    bool open = false;
    LuPtzLanes lanes;
    auto hold = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
        return LuPtzOutcome{};
    };
    std::vector<std::shared_future<LuPtzOutcome>> outcomes;
    outcomes.push_back(lanes.Submit("cam", LuPtzLanes::Kind::kOther, hold));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Without this wait the first job might still take up a waiting place, and the lane would
        // be full one submission too early.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 1; }));
    }
    // One more than the lane can hold: the first kMaxWaiting of these fill it and the last is
    // refused.
    for (std::size_t i = 0; i < LuPtzLanes::kMaxWaiting + 1; ++i) {
        outcomes.push_back(lanes.Submit("cam", LuPtzLanes::Kind::kOther, hold));
    }
    // One runs, kMaxWaiting wait, the last finds the lane full.
    ASSERT_EQ(outcomes.back().wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Refused at once, while the lane is still held, so the caller is neither blocked nor left
    // with a future that stays open.
    EXPECT_EQ(outcomes.back().get().failure, LuPtzFailure::kBusy);
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    cv.notify_all();
    // Stops before the last outcome, which was the busy one. The accepted kMaxWaiting + 1 jobs
    // must all run to the end, so being full costs none of the jobs already taken.
    for (std::size_t i = 0; i + 1 < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].wait_for(std::chrono::seconds(10)), std::future_status::ready) << i;
        EXPECT_EQ(outcomes[i].get().failure, LuPtzFailure::kNone) << i;
    }
}
