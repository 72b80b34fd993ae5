// LuLauncher: opens and closes display instances on request over HTTP.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "CommandLine.h"
#include "ConfigCheck.h"
#include "LauncherConfig.h"
#include "Logger.h"
#include "MntHttpCls.h"

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = LuLauncherInfoOption(argc, argv)) return *status;
    Logger::Init("/var/log/Lumigrid/sdk/lulauncher.log", spdlog::level::trace, spdlog::level::trace,
                 32 * 1024 * 1024, 256);
    if (argc != 2) {
        LU_ERROR("Value Error");
        std::fprintf(stderr, "%s\n", kLuLauncherUsageLine);
        return -1;
    }
    // A port text that is no port would otherwise listen on whatever number its digits wrap
    // to, 0 (any port) included.
    const std::optional<unsigned short> port = LuListeningPort(argv[1]);
    if (!port) {
        LU_ERROR("Value Error: \"{}\" is not a TCP port", argv[1]);
        std::fprintf(stderr, "%s\n", kLuLauncherUsageLine);
        return 2;
    }

    // Blocked before any thread exists, so every thread inherits the mask and the
    // stop signals reach only the sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A client that goes away mid-reply must not end the service.
    std::signal(SIGPIPE, SIG_IGN);

    LuLauncherAccess access;
    const std::string config_path = LuLauncherConfigPath();
    std::string why;
    if (!LuLoadLauncherAccess(config_path, &access, &why)) {
        LU_ERROR("{} unusable: {}", config_path, why);
        return -1;
    }
    // The keys the launcher does not use are named too: the walls it opens read the same file.
    lu::CheckAndReport("Lumigrid.json", lu::ReadTextFile(config_path),
                       config_path.substr(0, config_path.rfind('/')) + "/Lumigrid.schema.json");

    auto service = std::make_unique<MntHttpCls>(std::move(access));
    if (service->Start(*port) != 0) {
        service.reset();
        return -1;
    }

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    LU_TRACE("Signal {} received, LuLauncher stops", signal_number);
    service.reset();
    Logger::Shutdown();
    return 0;
}
