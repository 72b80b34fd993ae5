// The display program's configuration: the merged configuration object and the layout list
// main() reads, with the values the main window and the layout selector take from them.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

#include "preview/lustreoptions.h"

// Who may drive one HTTP service: the address it listens on and the token every request must
// carry ("Authorization: Bearer <token>"; empty: no token asked for).
struct LuApiAccess {
    QString bind = QStringLiteral("0.0.0.0");
    QString token;
};

// Built once in main() and handed to the window by value; nothing in it changes afterwards.
struct LuConfig {
    static constexpr qint64 kMiB = 1024 * 1024;
    // Room for about five thousand cell captures, a few hours of thumbnails polled for a
    // whole wall, and still small beside any disk the program runs from.
    static constexpr qint64 kDefaultCaptureCacheMb = 256;

    // Reads the values below from the merged configuration |object| and |layouts|.
    static LuConfig From(const QJsonObject& object, const QJsonArray& layouts);
    // Keys that only the local configuration file may set: a launch parameter never does.
    static const QStringList& LocalOnlyKeys();
    // What is wrong with the shape of the local-only keys in |object|, empty when nothing.
    // A token that is not text must stop the program rather than leave the API open.
    static QString LocalKeysProblem(const QJsonObject& object);

    QJsonArray layouts;  // every layout the toolbar offers, in file order

    QString name;       // shown in the header
    bool move = false;  // moving and sizing allowed: only "move": true (1 is a number, no)
    int header = 0;     // header shown unless 0
    int tool = 0;       // toolbar shown unless 0
    int taskbar = 0;    // a taskbar entry unless 0
    int topmost = 0;    // above all other windows from the start unless 0
    quint16 port = 0;   // of the control API
    LuApiAccess control_api;
    // Captures kept in the capture folder, the oldest removed first; 0 keeps none.
    qint64 capture_cache_bytes = kDefaultCaptureCacheMb * kMiB;

    // "pos": x, y, width and height as given, when enabled with exactly four values.
    std::optional<std::array<int, 4>> rect;
    // The skin's name, and whether it is loaded from the local resource files.
    QString skin = QStringLiteral("default_skin");
    bool local_resources = true;
    // URL of the background picture, when the style names one.
    std::optional<QString> image;
    // Margins around the canvas as the style's border gives them: one value for every side,
    // four (left, top, right, bottom), or none.
    std::vector<int> border;

    // The third layout entry shapes the canvas's start-up grid (empty: the built-in grid).
    QJsonObject start_layout;
    // What the canvas shows at start-up.
    QJsonObject param;

    // Starts of one device running at once, and the pause after each ("max_parallel_starts",
    // "start_interval_ms"); 1 and 1000 run every start of the wall one after another, a
    // second apart.
    int max_parallel_starts = 4;
    int start_interval_ms = 0;
    // How streams are pulled, from "param"; channel objects may override them.
    LuStreamSettings streams;
    // Camera control, from "param": the pad over the selected cell ("ptzctrl": 1), and the
    // speed of a move that names none ("ctrlspeed", 1..9).
    bool ptz_pad = false;
    int ptz_speed = 2;
    // The "onvif_*" keys of "param" (the device form's launch object brings them): where the
    // camera control of a channel without its own answers.
    QJsonObject ptz_access;
};
