// Helpers of the fault tests that run the real Lumigrid program: a private copy of its
// directory whose plug-ins can be swapped, the program on its own Xvfb, live-picture checks of
// the 2x2 wall, concurrent control clients and a small URL service.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wall_program_util.h"
#include "wall_test_util.h"

namespace faulttest {

namespace fs = std::filesystem;
using walltest::Child;
using walltest::Clock;
using walltest::HttpReply;
using walltest::milliseconds;
using walltest::PollUntil;

using walltest::kWallHeight;
using walltest::kWallWidth;

// The program's private directory (see walltest::LumigridDir) with plug-ins a test can swap.
class LumigridDir : public walltest::LumigridDir {
public:
    LumigridDir() : walltest::LumigridDir(Plugins::kSwappable) {}

    fs::path PluginFile(const std::string& name) const {
        return path() / "devplugins" / name / ("lib" + name + ".so");
    }
    // Puts |bytes| where plug-in |name| is looked for; Restore puts the real one back. Both
    // replace the file by a rename, as an installer would.
    void ReplacePlugin(const std::string& name, const std::string& bytes) {
        const fs::path tmp = PluginFile(name).string() + ".new";
        std::ofstream(tmp, std::ios::binary) << bytes;
        fs::rename(tmp, PluginFile(name));
    }
    void RestorePlugin(const std::string& name) {
        const fs::path tmp = PluginFile(name).string() + ".new";
        fs::create_symlink(fs::path(LU_BIN_DIR) / "devplugins" / name / ("lib" + name + ".so"),
                           tmp);
        fs::rename(tmp, PluginFile(name));
    }
    size_t Count(const std::string& text) const {
        const std::string out = Output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }
};

inline QJsonObject TqChannel(const char* address, int channel, int win) {
    return QJsonObject{{"dev_type", 1},
                       {"ip", address},
                       {"port", 554},
                       {"user", "admin"},
                       {"pwd", "fault-secret"},
                       {"channel", channel},
                       {"name", QString("camera %1").arg(channel)},
                       {"win", win}};
}

// Channels 1..|count| of the camera at |address| in windows 0..count-1.
inline QJsonArray TqChannels(const char* address, int count) {
    QJsonArray channels;
    for (int n = 1; n <= count; ++n) channels.append(TqChannel(address, n, n - 1));
    return channels;
}

inline std::string PlayBody(const QJsonArray& channels) {
    return QJsonDocument(QJsonObject{{"channels", channels}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// The real program on a private Xvfb, 2x2 at (0, 0) with the wall geometry.
class Wall {
public:
    Wall() = default;
    Wall(const Wall&) = delete;
    Wall& operator=(const Wall&) = delete;
    ~Wall() { process_.Stop(); }

    // Keys every later Start adds to its launch parameter (settings such as "substream").
    void AddLaunchKeys(const QJsonObject& keys) {
        for (auto it = keys.begin(); it != keys.end(); ++it) launch_keys_[it.key()] = it.value();
    }

    // Starts the program with a platform launch parameter holding |channels|. |wrapper| goes
    // before the program on the command line (a sandboxing command that ends by running "$@"
    // with the program's argv). Returns once the control port accepts, or, with
    // |expect_control_api| false, once the start-up line of the window's Init is written.
    bool Start(unsigned short port, const QJsonArray& channels, std::string* error,
               const std::vector<std::string>& wrapper = {}, bool expect_control_api = true) {
        if (!xvfb_.Start(error)) return false;
        QJsonObject launch = launch_keys_;
        const QJsonObject base{
            {"winnum", 4},      {"hp_port", port},      {"x", 0}, {"y", 0}, {"w", kWallWidth},
            {"h", kWallHeight}, {"plateform", channels}};
        for (auto it = base.begin(); it != base.end(); ++it) launch[it.key()] = it.value();
        const std::string arg =
            "monitor://" +
            QJsonDocument(launch).toJson(QJsonDocument::Compact).toPercentEncoding().toStdString();
        std::vector<std::string> argv = wrapper;
        argv.push_back((dir_.path() / "Lumigrid").string());
        argv.push_back(arg);
        port_ = port;
        if (!process_.Start(argv,
                            {"DISPLAY=" + xvfb_.display(), "QT_QPA_PLATFORM=xcb",
                             std::string("LSAN_OPTIONS=suppressions=") + LU_WALL_LSAN_SUPP,
                             std::string("TSAN_OPTIONS=suppressions=") + LU_WALL_TSAN_SUPP},
                            (dir_.path() / "out.txt").string(), dir_.path().string(), error)) {
            return false;
        }
        const bool up = PollUntil(
            [&] {
                if (!process_.Running()) return true;
                return expect_control_api
                           ? walltest::Accepts("127.0.0.1", port)
                           : dir_.Count("Lumigrid::Init emit InitPreViewSignal end") > 0;
            },
            milliseconds(30000));
        if (!up || !process_.Running()) {
            *error = std::string(up ? "the program ended" : "the program did not come up") + "\n" +
                     dir_.Output();
            return false;
        }
        return true;
    }

    HttpReply Call(const std::string& method, const std::string& target,
                   const std::string& body = std::string(),
                   milliseconds timeout = milliseconds(15000)) {
        return walltest::Http(port_, method, target, body, timeout);
    }

    // Asks the program to close and waits for it; the exit status, or -signal, or 1000 when it
    // is still running after |timeout|.
    int CloseExe(HttpReply* reply, milliseconds timeout = milliseconds(20000)) {
        *reply = Call("POST", "/api/v1/closeexe");
        return WaitExit(timeout);
    }
    int WaitExit(milliseconds timeout) {
        int status = 0;
        return process_.Wait(timeout, &status) ? status : 1000;
    }

    QImage Grab() { return walltest::GrabScreen(xvfb_.display()); }
    LumigridDir& dir() { return dir_; }
    Child& process() { return process_; }
    const std::string& display() const { return xvfb_.display(); }

private:
    walltest::PrivateXvfb xvfb_;
    LumigridDir dir_;
    Child process_;
    unsigned short port_ = 0;
    QJsonObject launch_keys_;
};

// The four cells of the 2x2 wall in screen coordinates, shrunk so that header, toolbar and
// cell borders stay outside whatever their exact skin heights are.
inline QRect CellProbe(int cell) {
    const int top = 40;
    const int bottom = kWallHeight - 36;
    const int cell_w = kWallWidth / 2;
    const int cell_h = (bottom - top) / 2;
    return QRect((cell % 2) * cell_w + 16, top + (cell / 2) * cell_h + 16, cell_w - 32,
                 cell_h - 32);
}

// Whether each of |cells| is bright and changes between two grabs; |why| names the first
// that is not.
inline bool CellsLive(const QImage& first, const QImage& second, const std::vector<int>& cells,
                      std::string* why) {
    for (int cell : cells) {
        const QRect probe = CellProbe(cell);
        const double brightness = walltest::MeanBrightness(second, probe);
        if (brightness < 40) {
            *why = "cell " + std::to_string(cell) + " is dark (" + std::to_string(brightness) + ")";
            return false;
        }
        const double changed = walltest::ChangedShare(first, probe, second, probe);
        if (changed < 0.003) {
            *why = "cell " + std::to_string(cell) + " does not change (" + std::to_string(changed) +
                   ")";
            return false;
        }
    }
    return true;
}

// Polls the screen until |cells| show live pictures or |timeout| passes.
inline bool WaitForLiveCells(Wall& wall, const std::vector<int>& cells, milliseconds timeout,
                             std::string* why) {
    QImage before = wall.Grab();
    return PollUntil(
        [&] {
            std::this_thread::sleep_for(milliseconds(600));
            const QImage after = wall.Grab();
            const bool live = !after.isNull() && CellsLive(before, after, cells, why);
            before = after;
            return live;
        },
        timeout);
}

inline bool WaitForOutput(Wall& wall, const std::string& text, size_t count, milliseconds timeout) {
    return PollUntil([&] { return wall.dir().Count(text) >= count; }, timeout);
}

// Control requests that leave the video alone, with the reply each must get.
struct HarmlessRequest {
    const char* method;
    const char* target;
    int status;
};
inline const std::vector<HarmlessRequest>& HarmlessRequests() {
    static const std::vector<HarmlessRequest> requests = {
        {"POST", "/api/v1/title/1", 200},   {"POST", "/api/v1/toolbar/1", 200},
        {"POST", "/api/v1/margins/0", 200}, {"GET", "/api/v1/login/status", 400},
        {"GET", "/api/v1/test", 404},       {"GET", "/no/such/route", 404},
    };
    return requests;
}

// Several clients sending harmless requests on fresh connections until told to stop, each
// request bounded by |per_request|. Counts what came back.
class RequestBurst {
public:
    struct Tally {
        int answered = 0;   // a whole reply with the expected status
        int wrong = 0;      // a whole reply with another status
        int refused = 0;    // no connection, or closed before a reply (a program going away)
        int timed_out = 0;  // no reply within the bound: a hang
        std::vector<std::string> wrong_replies;
    };

    RequestBurst(unsigned short port, int clients, milliseconds per_request,
                 const std::vector<HarmlessRequest>& requests = HarmlessRequests())
        : port_(port), per_request_(per_request), requests_(requests) {
        for (int c = 0; c < clients; ++c) {
            clients_.emplace_back([this, c] { Run(c); });
        }
    }
    ~RequestBurst() { Stop(); }

    void Stop() {
        stop_ = true;
        for (auto& t : clients_) {
            if (t.joinable()) t.join();
        }
    }
    Tally tally() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tally_;
    }
    int sent() const { return sent_.load(); }

private:
    void Run(int client) {
        for (size_t i = static_cast<size_t>(client); !stop_; ++i) {
            const HarmlessRequest& r = requests_[i % requests_.size()];
            ++sent_;
            const HttpReply reply = walltest::Http(port_, r.method, r.target, "", per_request_);
            std::lock_guard<std::mutex> lock(mutex_);
            if (reply.ok && reply.status == r.status) {
                ++tally_.answered;
            } else if (reply.ok && reply.status == 503) {
                // Refused by a server that is stopping.
                ++tally_.refused;
            } else if (reply.ok) {
                ++tally_.wrong;
                tally_.wrong_replies.push_back(std::string(r.target) + " -> " +
                                               std::to_string(reply.status));
            } else if (reply.error == "timed out") {
                ++tally_.timed_out;
            } else {
                ++tally_.refused;
                // A program that has gone away refuses at once; do not spin on it.
                if (reply.error == "connect failed") {
                    std::this_thread::sleep_for(milliseconds(20));
                }
            }
        }
    }

    unsigned short port_;
    milliseconds per_request_;
    std::vector<HarmlessRequest> requests_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::mutex mutex_;
    Tally tally_;
    std::vector<std::thread> clients_;
};

}  // namespace faulttest
