// The display instances the launcher started: port, process, start time and whether each runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

// Thread contract: not locked itself; MntHttpCls uses it only under its port_mutex_. The
// running flags are shared with the instances' waiting threads, which clear them once their
// process has ended, and outlive the table if need be.
class LuInstanceTable {
public:
    struct Instance {
        pid_t pid = -1;
        std::chrono::system_clock::time_point started;
        std::shared_ptr<const std::atomic<bool>> running;
    };

    // |port| is served by |instance| from now on (replacing an earlier one).
    void Record(int port, Instance instance);
    void Forget(int port);
    void Clear();

    // {"result":1,"instances":[{"hp_port":…,"pid":…,"running":…,"started":"ISO-8601 UTC"}]},
    // by port.
    std::string Json() const;

private:
    std::map<int, Instance> instances_;
};
