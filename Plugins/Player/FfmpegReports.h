// FFmpeg's own reports about one stream (decoder complaints, lost packets), counted and
// logged for its preview instead of going to standard error.
#pragma once

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

struct AVCodecContext;
struct AVFormatContext;

// FFmpeg reports through one process-wide av_log callback, from whatever thread runs its
// code (the pull thread, a decoder's frame threads), naming the context it works on. Install
// points that callback here; each stream's reports object is found through the contexts it
// was attached to (their user field, which a decoder's frame threads inherit) or, for the
// contexts FFmpeg makes inside them (protocols, the RTP demuxer), through the thread that
// drives the stream (a ThreadScope). Reports found nowhere go to a process-wide object.
//
// Threads: SetTag before the stream opens (control thread). Attach by whoever opens the
// contexts. Report, the counters and ThreadScope from any thread.
//
// Lifetime: an object must outlive every context attached to it and every ThreadScope on
// it (the stream source owns it and frees its contexts first).
class FfmpegReports {
public:
    // Reports of one stream are logged at most once per interval; a lost packet spoils every
    // picture up to the next key frame, so they come in bursts.
    static constexpr std::chrono::milliseconds kLogInterval{1000};
    // Reports less severe than this (FFmpeg's info, verbose, debug) are dropped unread.
    static constexpr int kMaxLevel = 24;  // AV_LOG_WARNING

    FfmpegReports();
    ~FfmpegReports();
    FfmpegReports(const FfmpegReports&) = delete;
    FfmpegReports& operator=(const FfmpegReports&) = delete;

    // Once per process: routes FFmpeg's reports here from now on.
    static void Install();

    // Names the preview in every line logged for it (for example "window 0x2a00007").
    void SetTag(const std::string& tag);
    void Attach(AVFormatContext* format);
    void Attach(AVCodecContext* decoder);
    // While a stream opens, FFmpeg's warnings are about the short probe chosen for a quick
    // first picture (no frame rate guessed), not about the stream: they are dropped then.
    void SetOpening(bool opening) { opening_ = opening; }

    // Routes reports made on this thread that name no attached context to |reports| while
    // the scope lives.
    class ThreadScope {
    public:
        explicit ThreadScope(FfmpegReports* reports);
        ~ThreadScope();
        ThreadScope(const ThreadScope&) = delete;
        ThreadScope& operator=(const ThreadScope&) = delete;

    private:
        FfmpegReports* previous_;
    };

    // Counts one report of FFmpeg's level |level| from the context class |source| (for
    // example "h264", "rtsp") and logs it unless muted. |text| is one line, without its
    // line feed.
    void Report(int level, const char* source, const std::string& text);

    // Error reports since construction (decoder complaints, broken packets).
    int64_t errors() const { return errors_.load(); }
    // Packets the stream's transport said were lost (RTP sequence gaps).
    int64_t lost_packets() const { return lost_packets_.load(); }

private:
    static void Callback(void* context, int level, const char* fmt, va_list args);
    static FfmpegReports* Find(void* context);
    static FfmpegReports& Unrouted();

    // Tells a pointer from FFmpeg's user fields apart from one nobody attached.
    static constexpr uint32_t kMagic = 0x4c754652;  // "LuFR"
    uint32_t magic_ = kMagic;

    // Written by anyone reporting, read by anyone.
    std::atomic<int64_t> errors_{0};
    std::atomic<int64_t> lost_packets_{0};
    // Written by the thread that opens the stream, read by anyone reporting.
    std::atomic<bool> opening_{false};

    // Guards the tag and the muting state: reports come from several threads at once.
    std::mutex mutex_;
    std::string tag_ = "ffmpeg";
    std::chrono::steady_clock::time_point last_log_{};
    bool logged_ = false;
    int64_t muted_ = 0;
};
