#include "Logger.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

const char* const kLoConsolePattern = "%^[%Y-%m-%d %H:%M:%S.%e %t][%l] - %v%$";
const char* const kLoFilePattern = "[%Y-%m-%d %H:%M:%S.%e %t][%l] - %v";
const char* const kHiConsolePattern = "%^[%Y-%m-%d %H:%M:%S.%e %t][%l][%@ %!] - %v%$";
const char* const kHiFilePattern = "[%Y-%m-%d %H:%M:%S.%e %t][%l][%@ %!] - %v";

// Serialises concurrent Init calls; readers never take it.
std::mutex g_init_mutex_;

std::shared_ptr<spdlog::logger> MakeLogger(const std::string& name, const std::string& path,
                                           spdlog::level::level_enum console_level,
                                           spdlog::level::level_enum file_level, int max_file_size,
                                           int max_files, const char* console_pattern,
                                           const char* file_pattern, std::string* file_error) {
    auto console = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
    console->set_pattern(console_pattern);
    console->set_level(console_level);
    std::vector<spdlog::sink_ptr> sinks{console};
    try {
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path, static_cast<size_t>(max_file_size), static_cast<size_t>(max_files));
        file->set_pattern(file_pattern);
        file->set_level(file_level);
        sinks.push_back(file);
    } catch (const spdlog::spdlog_ex& e) {
        *file_error = e.what();
    }
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger>& Logger::LoLogger() {
    static std::shared_ptr<spdlog::logger> lo;
    return lo;
}

std::shared_ptr<spdlog::logger>& Logger::HiLogger() {
    static std::shared_ptr<spdlog::logger> hi;
    return hi;
}

std::shared_ptr<spdlog::logger> Logger::Lo() {
    return std::atomic_load(&LoLogger());
}

std::shared_ptr<spdlog::logger> Logger::Hi() {
    return std::atomic_load(&HiLogger());
}

bool Logger::Init(const std::string& path, spdlog::level::level_enum console_level,
                  spdlog::level::level_enum file_level, int max_file_size, int max_files) {
    std::lock_guard<std::mutex> lock(g_init_mutex_);
    std::string lo_error;
    std::string hi_error;
    auto lo = MakeLogger("lologger", path, console_level, file_level, max_file_size, max_files,
                         kLoConsolePattern, kLoFilePattern, &lo_error);
    std::atomic_store(&LoLogger(), lo);
    auto hi = MakeLogger("hilogger", path, console_level, file_level, max_file_size, max_files,
                         kHiConsolePattern, kHiFilePattern, &hi_error);
    std::atomic_store(&HiLogger(), hi);

    // Say it once per path, so a process that re-initialises often does not flood stderr.
    static std::string last_reported;
    const std::string& error = lo_error.empty() ? hi_error : lo_error;
    if (!error.empty() && last_reported != path) {
        last_reported = path;
        std::fprintf(stderr, "Logging to the console only: %s\n", error.c_str());
        std::fflush(stderr);
    }
    return true;
}

void Logger::Shutdown() {
    std::lock_guard<std::mutex> lock(g_init_mutex_);
    std::atomic_store(&LoLogger(), std::shared_ptr<spdlog::logger>());
    std::atomic_store(&HiLogger(), std::shared_ptr<spdlog::logger>());
    spdlog::shutdown();
}
