// Feeds arbitrary bytes as the body of the launcher's open request, through the
// launcher's own request callbacks. Starting the display program is replaced by
// a recorder: the fuzzer checks what would be started instead of spawning it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "HPSocket.h"
#include "MntHttpCls.h"
#include "OpenExe.h"

namespace {

int g_starts_ = 0;
std::string g_last_argument_;

// Stands in for the platform server: one connection, answers accepted and dropped.
class FakeServer final : public IHttpServer {
public:
    bool Start(const char*, unsigned short) override { return false; }
    bool Stop() override { return true; }
    bool HasStarted() override { return false; }
    bool SetConnectionExtra(CONNID, void* extra) override {
        extra_ = extra;
        return true;
    }
    bool GetConnectionExtra(CONNID, void** extra) override {
        *extra = extra_;
        return true;
    }
    bool GetRemoteAddress(CONNID, char* address, int& address_len, unsigned short& port) override {
        std::strncpy(address, "127.0.0.1", static_cast<size_t>(address_len));
        address[address_len - 1] = '\0';
        port = 40000;
        return true;
    }
    int GetLastError() override { return 0; }
    const char* GetLastErrorDesc() override { return ""; }
    unsigned GetConnectionCount() override { return 1; }
    void SetWorkerThreadCount(unsigned) override {}
    void SetIdleTimeout(unsigned) override {}
    bool SendResponse(CONNID, unsigned short status, const char*, const THeader*, int,
                      const uint8_t*, int) override {
        last_status_ = status;
        return true;
    }
    void SetMaxHeaderSize(uint32_t) override {}
    void SetMaxBodySize(uint64_t) override {}

    void* extra_ = nullptr;
    unsigned short last_status_ = 0;
};

}  // namespace

int OpenExe::Start(const char* program, const std::string& argument, pid_t*,
                   std::shared_ptr<const std::atomic<bool>>*) {
    if (program == nullptr || std::strcmp(program, "./Lumigrid") != 0) __builtin_trap();
    // The launch description goes to the program as one argument behind the prefix.
    if (argument.compare(0, 10, "monitor://") != 0) __builtin_trap();
    ++g_starts_;
    g_last_argument_ = argument;
    return 0;
}

void OpenExe::output(pid_t, std::shared_ptr<std::atomic<bool>>) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    // First byte picks the route, the rest is the body.
    static const char* const kRoutes[] = {"/api/v1/openexe", "/api/v1/closeall", "/api/v1/other"};
    const char* route = kRoutes[0];
    if (size > 0 && data[0] == '!') {
        route = kRoutes[1];
    } else if (size > 0 && data[0] == '?') {
        route = kRoutes[2];
    }

    // A fresh service per input: no instance is recorded, so nothing is closed over the network.
    MntHttpCls service;
    FakeServer server;
    const CONNID id = 1;
    g_starts_ = 0;
    if (service.OnAccept(&server, id) != HR_OK) __builtin_trap();
    service.OnMessageBegin(&server, id);
    service.OnRequestLine(&server, id, "POST", route);
    service.OnHeader(&server, id, "Content-Type", "application/json");
    service.OnHeadersComplete(&server, id);
    // Bodies arrive in chunks; split this one in two to cover the appending.
    const size_t half = size / 2;
    service.OnBody(&server, id, data, static_cast<int>(half));
    service.OnBody(&server, id, data + half, static_cast<int>(size - half));
    if (service.OnMessageComplete(&server, id) != HR_OK) __builtin_trap();
    if (server.last_status_ != 200) __builtin_trap();
    if (g_starts_ > 1) __builtin_trap();
    if (g_starts_ == 1 && route != kRoutes[0]) __builtin_trap();
    service.OnClose(&server, id, 0);
    return 0;
}
