// One live stream opened with FFmpeg: its demuxer, its video decoder and their reopening.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "FfmpegReports.h"
#include "LuPreviewOptions.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

// What the display program chose for one stream.
struct StreamOptions {
    LU_RTSP_TRANSPORT_ transport = LU_RTSP_TRANSPORT_TCP;
    // How far behind live the preview may fall before it skips to the next key frame; 0:
    // never skips.
    int max_behind_ms = LU_PREVIEW_DEFAULT_MAX_BEHIND_MS;
    // From the packed options of a start (LuPreviewOptions.h).
    static StreamOptions FromPacked(int packed);
};

// Opens a URL (a quick probe first, probing at length only when the first packets did not
// say what the picture is), hands out its video packets, and reopens it with back-off when
// it stays silent for kSilenceLimit.
//
// Threads: Open, StartReading, NextVideoPacket and Close are called by one thread at a time:
// the player's control thread before its threads start and after they were joined, its
// reading thread in between. The decoder is used by one other thread meanwhile (the
// player's pull thread), under LockDecoder, which a reopen takes while it replaces the
// decoder. Abort may come from any thread at any time: it cuts blocking FFmpeg calls and
// back-off waits short, and every later call that would wait returns at once (as ffplay's
// decoder_abort).
class StreamSource {
public:
    // A stream that delivers nothing for this long is closed and opened again.
    static constexpr std::chrono::milliseconds kSilenceLimit{5000};
    // Longest wait between two attempts to reopen a silent stream.
    static constexpr std::chrono::milliseconds kMaxRetryDelay{10000};
    // A read of the stream's socket that waits this long for data fails.
    static constexpr std::chrono::milliseconds kSocketTimeout{2000};

    StreamSource() = default;
    ~StreamSource();
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;

    // Once per process: FFmpeg's network layer and log level.
    static void InitNetwork();
    static void ReleaseNetwork();
    // FFmpeg's text for the error code |err|, for log lines.
    static std::string ErrorText(int err);

    // Opens |url| and its video decoder with |options|, which a reopen keeps. 0, or -1 with
    // what was opened closed again by the caller's Close.
    int Open(const std::string& url, const StreamOptions& options = StreamOptions{});
    // Starts the silence watch afresh: by the reading thread before its first read, and after
    // it waited for something other than the stream.
    void StartReading();
    // Waits for the next packet of the video stream, reopening a silent stream. Its times
    // are in microseconds (so are those of the pictures decoded from it). False once
    // aborted (the packet is then empty).
    bool NextVideoPacket(AVPacket* packet);
    // Whether the packet NextVideoPacket gave last is stale: it came out only because a read
    // waited kSocketTimeout in vain. libavformat's parser joins a stream's pieces into whole
    // pictures and knows a picture is complete only when the next one begins, so a camera
    // that falls silent leaves its last picture there until a read fails and the parsers are
    // flushed. Such a packet is no sign of life and no news: it keeps the decoder's
    // references whole, nothing more.
    bool last_packet_stale() const { return last_packet_stale_; }
    // The open video decoder (null while a reopen failed); valid until the next reopen or
    // Close. While the reading thread runs, used only under LockDecoder.
    AVCodecContext* decoder() const { return codec_ctx_; }
    // Held while the decoder is used from a thread other than the reading one.
    std::unique_lock<std::mutex> LockDecoder() {
        return std::unique_lock<std::mutex>(decoder_mutex_);
    }
    // The stream time in microseconds of a picture decoded from this source's packets; false
    // when it has none (RTSP gives the first packets no time stamp).
    static bool PictureTimeUs(const AVFrame* picture, int64_t* us);
    // Closes decoder and demuxer; still gives the goodbye (RTSP TEARDOWN) a moment to go out
    // after an abort, so the camera ends the session at once. Safe to call more than once.
    void Close();

    // From any thread: stop every wait and blocking call of this source, for good.
    void Abort();
    bool aborted() const { return aborted_.load(); }
    // Sleeps up to |d|; false when aborted.
    bool WaitFor(std::chrono::milliseconds d);
    // What FFmpeg reported about this stream.
    FfmpegReports& reports() { return reports_; }
    const FfmpegReports& reports() const { return reports_; }
    // Times the stream was opened again after falling silent. From any thread.
    int64_t reopens() const { return reopen_count_.load(std::memory_order_relaxed); }

private:
    using Clock = std::chrono::steady_clock;

    // One attempt at opening; |quick| probes only as far as the stream's header needs.
    int OpenInput(const std::string& url, bool quick, bool* params_missing);
    bool Reopen();
    void SetIoDeadline(Clock::duration from_now);
    // StartReading as of |now|: a delivery at |now| restarts the silence watch.
    void WatchSilenceFrom(Clock::time_point now);
    static int InterruptCallback(void* source);

    // Outlives the contexts below, which name it to FFmpeg's report callback. Its own
    // header says which of its calls come from which thread.
    FfmpegReports reports_;

    // Owned by the thread calling Open/NextVideoPacket/Close (see the class comment).
    std::string url_;
    StreamOptions options_;
    AVFormatContext* format_ctx_ = nullptr;
    AVCodecContext* codec_ctx_ = nullptr;
    int video_stream_index_ = -1;
    Clock::time_point last_delivery_{};
    bool last_packet_stale_ = false;
    // Written by the reading thread.
    std::atomic<int64_t> reopen_count_{0};
    // See LockDecoder; a reopen holds it while it closes and opens the decoder.
    std::mutex decoder_mutex_;
    // The open decoder is counted among the plug-in's open decoders.
    bool counted_decoder_ = false;

    // Written by Abort (any thread) under wait_mutex_, so a waiter cannot miss it; read
    // lock-free by the reading thread and by FFmpeg's interrupt callback on it.
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    std::atomic<bool> aborted_{false};
    // Written by the reading thread, read by the interrupt callback on the same thread:
    // blocking FFmpeg calls are cut short once this passes (steady clock, ns).
    std::atomic<int64_t> io_deadline_ns_{0};
    // Set while the stream is being closed: an abort no longer cuts I/O short then.
    std::atomic<bool> closing_{false};
};
