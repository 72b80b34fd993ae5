#include "Player.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <xcb/xcb.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>
#include <thread>

#include "Logger.h"

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// How long opening and probing a stream may take in all before it counts as failed; the
// socket time-out alone does not bound a server that trickles.
constexpr std::chrono::seconds kOpenLimit{10};
constexpr milliseconds kReadRetryDelay{25};
constexpr milliseconds kCloseLimit{500};
constexpr milliseconds kFirstRetryDelay{500};
constexpr milliseconds kDecodeErrorLogInterval{1000};
// Socket time-out of the stream's protocol, in microseconds.
const char* const kSocketTimeoutUs = "2000000";
// Larger drawing sizes than this are refused by a resize.
constexpr int kMaxDrawSize = 16384;
// Stream times further apart than this between two pictures are a new timeline (a
// restarted camera, the first sender report), not lateness.
constexpr int64_t kTimelineJumpUs = 2000000;
// How fast the pace may drift towards later arrival: the camera's clock may run a little
// slower than ours, while a preview that falls behind loses far more than this.
constexpr int64_t kPaceDriftPerMille = 2;

// Dropping pictures this long without catching up means decoding is the bottleneck.
constexpr milliseconds kLateGiveUp{1000};

std::atomic<int64_t> g_extra_draw_cost_ms_{0};

// SDL keeps process-wide state (its window list, X error handlers swapped in while a
// window surface is made) that is not safe against concurrent calls, and several players
// draw at once: every SDL call below is made under this lock.
std::mutex& SdlMutex() {
    static std::mutex g_sdl_mutex_;
    return g_sdl_mutex_;
}

int64_t NowNs() {
    return duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string AvError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// A connection of our own for checking and configuring the display program's windows:
// there an X error is just a reply, where SDL's Xlib connection would end the process.
// One for the process, made at Init: making connections at the same time from several
// threads is not safe (libXau keeps the authority file name in a static buffer).
std::mutex g_xcb_mutex_;
xcb_connection_t* g_xcb_ = nullptr;
// Counts connections, so a question asked on one is never answered on a later one.
uint64_t g_xcb_generation_ = 0;

xcb_connection_t* XcbLocked(std::string* why) {
    if (g_xcb_ != nullptr && xcb_connection_has_error(g_xcb_)) {
        xcb_disconnect(g_xcb_);
        g_xcb_ = nullptr;
    }
    if (g_xcb_ == nullptr) {
        g_xcb_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(g_xcb_)) {
            xcb_disconnect(g_xcb_);
            g_xcb_ = nullptr;
            *why = "cannot connect to the X display";
        } else {
            ++g_xcb_generation_;
        }
    }
    return g_xcb_;
}

// SDL_CreateWindowFrom on an id that names no window raises an X protocol error, and the
// default Xlib handler ends the process; so the id is checked first.
bool WindowExists(unsigned int window, std::string* why) {
    if (window == 0) {
        *why = "window id 0 names no window";
        return false;
    }
    std::lock_guard<std::mutex> lock(g_xcb_mutex_);
    xcb_connection_t* conn = XcbLocked(why);
    if (conn == nullptr) return false;
    xcb_generic_error_t* err = nullptr;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), &err);
    bool ok = reply != nullptr;
    if (!ok) {
        *why = fmt::format("X error {} for window 0x{:x}: no such window",
                           err ? static_cast<int>(err->error_code) : -1, window);
    }
    std::free(reply);
    std::free(err);
    return ok;
}

// SDL moves an adopted window in root coordinates and moves it again on every resize,
// which puts a child window of the display program in the wrong place; the event's
// position is within the parent, so the window is configured directly.
bool MoveResizeWindow(unsigned int window, int x, int y, int w, int h, std::string* why) {
    std::lock_guard<std::mutex> lock(g_xcb_mutex_);
    xcb_connection_t* conn = XcbLocked(why);
    if (conn == nullptr) return false;
    const uint32_t values[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    const uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                          XCB_CONFIG_WINDOW_HEIGHT;
    // Checked, so the server has applied it before SDL reads the geometry back.
    xcb_generic_error_t* err =
        xcb_request_check(conn, xcb_configure_window_checked(conn, window, mask, values));
    bool ok = err == nullptr;
    if (!ok) {
        *why = fmt::format("X error {} configuring window 0x{:x}",
                           static_cast<int>(err->error_code), window);
    }
    std::free(err);
    return ok;
}

// The full-range variants carry the same planes as their plain twins; the range is told
// to the scaler separately.
AVPixelFormat PlainPixelFormat(int format, bool* full_range) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            *full_range = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *full_range = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            *full_range = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            *full_range = true;
            return AV_PIX_FMT_YUV440P;
        default:
            return static_cast<AVPixelFormat>(format);
    }
}

// Bicubic where the picture keeps or gains size. Shrunk to two thirds or less (a wall
// cell), every output pixel averages several source pixels, and area averaging gives the
// same picture for a third of bicubic's cost (1280x720 to 425x211: 0.34 ms against 0.96).
// Shrunk less, swscale widens the bilinear filter by the ratio, which keeps it free of
// aliasing at half bicubic's cost (1280x720 to 953x500: 0.62 ms against 1.13).
int ScalerFlags(const AVFrame* picture, int w, int h) {
    if (w * 3 <= picture->width * 2 && h * 3 <= picture->height * 2) return SWS_AREA;
    if (w < picture->width && h < picture->height) return SWS_BILINEAR;
    return SWS_BICUBIC;
}

bool HasPictureParams(const AVCodecParameters* par) {
    return par->codec_id != AV_CODEC_ID_NONE && par->width > 0 && par->height > 0;
}

bool ReadInt(const nlohmann::json& obj, const char* key, int* out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int>::max())) return false;
        *out = static_cast<int>(v);
        return true;
    }
    auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

constexpr std::chrono::milliseconds Player::kSilenceLimit;
constexpr std::chrono::milliseconds Player::kMaxRetryDelay;
constexpr std::chrono::milliseconds Player::kLateLimit;
constexpr std::chrono::seconds Player::kStatsInterval;

Player::Player(const char* url_label)
    : format_ctx_(nullptr),
      codec_ctx_(nullptr),
      rect_{0, 0, 0, 0},
      window_(nullptr),
      video_stream_index_(-1),
      renderer_(nullptr),
      texture_(nullptr),
      scaler_(nullptr),
      frame_buffer_(nullptr),
      out_frame_(nullptr),
      paused_(false),
      stopping_(false),
      url_label_(url_label ? url_label : "URL") {}

Player::~Player() {
    Stop();
}

int Player::Init() {
    avformat_network_init();
    av_log_set_level(AV_LOG_ERROR);
    // A software renderer otherwise presents through an OpenGL texture (llvmpipe on a
    // machine without GPU): several times the cost per picture and ~80 MiB more memory.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The plug-in lives inside the display program: SIGINT and SIGTERM stay its business.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    {
        std::lock_guard<std::mutex> sdl(SdlMutex());
        if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) {
            // The player never plays sound: a machine without audio must still get pictures.
            LU_WARN("SDL without audio: {}", SDL_GetError());
            if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0) {
                LU_ERROR("Could not initialize SDL - {}", SDL_GetError());
                return -1;
            }
        }
    }
    std::string why;
    std::lock_guard<std::mutex> lock(g_xcb_mutex_);
    if (XcbLocked(&why) == nullptr) LU_WARN("window checks unavailable for now: {}", why);
    return 0;
}

void Player::Release() {
    avformat_network_deinit();
}

std::string Player::MaskUrl(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    size_t at = url.rfind('@', end);
    if (at == std::string::npos || at < start) return url;
    size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

int Player::Play(unsigned int window, const char* url) {
    if (url == nullptr || thread_ != nullptr || stopping_) return -1;
    LU_TRACE("begin  {} = {}", url_label_, MaskUrl(url));
    url_ = url;
    play_start_ = Clock::now();
    if (DecoderStm(url) != 0) {
        CloseStream();
        return -1;
    }
    LU_TRACE("DecoderStm succ");
    if (CreateRender(window) != 0) {
        ReleaseDrawing();
        CloseStream();
        return -1;
    }
    LU_INFO("CreateRender succ");
    thread_ = SDL_CreateThread(PullStreamThread, nullptr, this);
    if (thread_ == nullptr) {
        LU_ERROR("cannot start the pull thread for {}: {}", MaskUrl(url_), SDL_GetError());
        ReleaseDrawing();
        CloseStream();
        return -1;
    }
    return 0;
}

void Player::Stop() {
    {
        std::lock_guard<std::mutex> lk(wait_mutex_);
        stopping_ = true;
    }
    wait_cv_.notify_all();
    bool played = thread_ != nullptr;
    if (thread_ != nullptr) {
        SDL_WaitThread(thread_, nullptr);
        thread_ = nullptr;
    }
    ReleaseDrawing();
    {
        std::lock_guard<std::mutex> draw(draw_mutex_);
        if (out_frame_ != nullptr) {
            av_freep(&out_frame_->data[0]);
            av_frame_free(&out_frame_);
        }
        frame_buffer_ = nullptr;
        buffer_w_ = buffer_h_ = 0;
        if (scaler_ != nullptr) {
            sws_freeContext(scaler_);
            scaler_ = nullptr;
        }
    }
    CloseStream();
    if (played) LogStats("player stopped:");
}

Player::Stats Player::GetStats() const {
    Stats s;
    s.received = packets_received_;
    s.decoded = frames_decoded_;
    s.displayed = frames_presented_;
    s.late = frames_late_;
    s.hidden = frames_hidden_;
    s.first_picture_ms = first_picture_ms_;
    return s;
}

void Player::SetExtraDrawCostForTest(std::chrono::milliseconds cost) {
    g_extra_draw_cost_ms_ = cost.count();
}

void Player::LogStats(const char* what) {
    LU_INFO(
        "{} {} pictures decoded, {} presented, {} decode errors, {} reopens; window 0x{:x}: {} "
        "packets received, {} dropped late, {} not drawn while hidden, first picture after {} ms",
        what, frames_decoded_.load(), frames_presented_.load(), decode_errors_, reopen_count_,
        window_id_, packets_received_.load(), frames_late_.load(), frames_hidden_.load(),
        first_picture_ms_.load());
}

bool Player::IsLate(const AVFrame* picture) {
    const int64_t ts = picture->best_effort_timestamp;
    // RTSP gives the first packets no time stamp: they count as on time.
    if (ts == AV_NOPTS_VALUE || format_ctx_ == nullptr || video_stream_index_ < 0) return false;
    const int64_t pts_us = av_rescale_q(ts, format_ctx_->streams[video_stream_index_]->time_base,
                                        AVRational{1, 1000000});
    const int64_t arrival_us = duration_cast<microseconds>(Clock::now().time_since_epoch()).count();
    const int64_t offset = arrival_us - pts_us;
    if (!pace_known_ || pts_us < last_pts_us_ || pts_us - last_pts_us_ > kTimelineJumpUs) {
        pace_known_ = true;
        pace_offset_us_ = offset;
    } else {
        const int64_t drift = (arrival_us - last_arrival_us_) * kPaceDriftPerMille / 1000;
        pace_offset_us_ = std::min(offset, pace_offset_us_ + drift);
    }
    last_pts_us_ = pts_us;
    last_arrival_us_ = arrival_us;
    if (offset - pace_offset_us_ <= duration_cast<microseconds>(kLateLimit).count()) {
        late_since_us_ = 0;
        return false;
    }
    if (late_since_us_ == 0) late_since_us_ = arrival_us;
    if (arrival_us - late_since_us_ > duration_cast<microseconds>(kLateGiveUp).count()) {
        // Dropping did not catch up: decoding alone is slower than the stream. Showing
        // pictures late beats showing none; the lag reached becomes the pace.
        pace_offset_us_ = offset;
        late_since_us_ = 0;
        return false;
    }
    return true;
}

void Player::AskViewable() {
    if (view_pending_) return;
    std::lock_guard<std::mutex> lock(g_xcb_mutex_);
    std::string why;
    xcb_connection_t* conn = XcbLocked(&why);
    if (conn == nullptr) return;
    view_sequence_ = xcb_get_window_attributes(conn, window_id_).sequence;
    view_generation_ = g_xcb_generation_;
    view_pending_ = true;
    xcb_flush(conn);
}

bool Player::Viewable() {
    if (!view_pending_) return viewable_;
    view_pending_ = false;
    std::lock_guard<std::mutex> lock(g_xcb_mutex_);
    // A connection that broke meanwhile gives no answer: keep the last one.
    if (g_xcb_ == nullptr || view_generation_ != g_xcb_generation_) return viewable_;
    xcb_generic_error_t* err = nullptr;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        g_xcb_, xcb_get_window_attributes_cookie_t{view_sequence_}, &err);
    if (reply != nullptr) {
        // Viewable: the window and all its ancestors are mapped. Unmapped, or under an
        // unmapped parent (a cell its layout hides), it shows nothing. A window of no area
        // is unmapped by its toolkit, X windows cannot have one.
        viewable_ = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    } else if (err != nullptr) {
        // The window is gone: drawing into it would only raise X errors.
        viewable_ = false;
    }
    std::free(reply);
    std::free(err);
    return viewable_;
}

int Player::DoDefEvent(DEF_EVENT_ event, const char* data) {
    if (event != DEF_EVENT_RESIZE) return 1;
    LU_TRACE("{}, param = {}", "DoDefEvent", data ? data : "");
    if (data == nullptr) return -1;
    nlohmann::json j = nlohmann::json::parse(data, nullptr, false);
    int x = 0, y = 0, width = 0, height = 0;
    if (j.is_discarded() || !j.is_object() || !ReadInt(j, "x", &x) || !ReadInt(j, "y", &y) ||
        !ReadInt(j, "width", &width) || !ReadInt(j, "height", &height)) {
        LU_ERROR("resize ignored: needs integer x, y, width and height: {}", data);
        return -1;
    }
    if (width <= 0 || height <= 0 || width > kMaxDrawSize || height > kMaxDrawSize) {
        LU_ERROR("resize ignored: size {}x{} out of range", width, height);
        return -1;
    }
    // Only a playing player owns the window; before Play or after Stop it is left alone.
    if (thread_ == nullptr || stopping_) return -1;

    paused_ = true;
    int result = 0;
    {
        // Waits until a picture being drawn is out; the next one uses the new size.
        std::lock_guard<std::mutex> draw(draw_mutex_);
        rect_.w = width;
        rect_.h = height;
        if (scaler_ != nullptr) {
            sws_freeContext(scaler_);
            scaler_ = nullptr;
        }
        bool full_range = false;
        LU_TRACE("pixFormat = {}", stream_pix_fmt_ < 0 ? stream_pix_fmt_
                                                       : static_cast<int>(PlainPixelFormat(
                                                             stream_pix_fmt_, &full_range)));
        {
            std::string why;
            if (!MoveResizeWindow(window_id_, x, y, width, height, &why)) {
                LU_ERROR("resize of window 0x{:x} failed: {}", window_id_, why);
                result = -1;
            }
            // SDL learns the new size by adopting the window afresh.
            std::lock_guard<std::mutex> sdl(SdlMutex());
            ReleaseDrawingLocked();
            int w = 0, h = 0;
            if (AdoptWindowLocked(&w, &h) != 0) {
                result = -1;
            } else {
                rect_.w = w;
                rect_.h = h;
            }
        }
    }
    paused_ = false;
    return result;
}

int Player::DecoderStm(const char* url) {
    bool params_missing = false;
    int ret = OpenInput(url, true, &params_missing);
    if (ret == 0 && params_missing) {
        // The first packets did not say what the picture is (no parameter sets in the
        // session description, a stream joined between key frames, a format whose streams
        // show up later): probe the way FFmpeg does by default.
        LU_DEBUG("no picture parameters after a quick probe, probing at length: {}", MaskUrl(url));
        CloseStream();
        ret = OpenInput(url, false, &params_missing);
    }
    return ret;
}

int Player::OpenInput(const char* url, bool quick, bool* params_missing) {
    *params_missing = false;
    SetIoDeadline(kOpenLimit);
    format_ctx_ = avformat_alloc_context();
    if (format_ctx_ == nullptr) return -1;
    format_ctx_->interrupt_callback.callback = &Player::InterruptCallback;
    format_ctx_->interrupt_callback.opaque = this;

    AVDictionary* opts = nullptr;
    // The RTSP demuxer names its socket time-out "timeout"; other protocols would read
    // that name differently (RTMP takes it as a listen time-out), so they get the
    // generic one.
    if (StartsWith(url, "rtsp://") || StartsWith(url, "rtsps://")) {
        av_dict_set(&opts, "timeout", kSocketTimeoutUs, 0);
    } else {
        av_dict_set(&opts, "rw_timeout", kSocketTimeoutUs, 0);
    }
    // The frame rate is never used: guessing it alone costs a second of stream by default.
    av_dict_set(&opts, "fpsprobesize", "0", 0);
    if (quick) {
        // A camera's session description or first key frame carries all the decoder needs;
        // reading on would only delay the first picture.
        av_dict_set(&opts, "probesize", "32", 0);
        av_dict_set(&opts, "analyzeduration", "0", 0);
    }
    int ret = avformat_open_input(&format_ctx_, url, nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        LU_DEBUG("open {}: {}", MaskUrl(url), AvError(ret));
        LU_ERROR(
            "Couldn't open input stream."
            "\xa3\xa8\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xca\xe4\xc8\xeb\xc1\xf7\xa3\xa9");
        format_ctx_ = nullptr;
        return -1;
    }
    ret = avformat_find_stream_info(format_ctx_, nullptr);
    if (ret < 0) {
        LU_DEBUG("probe {}: {}", MaskUrl(url), AvError(ret));
        LU_ERROR(
            "Couldn't find stream information."
            "\xa3\xa8\xce\xde\xb7\xa8\xbb\xf1\xc8\xa1\xc1\xf7\xd0\xc5\xcf\xa2");
        return -1;
    }
    video_stream_index_ = -1;
    for (unsigned i = 0; i < format_ctx_->nb_streams; ++i) {
        if (format_ctx_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            video_stream_index_ = static_cast<int>(i);
            break;
        }
    }
    if (quick) {
        bool more_streams_may_come = (format_ctx_->ctx_flags & AVFMTCTX_NOHEADER) != 0;
        if (video_stream_index_ < 0
                ? more_streams_may_come
                : !HasPictureParams(format_ctx_->streams[video_stream_index_]->codecpar)) {
            *params_missing = true;
            return 0;
        }
    }
    if (video_stream_index_ < 0) {
        LU_ERROR(
            "Didn't find a video stream."
            "\xa3\xa8\xc3\xbb\xd3\xd0\xd5\xd2\xb5\xbd\xca\xd3\xc6\xb5\xc1\xf7)");
        return -1;
    }
    const AVCodecParameters* par = format_ctx_->streams[video_stream_index_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        LU_ERROR(
            "Codec not found.\xa3\xa8\xc3\xbb\xd3\xd0\xd5\xd2\xb5\xbd\xbd\xe2\xc2\xeb\xc6\xf7");
        return -1;
    }
    codec_ctx_ = avcodec_alloc_context3(codec);
    if (codec_ctx_ == nullptr) return -1;
    if (avcodec_parameters_to_context(codec_ctx_, par) < 0) return -1;
    // One decoding thread per preview: a wall runs many previews at once, and frame
    // threads would add memory and a frame of delay each for no gain in total.
    codec_ctx_->thread_count = 1;
    ret = avcodec_open2(codec_ctx_, codec, nullptr);
    if (ret < 0) {
        LU_DEBUG("open decoder {}: {}", codec->name, AvError(ret));
        LU_ERROR(
            "Could not open codec."
            "\xa3\xa8\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xbd\xe2\xc2\xeb\xc6\xf7\xa3\xa9");
        return -1;
    }
    return 0;
}

int Player::CreateRender(unsigned int window) {
    std::string why;
    if (!WindowExists(window, &why)) {
        LU_ERROR("SDL: SDL_CreateWindowFrom could not create window - exiting:{}", why);
        return -1;
    }
    window_id_ = window;
    int w = 0, h = 0;
    {
        std::lock_guard<std::mutex> sdl(SdlMutex());
        if (AdoptWindowLocked(&w, &h) != 0) return -1;
    }
    std::lock_guard<std::mutex> draw(draw_mutex_);
    rect_ = SDL_Rect{0, 0, w, h};
    return 0;
}

int Player::AdoptWindowLocked(int* w, int* h) {
    window_ =
        SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(window_id_)));
    if (window_ == nullptr) {
        LU_ERROR("SDL: SDL_CreateWindowFrom could not create window - exiting:{}", SDL_GetError());
        return -1;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) {
        LU_ERROR("SDL: SDL_CreateRenderer  - exiting:{}", SDL_GetError());
        return -1;
    }
    SDL_GetWindowSize(window_, w, h);
    texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, *w, *h);
    if (texture_ == nullptr) {
        LU_ERROR("SDL: SDL_CreateTexture {}x{} - exiting:{}", *w, *h, SDL_GetError());
        return -1;
    }
    texture_w_ = *w;
    texture_h_ = *h;
    return 0;
}

int Player::PullStreamThread(void* player) {
    if (player == nullptr) return -1;
    static_cast<Player*>(player)->OpenStream();
    return 0;
}

int Player::OpenStream() {
    AVFrame* picture = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    {
        std::lock_guard<std::mutex> draw(draw_mutex_);
        out_frame_ = av_frame_alloc();
    }
    if (picture == nullptr || packet == nullptr || out_frame_ == nullptr) {
        LU_ERROR("out of memory starting the pull loop of {}", MaskUrl(url_));
        av_frame_free(&picture);
        av_packet_free(&packet);
        return -1;
    }

    SetIoDeadline(kSilenceLimit);
    Clock::time_point last_delivery = Clock::now();
    while (!stopping_) {
        int ret = av_read_frame(format_ctx_, packet);
        if (ret < 0) {
            if (stopping_) break;
            if (Clock::now() - last_delivery >= kSilenceLimit) {
                if (!Reconnect()) break;
                last_delivery = Clock::now();
                SetIoDeadline(kSilenceLimit);
                continue;
            }
            if (!WaitFor(kReadRetryDelay)) break;
            continue;
        }
        last_delivery = Clock::now();
        SetIoDeadline(kSilenceLimit);
        if (packet->stream_index != video_stream_index_) {
            av_packet_unref(packet);
            continue;
        }
        ++packets_received_;
        // The answer comes back while the packet decodes.
        AskViewable();
        ret = avcodec_send_packet(codec_ctx_, packet);
        av_packet_unref(packet);
        if (ret < 0 && ret != AVERROR(EAGAIN)) {
            // The decoder picks up again at the next key frame.
            LogDecodeError(ret);
            continue;
        }
        for (;;) {
            ret = avcodec_receive_frame(codec_ctx_, picture);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
            if (ret < 0) {
                LogDecodeError(ret);
                break;
            }
            ++frames_decoded_;
            // Everything after decoding is skipped for a window nobody can see and for a
            // picture that would only hold the window behind live; the first picture is
            // always shown.
            const bool late = IsLate(picture);
            if (!Viewable()) {
                ++frames_hidden_;
            } else if (late && frames_presented_ > 0) {
                ++frames_late_;
            } else if (!paused_) {
                DrawPicture(picture);
            }
            av_frame_unref(picture);
        }
        if (Clock::now() >= next_stats_log_) {
            if (next_stats_log_ != Clock::time_point{}) LogStats("preview running:");
            next_stats_log_ = Clock::now() + kStatsInterval;
        }
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    return 0;
}

bool Player::Reconnect() {
    LU_WARN("no data for {} ms, reopening {}", kSilenceLimit.count(), MaskUrl(url_));
    milliseconds delay = kFirstRetryDelay;
    for (int attempt = 1; !stopping_; ++attempt) {
        CloseStream();
        if (DecoderStm(url_.c_str()) == 0) {
            ++reopen_count_;
            LU_INFO("stream reopened after {} attempt(s): {}", attempt, MaskUrl(url_));
            return true;
        }
        LU_DEBUG("reopen attempt {} of {} failed, next in {} ms", attempt, MaskUrl(url_),
                 delay.count());
        if (!WaitFor(delay)) break;
        delay = std::min(delay * 2, kMaxRetryDelay);
    }
    return false;
}

void Player::CloseStream() {
    if (codec_ctx_ != nullptr) avcodec_free_context(&codec_ctx_);
    if (format_ctx_ != nullptr) {
        // Even when stopping, give the goodbye (RTSP TEARDOWN) a moment to go out, so the
        // camera ends the session at once instead of when it times out.
        SetIoDeadline(kCloseLimit);
        closing_ = true;
        avformat_close_input(&format_ctx_);
        closing_ = false;
    }
    video_stream_index_ = -1;
}

void Player::ReleaseDrawing() {
    std::lock_guard<std::mutex> sdl(SdlMutex());
    ReleaseDrawingLocked();
}

void Player::ReleaseDrawingLocked() {
    if (texture_ != nullptr) {
        SDL_DestroyTexture(texture_);
        texture_ = nullptr;
    }
    if (renderer_ != nullptr) {
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
    }
    // For an adopted window SDL drops only its own bookkeeping; the X window stays.
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    texture_w_ = texture_h_ = 0;
}

bool Player::PrepareBuffer() {
    if (out_frame_->data[0] != nullptr && buffer_w_ == rect_.w && buffer_h_ == rect_.h) {
        return true;
    }
    av_freep(&out_frame_->data[0]);
    frame_buffer_ = nullptr;
    buffer_w_ = buffer_h_ = 0;
    if (av_image_alloc(out_frame_->data, out_frame_->linesize, rect_.w, rect_.h, AV_PIX_FMT_YUV420P,
                       32) < 0) {
        LU_ERROR("cannot allocate a {}x{} picture buffer", rect_.w, rect_.h);
        return false;
    }
    frame_buffer_ = out_frame_->data[0];
    buffer_w_ = rect_.w;
    buffer_h_ = rect_.h;
    return true;
}

bool Player::PrepareScaler(const AVFrame* picture) {
    if (scaler_ != nullptr && scaler_src_w_ == picture->width && scaler_src_h_ == picture->height &&
        scaler_src_fmt_ == picture->format && scaler_dst_w_ == rect_.w &&
        scaler_dst_h_ == rect_.h) {
        return true;
    }
    if (scaler_ != nullptr) sws_freeContext(scaler_);
    bool full_range = picture->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat src_fmt = PlainPixelFormat(picture->format, &full_range);
    scaler_ = sws_getContext(picture->width, picture->height, src_fmt, rect_.w, rect_.h,
                             AV_PIX_FMT_YUV420P, ScalerFlags(picture, rect_.w, rect_.h), nullptr,
                             nullptr, nullptr);
    if (scaler_ == nullptr) {
        LU_ERROR("cannot scale {}x{} format {} to {}x{}", picture->width, picture->height,
                 picture->format, rect_.w, rect_.h);
        return false;
    }
    if (full_range) {
        int* inv_table = nullptr;
        int* table = nullptr;
        int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(scaler_, &inv_table, &src_range, &table, &dst_range, &brightness,
                                 &contrast, &saturation);
        sws_setColorspaceDetails(scaler_, inv_table, 1, table, 0, brightness, contrast, saturation);
    }
    scaler_src_w_ = picture->width;
    scaler_src_h_ = picture->height;
    scaler_src_fmt_ = picture->format;
    scaler_dst_w_ = rect_.w;
    scaler_dst_h_ = rect_.h;
    return true;
}

void Player::DrawPicture(AVFrame* picture) {
    std::lock_guard<std::mutex> draw(draw_mutex_);
    stream_pix_fmt_ = picture->format;
    if (rect_.w <= 0 || rect_.h <= 0) return;

    const uint8_t* planes[3];
    int pitches[3];
    // A picture that already has the drawing size and layout goes to the texture as it is.
    if (picture->format == AV_PIX_FMT_YUV420P && picture->color_range != AVCOL_RANGE_JPEG &&
        picture->width == rect_.w && picture->height == rect_.h) {
        for (int i = 0; i < 3; ++i) {
            planes[i] = picture->data[i];
            pitches[i] = picture->linesize[i];
        }
    } else {
        if (!PrepareBuffer() || !PrepareScaler(picture)) return;
        sws_scale(scaler_, picture->data, picture->linesize, 0, picture->height, out_frame_->data,
                  out_frame_->linesize);
        for (int i = 0; i < 3; ++i) {
            planes[i] = out_frame_->data[i];
            pitches[i] = out_frame_->linesize[i];
        }
    }

    if (const int64_t cost = g_extra_draw_cost_ms_.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(milliseconds(cost));
    }

    std::lock_guard<std::mutex> sdl(SdlMutex());
    if (renderer_ == nullptr) return;
    if (texture_ == nullptr || texture_w_ != rect_.w || texture_h_ != rect_.h) {
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                     rect_.w, rect_.h);
        texture_w_ = texture_ ? rect_.w : 0;
        texture_h_ = texture_ ? rect_.h : 0;
        if (texture_ == nullptr) {
            LU_ERROR("SDL: SDL_CreateTexture {}x{} - {}", rect_.w, rect_.h, SDL_GetError());
            return;
        }
    }
    if (SDL_UpdateYUVTexture(texture_, nullptr, planes[0], pitches[0], planes[1], pitches[1],
                             planes[2], pitches[2]) != 0) {
        LU_ERROR("SDL: SDL_UpdateYUVTexture - {}", SDL_GetError());
        return;
    }
    // The picture covers the whole window unless the window was resized behind our back;
    // only then is there anything to clear.
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    if (out_w != rect_.w || out_h != rect_.h) SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &rect_);
    SDL_RenderPresent(renderer_);
    if (frames_presented_++ == 0) {
        first_picture_ms_ = duration_cast<milliseconds>(Clock::now() - play_start_).count();
        LU_DEBUG("first picture after {} ms: {}x{} drawn at {}x{}", first_picture_ms_.load(),
                 picture->width, picture->height, rect_.w, rect_.h);
    }
}

void Player::LogDecodeError(int err) {
    ++decode_errors_;
    Clock::time_point now = Clock::now();
    if (decode_errors_ > 1 && now - last_decode_error_log_ < kDecodeErrorLogInterval) {
        ++suppressed_decode_errors_;
        return;
    }
    last_decode_error_log_ = now;
    LU_ERROR("Decode Error.\xa3\xa8\xbd\xe2\xc2\xeb\xb4\xed\xce\xf3");
    LU_DEBUG("decoder: {} ({} more muted since the last report)", AvError(err),
             suppressed_decode_errors_);
    suppressed_decode_errors_ = 0;
}

int Player::InterruptCallback(void* player) {
    auto* self = static_cast<Player*>(player);
    if (self->stopping_.load(std::memory_order_relaxed) &&
        !self->closing_.load(std::memory_order_relaxed)) {
        return 1;
    }
    return NowNs() > self->io_deadline_ns_.load(std::memory_order_relaxed) ? 1 : 0;
}

void Player::SetIoDeadline(Clock::duration from_now) {
    io_deadline_ns_.store(NowNs() + duration_cast<nanoseconds>(from_now).count(),
                          std::memory_order_relaxed);
}

bool Player::WaitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(wait_mutex_);
    return !wait_cv_.wait_for(lk, d, [this] { return stopping_.load(); });
}
