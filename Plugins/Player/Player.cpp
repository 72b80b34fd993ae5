#include "Player.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <system_error>

#include "Logger.h"
#include "Redact.h"

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Decoder complaints come in bursts (a lost packet spoils every picture up to the next key
// frame): one report per interval, with the count of those muted meanwhile.
constexpr milliseconds kDecodeErrorLogInterval{1000};

// Reads an integer member without narrowing: a value outside int's range is refused, not wrapped.
// 4294967297, for example, would become 1 if cut to 32 bits; here it gives false. A missing key, a
// string or a fraction such as 10.0 gives false too, and |out| then keeps its value.
bool ReadInt(const nlohmann::json& obj, const char* key, int* out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int>::max())) return false;
        *out = static_cast<int>(v);
        return true;
    }
    // The parser stores non-negative integers as unsigned, so for parsed text this branch sees the
    // negative ones, such as an x of -5.
    auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    *out = static_cast<int>(v);
    return true;
}

int64_t SteadyUs() {
    return duration_cast<microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t SteadyNs() {
    return duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

constexpr std::chrono::seconds Player::kStatsInterval;
constexpr std::chrono::seconds Player::kSkippingShown;
constexpr std::chrono::seconds Player::kSkipLogInterval;

Player::Player(const char* url_label) : url_label_(url_label ? url_label : "URL") {}

// Stop also joins the opener; destroying a std::thread that is still joinable would end the
// process.
Player::~Player() {
    Stop();
}

// Only an SDL failure is fatal. Without the X connection used for window checks the plug-in still
// starts, with a warning.
int Player::Init() {
    StreamSource::InitNetwork();
    if (SdlView::Init() != 0) return -1;
    std::string why;
    if (!XcbLink::Connect(&why)) LU_WARN("window checks unavailable for now: {}", why);
    return 0;
}

void Player::Release() {
    StreamSource::ReleaseNetwork();
}

int Player::Play(unsigned int window, const char* url, const StreamOptions& options) {
    if (url == nullptr || thread_ != nullptr || source_.aborted()) return -1;
    LU_TRACE("begin  {} = {}", url_label_, lu::RedactUrl(url));
    url_ = url;
    options_ = options;
    skip_bound_ = milliseconds(std::max(0, options.max_behind_ms));
    skip_ = LiveSkip(skip_bound_);
    play_start_ = Clock::now();
    source_.reports().SetTag(fmt::format("window 0x{:x}", window));
    spare_.reports().SetTag(fmt::format("window 0x{:x}", window));
    if (source_.Open(url_, options) != 0) {
        source_.Close();
        return -1;
    }
    LU_TRACE("DecoderStm succ");
    codec_name_ = avcodec_get_name(source_.decoder()->codec_id);
    if (view_.Adopt(window) != 0) {
        view_.Release();
        source_.Close();
        return -1;
    }
    LU_INFO("CreateRender succ");
    decoding_ = current_;
    thread_ = SDL_CreateThread(PullThread, nullptr, this);
    if (thread_ == nullptr) {
        LU_ERROR("cannot start the pull thread for {}: {}", lu::RedactUrl(url_), SDL_GetError());
        view_.Release();
        source_.Close();
        return -1;
    }
    try {
        reader_ = std::thread([this] { ReadLoop(); });
    } catch (const std::system_error& e) {
        LU_ERROR("cannot start the reading thread for {}: {}", lu::RedactUrl(url_), e.what());
        queue_.Abort();
        SDL_WaitThread(thread_, nullptr);
        thread_ = nullptr;
        view_.Release();
        source_.Close();
        return -1;
    }
    std::lock_guard<std::mutex> lock(switch_mutex_);
    playing_url_ = wanted_url_ = url_;
    playing_ = true;
    return 0;
}

void Player::Stop() {
    source_.Abort();
    spare_.Abort();
    queue_.Abort();
    {
        // Under the lock: no switch begins after this.
        std::lock_guard<std::mutex> lock(switch_mutex_);
        playing_ = false;
    }
    const bool played = thread_ != nullptr;
    if (thread_ != nullptr) {
        SDL_WaitThread(thread_, nullptr);
        thread_ = nullptr;
    }
    if (reader_.joinable()) reader_.join();
    std::thread opener;
    {
        std::lock_guard<std::mutex> lock(switch_mutex_);
        opener = std::move(opener_);
    }
    if (opener.joinable()) opener.join();
    view_.Release();
    source_.Close();
    spare_.Close();
    if (played) LogStats("player stopped:");
}

Player::Stats Player::GetStats() const {
    Stats s;
    s.received = packets_received_;
    s.decoded = frames_decoded_;
    s.displayed = frames_presented_;
    s.late = frames_late_;
    s.hidden = frames_hidden_;
    s.readoptions = view_.readoptions();
    s.first_picture_ms = first_picture_ms_;
    s.bytes = bytes_received_;
    s.reconnects = source_.reopens() + spare_.reopens();
    const int64_t now_ns = SteadyNs();
    const int64_t last_ns = last_picture_ns_;
    if (last_ns != 0) s.last_picture_age_ms = std::max<int64_t>(0, (now_ns - last_ns) / 1000000);
    // A packet still waiting for the decoder lags by more every moment: while the pull
    // thread is held up, that is how far behind the window is.
    int64_t behind_us = behind_us_;
    int64_t waiting_due_us = 0;
    if (queue_.OldestDueUs(&waiting_due_us)) {
        behind_us = std::max(behind_us, LiveClock::LagUs(now_ns / 1000, waiting_due_us));
    }
    s.behind_ms = behind_us / 1000;
    s.skipped = skipped_;
    const int64_t skip_ns = last_skip_ns_;
    s.skipping = skip_ns != 0 && now_ns - skip_ns < nanoseconds(kSkippingShown).count();
    s.width = picture_width_;
    s.height = picture_height_;
    s.codec = codec_name_;
    s.viewable = viewable_;
    s.reported_errors = source_.reports().errors() + spare_.reports().errors();
    s.lost_packets = source_.reports().lost_packets() + spare_.reports().lost_packets();
    return s;
}

void Player::LogStats(const char* what) {
    LU_INFO(
        "{} {} pictures decoded, {} presented, {} decode errors, {} reopens; window 0x{:x}: {} "
        "packets received, {} dropped late, {} not drawn while hidden, first picture after {} ms; "
        "FFmpeg reported {} errors and {} lost packets; {} packets skipped undecoded to stay "
        "live",
        what, frames_decoded_.load(), frames_presented_.load(), decode_errors_,
        source_.reopens() + spare_.reopens(), view_.window_id(), packets_received_.load(),
        frames_late_.load(), frames_hidden_.load(), first_picture_ms_.load(),
        source_.reports().errors() + spare_.reports().errors(),
        source_.reports().lost_packets() + spare_.reports().lost_packets(), skipped_.load());
}

int Player::DoDefEvent(DEF_EVENT_ event, const char* data) {
    if (event != DEF_EVENT_RESIZE) return 1;
    LU_TRACE("{}, param = {}", "DoDefEvent", data ? data : "");
    if (data == nullptr) return -1;
    // With the last argument false, malformed text gives a discarded value instead of an
    // exception.
    nlohmann::json j = nlohmann::json::parse(data, nullptr, false);
    int x = 0, y = 0, width = 0, height = 0;
    if (j.is_discarded() || !j.is_object() || !ReadInt(j, "x", &x) || !ReadInt(j, "y", &y) ||
        !ReadInt(j, "width", &width) || !ReadInt(j, "height", &height)) {
        LU_ERROR("resize ignored: needs integer x, y, width and height: {}", data);
        return -1;
    }
    if (width <= 0 || height <= 0 || width > SdlView::kMaxDrawSize ||
        height > SdlView::kMaxDrawSize) {
        LU_ERROR("resize ignored: size {}x{} out of range", width, height);
        return -1;
    }
    // Only a playing player owns the window; before Play or after Stop it is left alone.
    if (!playing_ || source_.aborted()) return -1;
    return view_.Resize(x, y, width, height);
}

int Player::PullThread(void* player) {
    if (player == nullptr) return -1;
    static_cast<Player*>(player)->PullLoop();
    return 0;
}

void Player::ReadLoop() {
    current_->StartReading();
    for (;;) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) {
            LU_ERROR("out of memory reading {}", lu::RedactUrl(url_));
            break;
        }
        if (!current_->NextVideoPacket(packet)) {
            av_packet_free(&packet);
            break;
        }
        const int64_t arrival_us = SteadyUs();
        ++packets_received_;
        bytes_received_ += packet->size;
        LivePacket p;
        p.packet = packet;
        p.source = current_;
        p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        p.stale = current_->last_packet_stale();
        // Decoding order: presentation times go back and forth where pictures are reordered.
        const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        p.due_us = live_clock_.DueUs(ts != AV_NOPTS_VALUE, ts, arrival_us);
        p.base_known = live_clock_.base_known();
        p.base_us = live_clock_.base_us();
        bool waited = false;
        if (!queue_.Push(p, &waited)) break;
        // Waiting for room was no silence of the camera's.
        if (waited) current_->StartReading();
        if (opener_state_.load(std::memory_order_acquire) >= kOpenerReady) CollectSwitch();
    }
    // Nothing more comes: the pull thread ends too.
    queue_.Abort();
}

void Player::PullLoop() {
    AVFrame* picture = av_frame_alloc();
    if (picture == nullptr || !view_.AllocateScratch()) {
        LU_ERROR("out of memory starting the pull loop of {}", lu::RedactUrl(url_));
        av_frame_free(&picture);
        queue_.Abort();
        return;
    }
    LivePacket p;
    while (queue_.Pop(&p)) {
        DecodePacket(p, picture);
        av_packet_free(&p.packet);
        if (Clock::now() >= next_stats_log_) {
            if (next_stats_log_ != Clock::time_point{}) LogStats("preview running:");
            next_stats_log_ = Clock::now() + kStatsInterval;
        }
    }
    av_frame_free(&picture);
}

void Player::DecodePacket(const LivePacket& p, AVFrame* picture) {
    if (p.source != decoding_) {
        // The first packet of the stream a switch took over: its times are a new timeline.
        decoding_ = p.source;
        pace_ = LivePace{};
        skip_ = LiveSkip(skip_bound_);
        awaiting_switched_picture_ = true;
    }
    auto decoding = p.source->LockDecoder();
    AVCodecContext* decoder = p.source->decoder();
    // A reopen that failed: the packets read before it have no decoder left.
    if (decoder == nullptr || !KeepPacket(p, decoder)) return;
    // The answer comes back while the packet decodes.
    viewability_.Ask(view_.window_id());
    int ret = avcodec_send_packet(decoder, p.packet);
    if (ret < 0 && ret != AVERROR(EAGAIN)) {
        // The decoder picks up again at the next key frame.
        LogDecodeError(ret);
        return;
    }
    for (;;) {
        ret = avcodec_receive_frame(decoder, picture);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            LogDecodeError(ret);
            break;
        }
        ++frames_decoded_;
        if (p.stale) {
            // Held back until the camera's silence outlasted a socket read: behind live by
            // that much, and no sign that the camera still sends.
            ++frames_late_;
            av_frame_unref(picture);
            continue;
        }
        last_picture_ns_ = SteadyNs();
        picture_width_ = picture->width;
        picture_height_ = picture->height;
        ShowPicture(picture, p);
        av_frame_unref(picture);
        if (awaiting_switched_picture_) {
            awaiting_switched_picture_ = false;
            RetireOldStream();
        }
    }
}

bool Player::KeepPacket(const LivePacket& p, AVCodecContext* decoder) {
    const int64_t now_us = SteadyUs();
    // A stale packet is decoded for the references it completes, never shown: its lag is
    // the camera's silence, not the decoder's. While skipping there is nothing left for it to
    // complete (the decoder was flushed): it is discarded with the rest.
    if (p.stale) {
        if (!skip_.skipping()) return true;
        ++skipped_;
        last_skip_ns_ = now_us * 1000;
        return false;
    }
    const int64_t lag_us = LiveClock::LagUs(now_us, p.due_us);
    behind_us_ = lag_us;
    const bool was_skipping = skip_.skipping();
    const LiveSkip::Verdict verdict = skip_.Judge(lag_us, p.key, now_us);
    if (verdict == LiveSkip::Verdict::kDecode) {
        if (!was_skipping) return true;
        const int64_t spell_ms = (now_us - skip_.spell_start_us()) / 1000;
        if (skip_logged_) {
            LU_INFO(
                "window 0x{:x}: live again {}, {} ms behind, after skipping {} packets in {} ms "
                "({} more spells with {} packets skipped since the last report)",
                view_.window_id(), p.key ? "at a key frame" : "without a key frame", lag_us / 1000,
                skip_.spell_skipped(), spell_ms, unlogged_spells_, unlogged_skipped_);
            unlogged_spells_ = 0;
            unlogged_skipped_ = 0;
        } else {
            ++unlogged_spells_;
            unlogged_skipped_ += skip_.spell_skipped();
        }
        skip_logged_ = false;
        return true;
    }
    if (verdict == LiveSkip::Verdict::kDiscardFirst) {
        // Nothing before the next key frame may be referenced any more.
        avcodec_flush_buffers(decoder);
        const Clock::time_point now = Clock::now();
        skip_logged_ =
            last_skip_log_ == Clock::time_point{} || now - last_skip_log_ >= kSkipLogInterval;
        if (skip_logged_) {
            last_skip_log_ = now;
            LU_WARN("window 0x{:x}: {} ms behind live, skipping undecoded to the next key frame",
                    view_.window_id(), lag_us / 1000);
        }
    }
    ++skipped_;
    last_skip_ns_ = now_us * 1000;
    return false;
}

void Player::ShowPicture(const AVFrame* picture, const LivePacket& p) {
    // Everything after decoding is skipped for a window nobody can see and for a picture
    // that would only hold the window behind live; the first picture is always shown.
    // Pictures without a stream time (RTSP's first ones) count as on time.
    int64_t pts_us = 0;
    const bool timed = StreamSource::PictureTimeUs(picture, &pts_us);
    bool late = false;
    const int64_t bound_us = microseconds(skip_bound_).count();
    if (bound_us > 0) {
        // Within the bound a decoded picture is worth showing: the skip rule keeps the
        // preview there, and dropping it would waste its decoding.
        const int64_t due_us = timed && p.base_known ? pts_us + p.base_us : p.due_us;
        late = LiveClock::LagUs(SteadyUs(), due_us) > bound_us;
    } else {
        late = timed && pace_.IsLate(pts_us, SteadyUs());
    }
    const bool viewable = viewability_.Answer();
    viewable_ = viewable;
    if (!viewable) {
        ++frames_hidden_;
        return;
    }
    if (late && frames_presented_ > 0) {
        ++frames_late_;
        return;
    }
    SDL_Rect drawn{};
    if (!view_.Draw(picture, &drawn)) return;
    if (frames_presented_++ == 0) {
        first_picture_ms_ = duration_cast<milliseconds>(Clock::now() - play_start_).count();
        LU_DEBUG("first picture after {} ms: {}x{} drawn at {}x{}", first_picture_ms_.load(),
                 picture->width, picture->height, drawn.w, drawn.h);
    }
}

// The first error is logged whatever the clock says. With errors at 0, 300, 700 and 1100 ms, the
// first and last are logged, and the last reports 2 muted.
void Player::LogDecodeError(int err) {
    ++decode_errors_;
    Clock::time_point now = Clock::now();
    if (decode_errors_ > 1 && now - last_decode_error_log_ < kDecodeErrorLogInterval) {
        ++suppressed_decode_errors_;
        return;
    }
    last_decode_error_log_ = now;
    LU_ERROR("Decode Error.\xa3\xa8\xbd\xe2\xc2\xeb\xb4\xed\xce\xf3");
    LU_DEBUG("decoder: {} ({} more muted since the last report)", StreamSource::ErrorText(err),
             suppressed_decode_errors_);
    suppressed_decode_errors_ = 0;
}

// Records the wish and returns without waiting for the open, so 0 does not mean that |url| will
// open. While another switch is under way the wish just waits, and the latest one wins.
int Player::SwitchStream(const std::string& url) {
    std::lock_guard<std::mutex> lock(switch_mutex_);
    if (!playing_) return -1;
    if (refused_urls_.count(url) != 0) {
        LU_DEBUG("switch to {} refused: it did not open before", lu::RedactUrl(url));
        return -1;
    }
    wanted_url_ = url;
    BeginSwitchLocked();
    return 0;
}

// Only SwitchStream consults this set, so an opening of |url| already under way carries on.
void Player::RefuseStream(const std::string& url) {
    std::lock_guard<std::mutex> lock(switch_mutex_);
    refused_urls_.insert(url);
}

void Player::BeginSwitchLocked() {
    // A set retiring_ means the other slot still holds the old stream, so there is no free slot to
    // open into.
    if (!playing_ || opener_.joinable() || retiring_ != nullptr || wanted_url_ == playing_url_) {
        return;
    }
    StreamSource* spare = current_ == &source_ ? &spare_ : &source_;
    opening_url_ = wanted_url_;
    LU_INFO("window 0x{:x}: opening {} to switch to", view_.window_id(),
            lu::RedactUrl(opening_url_));
    // Stored before the thread starts; afterwards it could overwrite the opener's result.
    opener_state_.store(kOpenerOpening, std::memory_order_relaxed);
    // The opener runs without the lock, so it gets its own copies of the slot pointer and the URL.
    // Its state is stored last, when it is done with the slot.
    opener_ = std::thread([this, spare, url = opening_url_] {
        const bool opened = spare->Open(url, options_) == 0;
        if (!opened) spare->Close();
        opener_state_.store(opened ? kOpenerReady : kOpenerFailed, std::memory_order_release);
    });
}

void Player::CollectSwitch() {
    std::thread opener;
    bool take_over = false;
    bool discard = false;
    std::string url;
    StreamSource* spare = current_ == &source_ ? &spare_ : &source_;
    {
        std::lock_guard<std::mutex> lock(switch_mutex_);
        opener = std::move(opener_);
        const bool opened = opener_state_.load(std::memory_order_acquire) == kOpenerReady;
        opener_state_.store(kOpenerIdle, std::memory_order_relaxed);
        url = opening_url_;
        opening_url_.clear();
        if (!opened) {
            refused_urls_.insert(url);
            if (wanted_url_ == url) wanted_url_ = playing_url_;
        } else if (wanted_url_ != url) {
            // Asked back meanwhile: the stream playing is the one wanted again.
            discard = true;
        } else {
            take_over = true;
            retiring_ = current_;
            current_ = spare;
            playing_url_ = url;
        }
    }
    opener.join();
    if (take_over) {
        // The new stream's times have nothing to do with the old one's.
        live_clock_ = LiveClock{};
        current_->StartReading();
        LU_INFO("window 0x{:x}: switched to {}", view_.window_id(), lu::RedactUrl(url));
        return;
    }
    if (discard) {
        spare->Close();
    } else if (!spare->aborted()) {
        LU_WARN("window 0x{:x}: {} did not open, the stream playing stays", view_.window_id(),
                lu::RedactUrl(url));
    }
    std::lock_guard<std::mutex> lock(switch_mutex_);
    BeginSwitchLocked();
}

void Player::RetireOldStream() {
    StreamSource* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(switch_mutex_);
        old = retiring_;
    }
    // The reading thread left it when it took the new one over.
    if (old != nullptr) old->Close();
    std::lock_guard<std::mutex> lock(switch_mutex_);
    retiring_ = nullptr;
    // A switch asked for while this one was under way.
    BeginSwitchLocked();
}
