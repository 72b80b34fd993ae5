// Helpers of the tests that run the real Lumigrid program: a private copy of its directory,
// the environment it runs in, its launch parameter, and the check that a 2x2 wall shows
// four live pictures.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wall_test_util.h"

namespace walltest {

// Geometry every end-to-end wall is given, so that the cell probes below find its cells.
constexpr int kWallWidth = 960;
constexpr int kWallHeight = 600;

// A private copy of the program's directory: the binary, links to its libraries and
// plug-ins, and a resources/ of its own. "./Lumigrid" resolves here, so it can also be
// the working directory of a launcher.
class LumigridDir {
public:
    // kSwappable gives devplugins/ real directories with a link per file, so a test can put
    // something else where a plug-in goes without touching the build tree.
    enum class Plugins { kShared, kSwappable };

    explicit LumigridDir(Plugins plugins = Plugins::kShared) {
        namespace fs = std::filesystem;
        char tmpl[] = "/tmp/lu_wall_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const fs::path bin(LU_BIN_DIR);
        fs::copy_file(bin / "Lumigrid", dir_ / "Lumigrid");
        for (const auto& entry : fs::directory_iterator(bin)) {
            if (entry.path().extension() == ".so") {
                fs::create_symlink(entry.path(), dir_ / entry.path().filename());
            }
        }
        if (plugins == Plugins::kShared) {
            fs::create_directory_symlink(bin / "devplugins", dir_ / "devplugins");
        } else {
            for (const auto& plugin : fs::directory_iterator(bin / "devplugins")) {
                if (!plugin.is_directory()) continue;
                const fs::path own = dir_ / "devplugins" / plugin.path().filename();
                fs::create_directories(own);
                for (const auto& file : fs::directory_iterator(plugin.path())) {
                    fs::create_symlink(file.path(), own / file.path().filename());
                }
            }
        }
        fs::create_directory(dir_ / "resources");
        fs::create_directory_symlink(bin / "resources" / "skins", dir_ / "resources" / "skins");
        for (const char* name : {"layout.json", "lumigrid_zh.qm", "Lumigrid.json"}) {
            fs::copy_file(bin / "resources" / name, dir_ / "resources" / name);
        }
    }
    ~LumigridDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    LumigridDir(const LumigridDir&) = delete;
    LumigridDir& operator=(const LumigridDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    // Sets |keys| in the configuration file; false when it cannot be read or written.
    bool Configure(const QJsonObject& keys) const {
        QFile file(QString::fromStdString((dir_ / "resources" / "Lumigrid.json").string()));
        if (!file.open(QIODevice::ReadOnly)) return false;
        QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        for (auto it = keys.begin(); it != keys.end(); ++it) config[it.key()] = it.value();
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(QJsonDocument(config).toJson()) > 0;
    }
    // What a program started with Log() as its log path wrote.
    std::string Log() const { return (dir_ / "out.txt").string(); }
    std::string Output() const {
        std::ifstream in(dir_ / "out.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path dir_;
};

// Environment entries for a Lumigrid (or a launcher that starts one) on |display|.
inline std::vector<std::string> WallEnv(const std::string& display) {
    return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
            std::string("LSAN_OPTIONS=suppressions=") + LU_WALL_LSAN_SUPP,
            std::string("TSAN_OPTIONS=suppressions=") + LU_WALL_TSAN_SUPP};
}

// The launch parameter for |launch_json|, as a client hands it to the program.
inline std::string LaunchArgument(const QByteArray& launch_json) {
    return "monitor://" + launch_json.toPercentEncoding().toStdString();
}

// The four cells of the 2x2 wall in screen coordinates, shrunk so that header, toolbar and
// cell borders stay outside whatever their exact skin heights are.
inline std::vector<QRect> CellProbes() {
    const int top = 40;
    const int bottom = kWallHeight - 36;
    const int cell_w = kWallWidth / 2;
    const int cell_h = (bottom - top) / 2;
    std::vector<QRect> probes;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            probes.emplace_back(c * cell_w + 16, top + r * cell_h + 16, cell_w - 32, cell_h - 32);
        }
    }
    return probes;
}

struct WallPictures {
    bool live = false;
    std::string why;
};

// Four non-black cells that differ from each other and change between two grabs.
inline WallPictures CheckFourLivePictures(const QImage& first, const QImage& second) {
    WallPictures result;
    const std::vector<QRect> probes = CellProbes();
    for (size_t i = 0; i < probes.size(); ++i) {
        const double brightness = MeanBrightness(second, probes[i]);
        if (brightness < 40) {
            result.why =
                "cell " + std::to_string(i) + " is dark (" + std::to_string(brightness) + ")";
            return result;
        }
        const double changed = ChangedShare(first, probes[i], second, probes[i]);
        if (changed < 0.003) {
            result.why =
                "cell " + std::to_string(i) + " does not change (" + std::to_string(changed) + ")";
            return result;
        }
        for (size_t j = 0; j < i; ++j) {
            const double differs = ChangedShare(second, probes[i], second, probes[j]);
            if (differs < 0.01) {
                result.why = "cells " + std::to_string(j) + " and " + std::to_string(i) +
                             " show the same picture (" + std::to_string(differs) + ")";
                return result;
            }
        }
    }
    result.live = true;
    return result;
}

// Grabs |display| until the wall shows four live pictures or |timeout| passes; |last| gets
// the last grab.
inline WallPictures WaitForFourLivePictures(const std::string& display, milliseconds timeout,
                                            QImage* last) {
    QImage before = GrabScreen(display);
    QImage after;
    WallPictures pictures;
    PollUntil(
        [&] {
            std::this_thread::sleep_for(milliseconds(700));
            after = GrabScreen(display);
            pictures = CheckFourLivePictures(before, after);
            before = after;
            return pictures.live;
        },
        timeout);
    if (last != nullptr) *last = after;
    return pictures;
}

}  // namespace walltest
