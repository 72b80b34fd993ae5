// The display program's configuration: the merged configuration object and the layout list
// main() reads, with the values the main window and the layout selector take from them.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "lustreoptions.h"

// Built once in main() and handed to the window by value; nothing in it changes afterwards.
struct LuConfig {
    // Reads the values below from the merged configuration |object| and |layouts|.
    static LuConfig From(const QJsonObject& object, const QJsonArray& layouts);

    QJsonArray layouts;  // every layout the toolbar offers, in file order

    QString name;       // shown in the header
    bool move = false;  // moving and sizing allowed: only "move": true (1 is a number, no)
    int header = 0;     // header shown unless 0
    int tool = 0;       // toolbar shown unless 0
    int taskbar = 0;    // a taskbar entry unless 0
    int topmost = 0;    // above all other windows from the start unless 0
    quint16 port = 0;   // of the control API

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
    // How streams are pulled, from "param"; channel objects may override them.
    LuStreamSettings streams;
};
