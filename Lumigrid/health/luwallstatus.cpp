/*
 * Turns a window's state and channel name into the text that reports print.
 */
#include "health/luwallstatus.h"

#include <QRegularExpression>

#include "Redact.h"
#include "app/stdafx.h"

const char* LuCellStateName(LuCellState state) {
    switch (state) {
        case LuCellState::kLoading:
            return "loading";
        case LuCellState::kPlaying:
            return "playing";
        case LuCellState::kStalled:
            return "stalled";
        case LuCellState::kError:
            return "error";
        case LuCellState::kIdle:
            // Leaving by break gives a value outside the enumerators a name too, and without a
            // default label the compiler can warn about an unhandled one.
            break;
    }
    return "idle";
}

QString LuReportedName(const QString& name) {
    // Everything between a scheme's "//" and the "@" that ends the user-info.
    static const QRegularExpression kUserInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/@\\s]*@"));
    QString redacted = QString::fromStdString(lu::Redact(LuStr(name)));
    return redacted.replace(kUserInfo, QStringLiteral("\\1"));
}
