// Checks that code written for the GUI thread runs there.
#pragma once

// Ends the program with a log line naming |where| when called off the thread of the
// application object (no check before one exists). Cheap enough for every call: state that
// only the GUI thread touches takes no lock, and a call from elsewhere would be a race.
void LuAssertGuiThread(const char* where);
