#include "FfmpegReports.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Logger.h"
#include "Redact.h"

namespace {

// The longest report kept; FFmpeg's lines are far shorter.
constexpr size_t kMaxReportLength = 512;
// How far up a context's parents (a protocol inside an I/O context, say) a report is traced
// to find an attached context.
constexpr int kMaxParentHops = 4;

// The stream this thread drives; see FfmpegReports::ThreadScope.
thread_local FfmpegReports* t_reports_ = nullptr;

const AVClass* ClassOf(void* context) {
    return context != nullptr ? *static_cast<const AVClass* const*>(context) : nullptr;
}

// The packets an RTP demuxer reports as lost in |text| ("RTP: missed 3 packets"), or 0.
int64_t LostPacketsIn(const std::string& text) {
    const size_t at = text.find("missed ");
    if (at == std::string::npos || text.find("packet", at) == std::string::npos) return 0;
    return std::strtoll(text.c_str() + at + 7, nullptr, 10);
}

}  // namespace

constexpr std::chrono::milliseconds FfmpegReports::kLogInterval;
constexpr int FfmpegReports::kMaxLevel;
constexpr uint32_t FfmpegReports::kMagic;

FfmpegReports::FfmpegReports() = default;

FfmpegReports::~FfmpegReports() {
    magic_ = 0;
}

void FfmpegReports::Install() {
    av_log_set_callback(&FfmpegReports::Callback);
}

void FfmpegReports::SetTag(const std::string& tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    tag_ = tag;
}

void FfmpegReports::Attach(AVFormatContext* format) {
    if (format != nullptr) format->opaque = this;
}

void FfmpegReports::Attach(AVCodecContext* decoder) {
    if (decoder != nullptr) decoder->opaque = this;
}

FfmpegReports::ThreadScope::ThreadScope(FfmpegReports* reports) : previous_(t_reports_) {
    t_reports_ = reports;
}

FfmpegReports::ThreadScope::~ThreadScope() {
    t_reports_ = previous_;
}

FfmpegReports& FfmpegReports::Unrouted() {
    // Never freed: a decoder thread may still report while the process exits.
    static FfmpegReports* reports = new FfmpegReports();
    return *reports;
}

FfmpegReports* FfmpegReports::Find(void* context) {
    static const AVClass* const format_class = avformat_get_class();
    static const AVClass* const codec_class = avcodec_get_class();
    for (int hop = 0; hop <= kMaxParentHops && context != nullptr; ++hop) {
        const AVClass* cls = ClassOf(context);
        if (cls == nullptr) break;
        void* user = nullptr;
        if (cls == format_class) {
            user = static_cast<AVFormatContext*>(context)->opaque;
        } else if (cls == codec_class) {
            user = static_cast<AVCodecContext*>(context)->opaque;
        }
        if (user != nullptr) {
            auto* reports = static_cast<FfmpegReports*>(user);
            return reports->magic_ == kMagic ? reports : nullptr;
        }
        if (cls->parent_log_context_offset == 0) break;
        context = *reinterpret_cast<void**>(static_cast<uint8_t*>(context) +
                                            cls->parent_log_context_offset);
    }
    return nullptr;
}

void FfmpegReports::Callback(void* context, int level, const char* fmt, va_list args) {
    if (level > kMaxLevel || level < AV_LOG_PANIC) return;
    char buf[kMaxReportLength];
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    if (n <= 0) return;
    std::string text(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return;

    FfmpegReports* reports = Find(context);
    if (reports == nullptr) reports = t_reports_;
    if (reports == nullptr) reports = &Unrouted();
    const AVClass* cls = ClassOf(context);
    const char* source = "ffmpeg";
    if (cls == avcodec_get_class()) {
        // The demuxer's parsers report through a codec context without a decoder, which
        // FFmpeg would call "NULL".
        source = avcodec_get_name(static_cast<AVCodecContext*>(context)->codec_id);
    } else if (cls != nullptr && cls->item_name != nullptr) {
        source = cls->item_name(context);
    }
    reports->Report(level, source != nullptr ? source : "ffmpeg", text);
}

void FfmpegReports::Report(int level, const char* source, const std::string& text) {
    if (level > AV_LOG_ERROR && opening_) return;
    if (level <= AV_LOG_ERROR) ++errors_;
    lost_packets_ += LostPacketsIn(text);

    std::string tag;
    int64_t muted = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (logged_ && now - last_log_ < kLogInterval) {
            ++muted_;
            return;
        }
        logged_ = true;
        last_log_ = now;
        muted = muted_;
        muted_ = 0;
        tag = tag_;
    }
    // FFmpeg names URLs in its reports: their passwords stay out of the log.
    const std::string line = lu::Redact(text);
    if (level <= AV_LOG_ERROR) {
        LU_ERROR("{}: FFmpeg {}: {} ({} more muted since the last report)", tag, source, line,
                 muted);
    } else {
        LU_WARN("{}: FFmpeg {}: {} ({} more muted since the last report)", tag, source, line,
                muted);
    }
}
