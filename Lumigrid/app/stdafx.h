// Process-wide values of the display program, set once during start-up.
#pragma once

#include <QString>

#include "Logger.h"

// Application directory; every data file of the program lies below it.
extern QString path_process;

// Shortcut for logging a QString through fmt.
inline std::string LuStr(const QString& s) {
    return s.toStdString();
}
