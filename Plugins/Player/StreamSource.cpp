#include "StreamSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <thread>

#include "DecoderThreads.h"

#include "Logger.h"
#include "Redact.h"

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// How long opening and probing a stream may take in all before it counts as failed; the
// socket time-out alone does not bound a server that trickles.
constexpr std::chrono::seconds kOpenLimit{10};
// Pause after a read that gave nothing, so a stream between packets is not polled hot.
constexpr milliseconds kReadRetryDelay{25};
// Time the goodbye (RTSP TEARDOWN) gets to go out when a stream is closed.
constexpr milliseconds kCloseLimit{500};
// First wait before reopening a silent stream; doubled per failed attempt.
constexpr milliseconds kFirstRetryDelay{500};

// Decoders open in this plug-in: a new decoder shares the cores with them.
std::atomic<int> g_open_decoders_{0};

int64_t NowNs() {
    return duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool HasPictureParams(const AVCodecParameters* par) {
    return par->codec_id != AV_CODEC_ID_NONE && par->width > 0 && par->height > 0;
}

}  // namespace

constexpr std::chrono::milliseconds StreamSource::kSilenceLimit;
constexpr std::chrono::milliseconds StreamSource::kMaxRetryDelay;
constexpr std::chrono::milliseconds StreamSource::kSocketTimeout;

StreamSource::~StreamSource() {
    Close();
}

std::string StreamSource::ErrorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

void StreamSource::InitNetwork() {
    avformat_network_init();
    av_log_set_level(AV_LOG_ERROR);
    FfmpegReports::Install();
}

void StreamSource::ReleaseNetwork() {
    avformat_network_deinit();
}

StreamOptions StreamOptions::FromPacked(int packed) {
    StreamOptions o;
    o.transport = LuPreviewTransport(packed);
    o.max_behind_ms = LuPreviewMaxBehindMs(packed);
    return o;
}

int StreamSource::Open(const std::string& url, const StreamOptions& options) {
    FfmpegReports::ThreadScope scope(&reports_);
    url_ = url;
    options_ = options;
    reports_.SetOpening(true);
    bool params_missing = false;
    int ret = OpenInput(url, true, &params_missing);
    if (ret == 0 && params_missing) {
        // The first packets did not say what the picture is (no parameter sets in the
        // session description, a stream joined between key frames, a format whose streams
        // show up later): probe the way FFmpeg does by default.
        LU_DEBUG("no picture parameters after a quick probe, probing at length: {}",
                 lu::RedactUrl(url));
        Close();
        ret = OpenInput(url, false, &params_missing);
    }
    reports_.SetOpening(false);
    return ret;
}

int StreamSource::OpenInput(const std::string& url, bool quick, bool* params_missing) {
    *params_missing = false;
    SetIoDeadline(kOpenLimit);
    format_ctx_ = avformat_alloc_context();
    if (format_ctx_ == nullptr) return -1;
    reports_.Attach(format_ctx_);
    format_ctx_->interrupt_callback.callback = &StreamSource::InterruptCallback;
    format_ctx_->interrupt_callback.opaque = this;

    AVDictionary* opts = nullptr;
    const std::string socket_timeout_us =
        std::to_string(std::chrono::microseconds(kSocketTimeout).count());
    // The RTSP demuxer names its socket time-out "timeout"; other protocols would read
    // that name differently (RTMP takes it as a listen time-out), so they get the
    // generic one.
    if (StartsWith(url, "rtsp://") || StartsWith(url, "rtsps://")) {
        av_dict_set(&opts, "timeout", socket_timeout_us.c_str(), 0);
        // Without a choice FFmpeg tries UDP first, which loses packets on a loaded network
        // and, where UDP is blocked, costs a time-out on every open before it falls back.
        if (options_.transport == LU_RTSP_TRANSPORT_TCP) {
            av_dict_set(&opts, "rtsp_transport", "tcp", 0);
        } else if (options_.transport == LU_RTSP_TRANSPORT_UDP) {
            av_dict_set(&opts, "rtsp_transport", "udp", 0);
        }
    } else {
        av_dict_set(&opts, "rw_timeout", socket_timeout_us.c_str(), 0);
    }
    // The frame rate is never used: guessing it alone costs a second of stream by default.
    av_dict_set(&opts, "fpsprobesize", "0", 0);
    if (quick) {
        // A camera's session description or first key frame carries all the decoder needs;
        // reading on would only delay the first picture.
        av_dict_set(&opts, "probesize", "32", 0);
        av_dict_set(&opts, "analyzeduration", "0", 0);
    }
    int ret = avformat_open_input(&format_ctx_, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        LU_DEBUG("open {}: {}", lu::RedactUrl(url), ErrorText(ret));
        LU_ERROR(
            "Couldn't open input stream."
            "\xa3\xa8\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xca\xe4\xc8\xeb\xc1\xf7\xa3\xa9");
        format_ctx_ = nullptr;
        return -1;
    }
    ret = avformat_find_stream_info(format_ctx_, nullptr);
    if (ret < 0) {
        LU_DEBUG("probe {}: {}", lu::RedactUrl(url), ErrorText(ret));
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
        // The one line a camera with a codec this FFmpeg lacks leaves: it says which.
        LU_ERROR(
            "Codec not found.\xa3\xa8\xc3\xbb\xd3\xd0\xd5\xd2\xb5\xbd\xbd\xe2\xc2\xeb\xc6\xf7"
            " - no decoder for video codec \"{}\" of {}",
            avcodec_get_name(par->codec_id), lu::RedactUrl(url));
        return -1;
    }
    codec_ctx_ = avcodec_alloc_context3(codec);
    if (codec_ctx_ == nullptr) return -1;
    reports_.Attach(codec_ctx_);
    if (avcodec_parameters_to_context(codec_ctx_, par) < 0) return -1;
    const int others = g_open_decoders_.load();
    codec_ctx_->thread_count = DecoderThreads(
        par->width, par->height, others, static_cast<int>(std::thread::hardware_concurrency()));
    ret = avcodec_open2(codec_ctx_, codec, nullptr);
    if (ret < 0) {
        LU_DEBUG("open decoder {}: {}", codec->name, ErrorText(ret));
        LU_ERROR(
            "Could not open codec."
            "\xa3\xa8\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xbd\xe2\xc2\xeb\xc6\xf7\xa3\xa9");
        return -1;
    }
    ++g_open_decoders_;
    counted_decoder_ = true;
    LU_DEBUG("decoder {} for {}x{} on {} thread(s), {} other stream(s) open", codec->name,
             par->width, par->height, codec_ctx_->thread_count, others);
    return 0;
}

void StreamSource::StartReading() {
    WatchSilenceFrom(Clock::now());
}

void StreamSource::WatchSilenceFrom(Clock::time_point now) {
    io_deadline_ns_.store(
        duration_cast<nanoseconds>((now + kSilenceLimit).time_since_epoch()).count(),
        std::memory_order_relaxed);
    last_delivery_ = now;
}

bool StreamSource::NextVideoPacket(AVPacket* packet) {
    FfmpegReports::ThreadScope scope(&reports_);
    last_packet_stale_ = false;
    while (!aborted_) {
        const Clock::time_point asked = Clock::now();
        int ret = av_read_frame(format_ctx_, packet);
        if (ret < 0) {
            if (aborted_) break;
            if (Clock::now() - last_delivery_ >= kSilenceLimit) {
                if (!Reopen()) break;
                StartReading();
                continue;
            }
            if (!WaitFor(kReadRetryDelay)) break;
            continue;
        }
        // A packet handed out only after a read waited the socket time-out in vain is what the
        // parsers held when they were flushed on that failed read (see last_packet_stale):
        // the silence goes on.
        const Clock::time_point got = Clock::now();
        if (got - asked >= kSocketTimeout) {
            last_packet_stale_ = true;
        } else {
            WatchSilenceFrom(got);
        }
        if (packet->stream_index == video_stream_index_) {
            av_packet_rescale_ts(packet, format_ctx_->streams[video_stream_index_]->time_base,
                                 AVRational{1, 1000000});
            return true;
        }
        last_packet_stale_ = false;
        av_packet_unref(packet);
    }
    return false;
}

bool StreamSource::Reopen() {
    LU_WARN("no data for {} ms, reopening {}", kSilenceLimit.count(), lu::RedactUrl(url_));
    milliseconds delay = kFirstRetryDelay;
    for (int attempt = 1; !aborted_; ++attempt) {
        int opened = -1;
        {
            auto decoding = LockDecoder();
            Close();
            opened = Open(url_, options_);
            // A failed attempt leaves no decoder behind for the decoding thread to find.
            if (opened != 0) Close();
        }
        if (opened == 0) {
            ++reopen_count_;
            LU_INFO("stream reopened after {} attempt(s): {}", attempt, lu::RedactUrl(url_));
            return true;
        }
        LU_DEBUG("reopen attempt {} of {} failed, next in {} ms", attempt, lu::RedactUrl(url_),
                 delay.count());
        if (!WaitFor(delay)) break;
        delay = std::min(delay * 2, kMaxRetryDelay);
    }
    return false;
}

bool StreamSource::PictureTimeUs(const AVFrame* picture, int64_t* us) {
    const int64_t ts = picture->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return false;
    *us = ts;
    return true;
}

void StreamSource::Close() {
    FfmpegReports::ThreadScope scope(&reports_);
    if (counted_decoder_) {
        --g_open_decoders_;
        counted_decoder_ = false;
    }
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

void StreamSource::Abort() {
    {
        std::lock_guard<std::mutex> lk(wait_mutex_);
        aborted_ = true;
    }
    wait_cv_.notify_all();
}

bool StreamSource::WaitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(wait_mutex_);
    return !wait_cv_.wait_for(lk, d, [this] { return aborted_.load(); });
}

int StreamSource::InterruptCallback(void* source) {
    auto* self = static_cast<StreamSource*>(source);
    if (self->aborted_.load(std::memory_order_relaxed) &&
        !self->closing_.load(std::memory_order_relaxed)) {
        return 1;
    }
    return NowNs() > self->io_deadline_ns_.load(std::memory_order_relaxed) ? 1 : 0;
}

void StreamSource::SetIoDeadline(Clock::duration from_now) {
    io_deadline_ns_.store(NowNs() + duration_cast<nanoseconds>(from_now).count(),
                          std::memory_order_relaxed);
}
