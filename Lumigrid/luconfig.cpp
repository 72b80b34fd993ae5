/*
 * Reads the merged configuration object once into typed fields. From fills them one by one; a
 * missing or mistyped value falls back to its type's zero, an empty value or the field's default,
 * so reading never fails.
 */
#include "luconfig.h"

namespace {

// The start-up grid is the third entry of the layout list.
constexpr int kStartLayoutIndex = 2;

std::optional<std::array<int, 4>> RectOf(const QJsonObject& pos) {
    const QJsonValue rect = pos.value("rect");
    // "enable" must be a JSON true, because toBool() gives false for a number such as 1. A missing
    // "rect" is not an array and ends here as well.
    if (!pos.value("enable").toBool() || !rect.isArray() || rect.toArray().size() != 4) {
        return std::nullopt;
    }
    const QJsonArray r = rect.toArray();
    return std::array<int, 4>{r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()};
}

std::vector<int> BorderOf(const QJsonValue& border) {
    const QJsonArray b = border.toArray();
    // One or four values pass; a border of two or three counts as none, so the reader of the list
    // never meets a half-filled one.
    if (!border.isArray() || (b.size() != 4 && b.size() != 1)) {
        return {};
    }
    std::vector<int> values;
    for (const QJsonValue& v : b) {
        values.push_back(v.toInt());
    }
    return values;
}

}  // namespace

LuConfig LuConfig::From(const QJsonObject& object, const QJsonArray& layouts) {
    LuConfig c;
    c.layouts = layouts;

    c.name = object.value("name").toString();
    c.move = object.value("move").toBool();
    c.header = object.value("header").toInt();
    c.tool = object.value("tool").toInt();
    c.taskbar = object.value("taskbar").toInt();
    c.topmost = object.value("topmost").toInt();
    c.port = static_cast<quint16>(object.value("port").toInt());
    c.rect = RectOf(object.value("pos").toObject());

    const QJsonObject style = object.value("style").toObject();
    if (style.contains("skin")) {
        c.skin = style.value("skin").toString();
    }
    if (style.contains("resources")) {
        c.local_resources = style.value("local_res").toBool();
    }
    if (style.contains("image")) {
        c.image = style.value("image").toString();
    }
    c.border = BorderOf(style.value("border"));

    // With fewer than three layouts start_layout stays an empty object.
    if (layouts.size() > kStartLayoutIndex) {
        c.start_layout = layouts.at(kStartLayoutIndex).toObject();
    }
    c.param = object.value("param").toObject();
    c.streams = LuStreamSettings::From(c.param);
    return c;
}
