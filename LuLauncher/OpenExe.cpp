#include "OpenExe.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include "Logger.h"

extern char** environ;

namespace {

// Frees the spawn attributes and file actions on every path out of Start.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool attr_ok = false;
    bool actions_ok = false;

    SpawnSetup() {
        attr_ok = posix_spawnattr_init(&attr) == 0;
        actions_ok = posix_spawn_file_actions_init(&actions) == 0;
    }
    ~SpawnSetup() {
        if (actions_ok) posix_spawn_file_actions_destroy(&actions);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

int OpenExe::Start(const char* program, const std::string& argument, pid_t* started_pid,
                   std::shared_ptr<const std::atomic<bool>>* running) {
    if (program == nullptr) return -1;

    SpawnSetup setup;
    if (!setup.attr_ok || !setup.actions_ok) {
        LU_ERROR("Start {} failed: cannot prepare the spawn attributes", program);
        return -1;
    }

    // The launcher blocks its stop signals in every thread and ignores SIGPIPE;
    // the display program must start with a clean signal state instead.
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
    int rc = posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    if (rc == 0) {
        rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    // Our listening socket and the client connections must not live on in the
    // display program: they would keep the launcher's port busy after a restart
    // and keep a client's connection open after we closed it.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (rc != 0) {
        LU_ERROR("Start {} failed: cannot set the spawn attributes: {}", program,
                 std::strerror(rc));
        return -1;
    }

    std::string arg0(program);
    std::string arg1(argument);
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    rc = posix_spawn(&pid, program, &setup.actions, &setup.attr, argv, environ);
    if (rc != 0) {
        LU_ERROR("Start {} failed: {}", program, std::strerror(rc));
        return -1;
    }
    LU_TRACE("Lumigrid started, pid = {}", pid);
    auto alive = std::make_shared<std::atomic<bool>>(true);
    if (started_pid != nullptr) *started_pid = pid;
    if (running != nullptr) *running = alive;

    try {
        std::thread(&OpenExe::output, pid, alive).detach();
    } catch (const std::system_error& e) {
        // Without a waiting thread the instance would stay a zombie after it ends;
        // it still runs, so the start itself counts as done.
        LU_ERROR("No waiting thread for pid {}: {}", pid, e.what());
    }
    return 0;
}

void OpenExe::output(pid_t pid, std::shared_ptr<std::atomic<bool>> running) {
    // Nothing shared is touched here but the flag it co-owns, so the thread may outlive
    // everything else in the process, including the loggers at exit.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *running = false;
}
