// Checks that a shared object can be mapped without faulting, before dlopen is asked to.
#pragma once

#include <string>

// The dynamic loader maps a shared object's segments straight from the file and touches them
// while loading; a segment that reaches past the end of the file (a plug-in copied only in
// part) faults the whole process with SIGBUS inside dlopen. False for such a file, with the
// reason in |why|. True for anything this check cannot read: dlopen reports that itself.
bool LuSegmentsInsideFile(const std::string& path, std::string* why);
