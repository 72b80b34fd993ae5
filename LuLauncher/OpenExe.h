// Starts one display program as a child process and reaps it when it ends.
#pragma once

#include <sys/types.h>

#include <string>

class OpenExe {
public:
    // Runs |program| (resolved against the working directory when relative) with
    // |argument| as its only argument, passed as is: no shell ever sees it.
    // Returns 0 once the program runs, -1 (logged) when it could not be started.
    int Start(const char* program, const std::string& argument);

private:
    // Body of the waiting thread of one instance: blocks until |pid| ends and
    // collects its exit status so that no zombie is left behind.
    static void output(pid_t pid);
};
