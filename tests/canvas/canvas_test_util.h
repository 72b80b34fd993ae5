// Helpers shared by the canvas tests.
#pragma once

#include <gtest/gtest.h>

#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <functional>

#include "canvas/lucanvas.h"
#include "canvas/lusceneitem.h"
#include "canvas/lusceneitemctrl.h"
#include "preview/videomanager.h"

namespace canvas_test {

inline QJsonObject Json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

template <typename T = QWidget>
T* Part(QWidget* root, const char* name) {
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no widget " << name;
    return found;
}

inline QString NoteText(QWidget* item) {
    return Part<QLabel>(item, "lab_note")->text();
}
inline bool NoteShown(QWidget* item) {
    return !Part<QLabel>(item, "lab_note")->isHidden();
}
inline bool BarsShown(QWidget* item) {
    const bool header = !Part(item, "f_header")->isHidden();
    const bool tool = !Part(item, "f_ctrl")->isHidden();
    EXPECT_EQ(header, tool) << "header and tool bar out of step";
    return header && tool;
}

// Runs the event loop until |done| holds or |ms| pass; returns the final value of |done|.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    return QTest::qWaitFor(done, ms);
}

// Centre of |w| in the coordinates of |canvas|.
inline QPoint CentreIn(QWidget* canvas, QWidget* w) {
    return w->mapTo(canvas, w->rect().center());
}

}  // namespace canvas_test
