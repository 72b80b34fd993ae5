// Pulls one stream with FFmpeg and draws it into a foreign X11 window with SDL2.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "LuDevicePlugin.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// One live preview: opens a URL, decodes its first video stream and keeps drawing the
// pictures, scaled to the window, into a window owned by the display program.
//
// Play, Stop and DoDefEvent may come from different threads; the pull thread alone reads,
// decodes and draws. A stream that stays silent for kSilenceLimit is reopened with back-off
// until it delivers again or the player is stopped.
class Player {
public:
    // |url_label| names the URL in the "begin  <label> = <url>" trace ("TQ URL", "ISC Url").
    explicit Player(const char* url_label = "TQ URL");
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Once per plug-in: FFmpeg networking and SDL. 0, or -1 when SDL cannot start.
    static int Init();
    // Shuts FFmpeg's network layer down.
    static void Release();

    // Opens |url| and starts drawing into the X11 window |window|. 0 playing, -1 failed
    // (everything opened so far is released again).
    int Play(unsigned int window, const char* url);
    // Ends the pull thread, waits for it, and releases the stream and the drawing objects.
    // The window itself stays. Safe to call more than once.
    void Stop();
    // Window events: 0 applied, 1 event not handled, -1 malformed event text or not playing.
    int DoDefEvent(DEF_EVENT_ event, const char* data);

    void StopStream() {}
    void ReleaseRender() {}

    // What happened to the pictures of this preview since Play.
    struct Stats {
        int64_t received = 0;           // video packets read from the stream
        int64_t decoded = 0;            // pictures out of the decoder
        int64_t displayed = 0;          // pictures presented in the window
        int64_t late = 0;               // dropped before scaling to stay live
        int64_t hidden = 0;             // not drawn: the window was not viewable
        int64_t first_picture_ms = -1;  // from Play to the first presented picture
    };
    Stats GetStats() const;

    // Test hook: extra time every drawn picture takes, to play a preview that cannot keep up.
    static void SetExtraDrawCostForTest(std::chrono::milliseconds cost);

    // The URL with the password of its user-info replaced by "***", for log lines.
    static std::string MaskUrl(const std::string& url);

    // A stream that delivers nothing for this long is closed and opened again.
    static constexpr std::chrono::milliseconds kSilenceLimit{5000};
    // Longest wait between two attempts to reopen a silent stream.
    static constexpr std::chrono::milliseconds kMaxRetryDelay{10000};
    // A picture this much later than the stream's pace is dropped before it is scaled.
    static constexpr std::chrono::milliseconds kLateLimit{120};
    // Period of the statistics line of a running preview.
    static constexpr std::chrono::seconds kStatsInterval{10};

private:
    using Clock = std::chrono::steady_clock;

    int DecoderStm(const char* url);
    // One attempt at opening; |quick| probes only as far as the stream's header needs.
    int OpenInput(const char* url, bool quick, bool* params_missing);
    int CreateRender(unsigned int window);
    int OpenStream();
    static int PullStreamThread(void* player);

    static int InterruptCallback(void* player);
    void SetIoDeadline(Clock::duration from_now);
    // Sleeps up to |d|; false when the player is stopping.
    bool WaitFor(std::chrono::milliseconds d);
    bool Reconnect();
    void CloseStream();
    void ReleaseDrawing();
    // The two below run with the SDL lock held.
    void ReleaseDrawingLocked();
    int AdoptWindowLocked(int* w, int* h);
    void DrawPicture(AVFrame* picture);
    bool PrepareScaler(const AVFrame* picture);
    bool PrepareBuffer();
    void LogDecodeError(int err);
    // Whether |picture| arrived so much later than the stream's own clock says that
    // drawing it would put the window behind live.
    bool IsLate(const AVFrame* picture);
    void AskViewable();
    bool Viewable();
    void LogStats(const char* what);

    AVFormatContext* format_ctx_;
    AVCodecContext* codec_ctx_;
    SDL_Rect rect_;  // guarded by draw_mutex_
    SDL_Window* window_;
    int video_stream_index_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_;  // IYUV, of the drawing size
    SwsContext* scaler_;    // guarded by draw_mutex_
    uint8_t* frame_buffer_;
    AVFrame* out_frame_;  // planes point into frame_buffer_
    std::atomic<bool> paused_;
    std::atomic<bool> stopping_;

    const char* url_label_;
    std::string url_;
    SDL_Thread* thread_ = nullptr;
    unsigned int window_id_ = 0;

    // Held by the pull thread while it scales and shows a picture, and by a resize
    // while it swaps the drawing size, the scaler and the window geometry.
    std::mutex draw_mutex_;
    int buffer_w_ = 0;  // size of frame_buffer_ / texture_
    int buffer_h_ = 0;
    int texture_w_ = 0;
    int texture_h_ = 0;
    int scaler_src_w_ = 0;  // what scaler_ was made for
    int scaler_src_h_ = 0;
    int scaler_src_fmt_ = -1;
    int scaler_dst_w_ = 0;
    int scaler_dst_h_ = 0;
    int stream_pix_fmt_ = -1;  // last decoded picture's format

    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    // Blocking FFmpeg calls are cut short once this passes (steady clock, ns).
    std::atomic<int64_t> io_deadline_ns_{0};
    // Set while the stream is being closed: a stop no longer cuts I/O short then.
    std::atomic<bool> closing_{false};

    Clock::time_point play_start_{};
    Clock::time_point last_decode_error_log_{};
    std::atomic<int64_t> packets_received_{0};
    std::atomic<int64_t> frames_decoded_{0};
    std::atomic<int64_t> frames_presented_{0};
    std::atomic<int64_t> frames_late_{0};
    std::atomic<int64_t> frames_hidden_{0};
    std::atomic<int64_t> first_picture_ms_{-1};
    Clock::time_point next_stats_log_{};

    // Lateness: the smallest gap seen between arrival and stream time is the pace of a
    // preview that keeps up; a picture whose gap exceeds it by kLateLimit is late.
    bool pace_known_ = false;
    int64_t pace_offset_us_ = 0;
    int64_t last_pts_us_ = 0;
    int64_t last_arrival_us_ = 0;
    int64_t late_since_us_ = 0;

    // Viewability of the window, asked of the X server while a picture decodes.
    bool view_pending_ = false;
    unsigned int view_sequence_ = 0;
    uint64_t view_generation_ = 0;
    bool viewable_ = true;
    int64_t decode_errors_ = 0;
    int64_t suppressed_decode_errors_ = 0;
    int64_t reopen_count_ = 0;
};
