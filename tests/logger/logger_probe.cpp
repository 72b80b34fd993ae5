// Initialises the logger pair on argv[1] and writes one line through each.
#include "Logger.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Logger::Init(argv[1], spdlog::level::trace, spdlog::level::trace, 1 << 20, 2);
    LU_DEBUG("probe short {}", 1);
    LU_ERROR("probe detailed {}", 2);
    Logger::Shutdown();
    return 0;
}
