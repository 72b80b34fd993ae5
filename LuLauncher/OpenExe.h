// Starts one display program as a child process and reaps it when it ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

class OpenExe {
public:
    // Runs |program| (resolved against the working directory when relative) with
    // |argument| as its only argument, passed as is: no shell ever sees it.
    // Returns 0 once the program runs, -1 (logged) when it could not be started.
    // |pid| and |running|, when given, get the process id and a flag that stays true
    // until the process has ended.
    int Start(const char* program, const std::string& argument, pid_t* pid = nullptr,
              std::shared_ptr<const std::atomic<bool>>* running = nullptr);

private:
    // Body of the waiting thread of one instance: blocks until |pid| ends and
    // collects its exit status so that no zombie is left behind, then clears |running|.
    static void output(pid_t pid, std::shared_ptr<std::atomic<bool>> running);
};
