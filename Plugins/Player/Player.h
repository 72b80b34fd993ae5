// Pulls one stream with FFmpeg and draws it into a foreign X11 window with SDL2.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "LiveClock.h"
#include "LivePace.h"
#include "LiveSkip.h"
#include "LuDevicePlugin.h"
#include "PacketQueue.h"
#include "SdlView.h"
#include "StreamSource.h"
#include "XcbLink.h"

// One live preview: opens a URL, decodes its first video stream and keeps drawing the
// pictures, scaled to the window, into a window owned by the display program.
//
// Threads and calls:
// - Play and Stop come from one control thread (the plug-in's start/stop caller). Play
//   blocks while the stream opens and probes (bounded by the stream's open limit), then
//   starts the reading and the pull thread. Stop flags the stream as aborted, wakes every
//   wait, joins both threads and only then frees the stream and the drawing objects (as
//   ffplay's decoder_abort): it blocks for at most one blocking FFmpeg call cut short plus
//   the stream's goodbye.
// - AbortOpen may come from any thread while Play runs (OpeningPlayers makes sure the player
//   outlives it): the open fails at once and the player never plays.
// - DoDefEvent may come from any other thread (the display program's GUI thread) while the
//   player plays; it blocks for one X round trip, never for a picture being drawn (the pull
//   thread adopts the new geometry before its next picture).
//   The caller must not run it concurrently with Stop or the destructor of the same player
//   (PreviewRegistry makes a stop wait for a running event).
// - GetStats may come from any thread at any time.
// - SwitchStream and RefuseStream come like DoDefEvent. A switch opens the new stream on an
//   opener thread of its own, into the spare of the player's two stream slots; the reading
//   thread takes it over, the pull thread keeps the old stream open until the new one's
//   first picture (so the window keeps the old picture meanwhile, never black), then closes
//   the old one. Stop aborts both slots and joins the opener after the other threads.
// - The reading thread alone reads the stream, as fast as it comes, and stamps each packet
//   with the moment it would be live (LiveClock) into a bounded queue. A stream that stays
//   silent for StreamSource::kSilenceLimit is reopened with back-off until it delivers
//   again or the player is stopped.
// - The pull thread takes the packets from the queue and decodes, paces and draws them.
//   While the packet at hand lags live by more than the bound of the options, it discards
//   packets undecoded up to the next key frame (LiveSkip); a decoded picture is drawn
//   unless it lags by more than that bound (with skipping off: by LivePace's rule).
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

    // Opens |url| with |options| and starts drawing into the X11 window |window|. 0 playing,
    // -1 failed (everything opened so far is released again). Once per player.
    int Play(unsigned int window, const char* url, const StreamOptions& options = StreamOptions{});
    // Ends the pull thread, waits for it, and releases the stream and the drawing objects.
    // The window itself stays. Safe to call more than once.
    void Stop();
    // Cuts the stream open of a running Play short, for good; OpenAborted tells afterwards.
    void AbortOpen() { source_.Abort(); }
    bool OpenAborted() const { return source_.aborted(); }
    // Window events: 0 applied, 1 event not handled, -1 malformed event text or not playing.
    int DoDefEvent(DEF_EVENT_ event, const char* data);
    // Plays |url| from now on, with Play's options, without a gap (see the class comment).
    // When it does not open, the current stream plays on and |url| is refused from then on.
    // 0 when the switch began or was not needed, -1 when not playing or |url| is refused.
    int SwitchStream(const std::string& url);
    // Refuses later switches to |url|: a stream known not to open is not asked again.
    void RefuseStream(const std::string& url);

    // What happened to the pictures of this preview since Play.
    struct Stats {
        int64_t received = 0;              // video packets read from the stream
        int64_t decoded = 0;               // pictures out of the decoder
        int64_t displayed = 0;             // pictures presented in the window
        int64_t late = 0;                  // dropped before scaling to stay live
        int64_t hidden = 0;                // not drawn: the window was not viewable
        int64_t first_picture_ms = -1;     // from Play to the first presented picture
        int64_t bytes = 0;                 // of the video packets received
        int64_t reconnects = 0;            // reopenings of the stream after a silence
        int64_t last_picture_age_ms = -1;  // since the latest decoded picture; -1: none yet
        int width = 0;                     // of the latest decoded picture
        int height = 0;
        const char* codec = "";       // FFmpeg's short name of the video codec, static text
        bool viewable = true;         // the window was viewable at the latest picture
        int64_t reported_errors = 0;  // errors FFmpeg reported (decoder, demuxer)
        int64_t lost_packets = 0;     // packets the transport reported lost
        int64_t readoptions = 0;      // window adopted afresh at a new size before a picture
        int64_t behind_ms = 0;        // lag behind live of the oldest packet waiting, else of the
                                      // latest one taken; 0 before the first
        int64_t skipped = 0;          // packets discarded undecoded to catch up with live
        bool skipping = false;        // discarding now, or within the last kSkippingShown
    };
    Stats GetStats() const;

    // Period of the statistics line of a running preview.
    static constexpr std::chrono::seconds kStatsInterval{10};
    // How long after the last discarded packet Stats::skipping stays true.
    static constexpr std::chrono::seconds kSkippingShown{1};
    // Least time between two "skipping" log lines of one preview.
    static constexpr std::chrono::seconds kSkipLogInterval{10};

private:
    using Clock = std::chrono::steady_clock;

    static int PullThread(void* player);
    // Reads packets into the queue until the player is stopped.
    void ReadLoop();
    // Decodes and shows the queued packets until the player is stopped.
    void PullLoop();
    // Pull thread: sends |p| to its decoder (or discards it) and shows what comes out.
    void DecodePacket(const LivePacket& p, AVFrame* picture);
    // Pull thread: the fate of |p| by the skip rule; true to decode it.
    bool KeepPacket(const LivePacket& p, AVCodecContext* decoder);
    // Decides the fate of one decoded picture: hidden, dropped late, or drawn. |p| is the
    // packet sent last, which says where live is.
    void ShowPicture(const AVFrame* picture, const LivePacket& p);
    void LogDecodeError(int err);
    void LogStats(const char* what);
    // Starts the opener when a stream other than the playing one is wanted and no switch is
    // under way. Caller holds switch_mutex_.
    void BeginSwitchLocked();
    // Reading thread: takes over a stream the opener has opened, or notes that it failed.
    void CollectSwitch();
    // Pull thread: closes the stream a switch replaced, once the new one gave a picture.
    void RetireOldStream();

    // Written at construction and by Play before the pull thread starts; read-only while it
    // runs.
    const char* const url_label_;
    std::string url_;
    Clock::time_point play_start_{};

    // Written by Play and Stop (control thread); playing_ under switch_mutex_ too. playing_
    // is also read by DoDefEvent, and under switch_mutex_ by the switch.
    SDL_Thread* thread_ = nullptr;
    std::thread reader_;
    std::atomic<bool> playing_{false};

    // Each says in its header which of its calls come from which thread. The reading thread
    // reads from the one current_ names; a switch opens the other on the opener thread.
    StreamSource source_;
    StreamSource spare_;
    SdlView view_;
    PacketQueue queue_;
    // Written by Play before the pull thread starts; read by the opener.
    StreamOptions options_;

    // The stream switch. Written under switch_mutex_ by SwitchStream, RefuseStream and Stop
    // (control threads), the reading and the pull thread; current_ is written only by the
    // reading thread (and Play before it starts), which also reads it without the lock;
    // retiring_ is set by the reading thread and cleared by the pull thread.
    std::mutex switch_mutex_;
    StreamSource* current_ = &source_;
    StreamSource* retiring_ = nullptr;  // replaced, open until the new stream's first picture
    std::string playing_url_;
    std::string wanted_url_;
    std::string opening_url_;
    std::set<std::string> refused_urls_;
    std::thread opener_;  // joined by the reading thread once done, or by Stop
    // Written by the opener when it ends (release), reset by the reading thread under the lock.
    enum OpenerState : int { kOpenerIdle, kOpenerOpening, kOpenerReady, kOpenerFailed };
    std::atomic<int> opener_state_{kOpenerIdle};

    // Owned by the reading thread.
    LiveClock live_clock_;

    // Owned by the pull thread; read by Stop's statistics line after the join.
    StreamSource* decoding_ = nullptr;  // the source of the packets decoded last
    bool awaiting_switched_picture_ = false;
    LivePace pace_;
    LiveSkip skip_;
    std::chrono::milliseconds skip_bound_{0};  // 0: never skips
    Clock::time_point last_skip_log_{};
    bool skip_logged_ = false;      // the spell under way was logged
    int64_t unlogged_spells_ = 0;   // spells not logged since the last line
    int64_t unlogged_skipped_ = 0;  // and their discarded packets
    XcbLink::Viewability viewability_;
    Clock::time_point last_decode_error_log_{};
    Clock::time_point next_stats_log_{};
    int64_t decode_errors_ = 0;
    int64_t suppressed_decode_errors_ = 0;

    // Written by the pull thread (packets_received_ and bytes_received_: by the reading
    // thread), read by anyone (GetStats, the statistics lines).
    std::atomic<int64_t> packets_received_{0};
    std::atomic<int64_t> frames_decoded_{0};
    std::atomic<int64_t> frames_presented_{0};
    std::atomic<int64_t> frames_late_{0};
    std::atomic<int64_t> frames_hidden_{0};
    std::atomic<int64_t> first_picture_ms_{-1};
    std::atomic<int64_t> bytes_received_{0};
    std::atomic<int64_t> behind_us_{0};
    std::atomic<int64_t> skipped_{0};
    // Steady clock of the latest discarded packet, in ns since the clock's epoch; 0: none.
    std::atomic<int64_t> last_skip_ns_{0};
    // Steady clock of the latest decoded picture, in ns since the clock's epoch; 0: none yet.
    std::atomic<int64_t> last_picture_ns_{0};
    std::atomic<int> picture_width_{0};
    std::atomic<int> picture_height_{0};
    std::atomic<bool> viewable_{true};
    // Set by Play once the stream is open, before the pull thread starts.
    std::atomic<const char*> codec_name_{""};
};
