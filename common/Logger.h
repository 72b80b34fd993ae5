// Process-wide logging pair ("lologger" and "hilogger") shared by every module.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#if defined(LU_COMMON_BUILD)
#define LU_COMMON_API __attribute__((visibility("default")))
#else
#define LU_COMMON_API __attribute__((visibility("default")))
#endif

class LU_COMMON_API Logger {
public:
    // The handles themselves. Code that may run while another thread calls Init
    // must read them through Lo()/Hi() (or the LU_LOG_* macros), which take an
    // atomic copy; the references are kept for callers that own the process.
    static std::shared_ptr<spdlog::logger>& LoLogger();
    static std::shared_ptr<spdlog::logger>& HiLogger();

    static std::shared_ptr<spdlog::logger> Lo();
    static std::shared_ptr<spdlog::logger> Hi();

    // (Re)creates both loggers on |path|. Safe while other threads log. When a file below
    // /var/log/Lumigrid/ cannot be opened, the same name below $XDG_STATE_HOME/Lumigrid/ is
    // used; when no file can be opened the pair logs to the console only. Either way the
    // reason is written once to standard error.
    static bool Init(const std::string& path, spdlog::level::level_enum console_level,
                     spdlog::level::level_enum file_level, int max_file_size, int max_files);

    // Drops both loggers and shuts spdlog down.
    static void Shutdown();

    Logger() = delete;
};

#define LU_LOG_AT_(getter, lvl, ...)                                                  \
    do {                                                                              \
        if (auto lu_lg_ = Logger::getter()) {                                         \
            lu_lg_->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, lvl, \
                        __VA_ARGS__);                                                 \
        }                                                                             \
    } while (0)

#define LU_TRACE(...) LU_LOG_AT_(Lo, spdlog::level::trace, __VA_ARGS__)
#define LU_DEBUG(...) LU_LOG_AT_(Lo, spdlog::level::debug, __VA_ARGS__)
#define LU_INFO(...) LU_LOG_AT_(Lo, spdlog::level::info, __VA_ARGS__)
#define LU_WARN(...) LU_LOG_AT_(Lo, spdlog::level::warn, __VA_ARGS__)
#define LU_ERROR(...) LU_LOG_AT_(Hi, spdlog::level::err, __VA_ARGS__)
// Detailed logger at other levels, for the few places that need them.
#define LU_HI_AT(lvl, ...) LU_LOG_AT_(Hi, lvl, __VA_ARGS__)
