#include "Logger.h"

#include "XdgDirs.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

const char* const kLoConsolePattern = "%^[%Y-%m-%d %H:%M:%S.%e %t][%l] - %v%$";
const char* const kLoFilePattern = "[%Y-%m-%d %H:%M:%S.%e %t][%l] - %v";
const char* const kHiConsolePattern = "%^[%Y-%m-%d %H:%M:%S.%e %t][%l][%@ %!] - %v%$";
const char* const kHiFilePattern = "[%Y-%m-%d %H:%M:%S.%e %t][%l][%@ %!] - %v";

// Serialises concurrent Init calls; readers never take it.
std::mutex g_init_mutex_;

// Formats records with its own pattern and writes them through a file sink that several
// loggers share. The file's one byte count then decides every rotation: with a sink per logger,
// each rotated on its own count and kept writing into the file the other had just renamed.
class SharedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit SharedFileSink(std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file)
        : file_(std::move(file)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        // The file adds the line ending itself.
        size_t size = formatted.size();
        const std::string_view eol = spdlog::details::os::default_eol;
        if (size >= eol.size() &&
            std::string_view(formatted.data() + size - eol.size(), eol.size()) == eol) {
            size -= eol.size();
        }
        spdlog::details::log_msg line(msg.time, msg.source, msg.logger_name, msg.level,
                                      spdlog::string_view_t(formatted.data(), size));
        line.thread_id = msg.thread_id;
        file_->log(line);
    }
    void flush_() override { file_->flush(); }

private:
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file_;
};

// The process's one log file (guarded by g_init_mutex_); kept while Init names the same file.
// |requested| is the path Init was given, |path| the file actually written.
struct OpenFile {
    std::string requested;
    std::string path;
    int max_file_size = 0;
    int max_files = 0;
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> sink;
};
OpenFile g_file_;

std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> OpenSink(const std::string& path,
                                                               int max_file_size, int max_files,
                                                               std::string* error) {
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path, static_cast<size_t>(max_file_size), static_cast<size_t>(max_files));
        // Records arrive formatted by each logger's own pattern.
        sink->set_pattern("%v");
        sink->set_level(spdlog::level::trace);
        return sink;
    } catch (const spdlog::spdlog_ex& e) {
        *error = e.what();
    }
    return nullptr;
}

// A user who may not write the system's log folder (an installed program not run as root)
// logs below the XDG state folder instead of losing the file; |opened| tells which it is.
std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> FileSinkLocked(const std::string& path,
                                                                     int max_file_size,
                                                                     int max_files,
                                                                     std::string* file_error,
                                                                     std::string* opened) {
    if (g_file_.sink != nullptr && g_file_.requested == path &&
        g_file_.max_file_size == max_file_size && g_file_.max_files == max_files) {
        *opened = g_file_.path;
        return g_file_.sink;
    }
    g_file_ = OpenFile{};
    *opened = path;
    auto sink = OpenSink(path, max_file_size, max_files, file_error);
    if (sink == nullptr) {
        const std::string user_path = lu::UserLogPath(path);
        // The system path's error is the one worth reporting.
        std::string user_error;
        if (!user_path.empty()) {
            sink = OpenSink(user_path, max_file_size, max_files, &user_error);
        }
        if (sink != nullptr) *opened = user_path;
    }
    if (sink != nullptr) g_file_ = OpenFile{path, *opened, max_file_size, max_files, sink};
    return sink;
}

std::shared_ptr<spdlog::logger> MakeLogger(
    const std::string& name, const std::shared_ptr<spdlog::sinks::rotating_file_sink_mt>& file,
    spdlog::level::level_enum console_level, spdlog::level::level_enum file_level,
    const char* console_pattern, const char* file_pattern) {
    auto console = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
    console->set_pattern(console_pattern);
    console->set_level(console_level);
    std::vector<spdlog::sink_ptr> sinks{console};
    if (file != nullptr) {
        auto shared = std::make_shared<SharedFileSink>(file);
        shared->set_pattern(file_pattern);
        shared->set_level(file_level);
        sinks.push_back(shared);
    }
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    // The logger lets through whatever one of its sinks writes, no more: a line no sink
    // wants is then not even formatted, and callers can ask should_log before building
    // costly arguments.
    logger->set_level(file != nullptr ? std::min(console_level, file_level) : console_level);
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
    std::string error;
    std::string opened;
    const auto file = FileSinkLocked(path, max_file_size, max_files, &error, &opened);
    std::atomic_store(&LoLogger(), MakeLogger("lologger", file, console_level, file_level,
                                              kLoConsolePattern, kLoFilePattern));
    std::atomic_store(&HiLogger(), MakeLogger("hilogger", file, console_level, file_level,
                                              kHiConsolePattern, kHiFilePattern));

    // Say it once per path, so a process that re-initialises often does not flood stderr.
    static std::string last_reported;
    if (!error.empty() && last_reported != path) {
        last_reported = path;
        if (file != nullptr) {
            std::fprintf(stderr, "Logging to %s instead: %s\n", opened.c_str(), error.c_str());
        } else {
            std::fprintf(stderr, "Logging to the console only: %s\n", error.c_str());
        }
        std::fflush(stderr);
    }
    return true;
}

void Logger::Shutdown() {
    std::lock_guard<std::mutex> lock(g_init_mutex_);
    std::atomic_store(&LoLogger(), std::shared_ptr<spdlog::logger>());
    std::atomic_store(&HiLogger(), std::shared_ptr<spdlog::logger>());
    g_file_ = OpenFile{};
    spdlog::shutdown();
}
