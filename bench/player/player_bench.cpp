// Plays the test camera's 720p25 and 1080p25 clips through libLuSdk and the real TQ plug-in
// into X11 windows of wall cells and prints what it costs: CPU per displayed picture,
// pictures displayed against pictures sent, memory per preview, time to the first picture,
// and the FFmpeg decode-only floor for the same stream.
//
// Run under an X display (". scripts/xvfb-env.sh"), as root (the camera binds port 554):
//   build/bin/player_bench [--seconds N] [--only NAME] [--scalers] [--resizes N]
//
// --resizes N: only the cost of a resize event on the caller's (the wall's GUI) thread: N
// resizes of a playing 1x1 cell (1080p25 into 1912x1006), one every 20 ms as a dragged wall
// sends them, timed around LU_SDK_PushDevEvent.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/resource.h>
#include <time.h>

#include <cmath>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LUSDK.h"
#include "LuTestCamera.h"
#include "PlayerTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double CpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

double RssMiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

struct Clip {
    const char* name;
    const char* address;
    const char* size;
    int bitrate_kbit;
};

const Clip kClips[] = {
    {"720p25", "127.0.0.18", "1280x720", 2000},
    {"1080p25", "127.0.0.19", "1920x1080", 4000},
};
const int kFps = 25;
const int kMaxPreviews = 16;

// FFmpeg alone: read and decode the stream, one decoding thread, nothing drawn.
double DecodeFloorMs(const std::string& url, int seconds, int* frames_out) {
    AVFormatContext* fmt = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "timeout", "2000000", 0);
    if (avformat_open_input(&fmt, url.c_str(), nullptr, &opts) < 0) {
        av_dict_free(&opts);
        return -1;
    }
    av_dict_free(&opts);
    avformat_find_stream_info(fmt, nullptr);
    int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[vs]->codecpar);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    double cpu0 = CpuMs();
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vs && avcodec_send_packet(ctx, pkt) >= 0) {
            while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
        }
        av_packet_unref(pkt);
    }
    double cpu = CpuMs() - cpu0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    *frames_out = frames;
    return frames ? cpu / frames : -1;
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Decodes the first |count| pictures of a clip file.
std::vector<AVFrame*> DecodeClip(const std::string& path, int count) {
    std::vector<AVFrame*> frames;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return frames;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while (static_cast<int>(frames.size()) < count && av_read_frame(fmt, pkt) >= 0) {
        if (avcodec_send_packet(ctx, pkt) >= 0) {
            AVFrame* f = av_frame_alloc();
            while (avcodec_receive_frame(ctx, f) == 0) {
                frames.push_back(f);
                f = av_frame_alloc();
            }
            av_frame_free(&f);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return frames;
}

// What the scaling step costs and how close it comes to a careful Lanczos scale, for the
// algorithms swscale offers; the player uses SWS_BICUBIC.
void CompareScalers(const std::string& clip, int w, int h) {
    std::vector<AVFrame*> frames = DecodeClip(clip, 50);
    if (frames.empty()) {
        std::printf("cannot decode %s\n", clip.c_str());
        return;
    }
    const AVFrame* f0 = frames[0];
    auto scale_all = [&](int flags, std::vector<std::vector<uint8_t>>* luma, double* ms) {
        SwsContext* sws = sws_getContext(f0->width, f0->height, AV_PIX_FMT_YUV420P, w, h,
                                         AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
        uint8_t* dst[4];
        int ls[4];
        av_image_alloc(dst, ls, w, h, AV_PIX_FMT_YUV420P, 32);
        const int kReps = 4;
        double t0 = ThreadCpuMs();
        for (int r = 0; r < kReps; ++r) {
            for (AVFrame* f : frames) {
                sws_scale(sws, f->data, f->linesize, 0, f->height, dst, ls);
                if (luma && r == 0) {
                    std::vector<uint8_t> y(static_cast<size_t>(w) * h);
                    for (int row = 0; row < h; ++row) {
                        std::memcpy(&y[static_cast<size_t>(row) * w], dst[0] + row * ls[0], w);
                    }
                    luma->push_back(std::move(y));
                }
            }
        }
        *ms = (ThreadCpuMs() - t0) / (kReps * frames.size());
        av_freep(&dst[0]);
        sws_freeContext(sws);
    };
    std::vector<std::vector<uint8_t>> ref;
    double ref_ms = 0;
    scale_all(SWS_LANCZOS | SWS_ACCURATE_RND, &ref, &ref_ms);
    struct {
        const char* name;
        int flags;
    } algos[] = {{"bicubic", SWS_BICUBIC},
                 {"bilinear", SWS_BILINEAR},
                 {"area", SWS_AREA},
                 {"fast_bilinear", SWS_FAST_BILINEAR},
                 {"point", SWS_POINT}};
    std::printf("  %dx%d -> %dx%d yuv420p:\n", f0->width, f0->height, w, h);
    for (const auto& a : algos) {
        std::vector<std::vector<uint8_t>> out;
        double ms = 0;
        scale_all(a.flags, &out, &ms);
        double se = 0;
        size_t n = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            for (size_t k = 0; k < out[i].size(); ++k) {
                double d = static_cast<double>(out[i][k]) - ref[i][k];
                se += d * d;
                ++n;
            }
        }
        double psnr = se > 0 ? 10 * std::log10(255.0 * 255.0 / (se / n)) : 99;
        std::printf("    %-14s %6.3f ms/picture   PSNR-Y vs lanczos %5.1f dB\n", a.name, ms, psnr);
    }
    for (AVFrame* f : frames) av_frame_free(&f);
}

struct Result {
    double cpu_ms_per_frame = 0;
    long presented = 0;
    long decoded = 0;
    long sent = 0;
    double first_ms_median = 0;
    double first_ms_max = 0;
    double mib_per_preview = 0;
};

Result RunPreviews(int dev, lutest::XDisplay& x, lutest::LogCapture& log, int previews, int w,
                   int h, int seconds) {
    std::vector<Window> windows;
    for (int i = 0; i < previews; ++i) {
        int per_row = std::max(1, 1920 / w);
        windows.push_back(x.CreateWindow(x.root(), (i % per_row) * w, (i / per_row) * h, w, h, 0));
    }
    log.Clear();
    double rss0 = RssMiB();
    auto t0 = Clock::now();
    std::vector<int> handles(static_cast<size_t>(previews), -1);
    std::vector<std::thread> starters;
    for (int i = 0; i < previews; ++i) {
        starters.emplace_back([&, i] {
            std::string ch = std::to_string(i + 1);
            handles[static_cast<size_t>(i)] =
                LU_SDK_StartPreview(dev, ch.c_str(), 0, 0, static_cast<unsigned>(windows[i]));
        });
    }
    for (auto& t : starters) t.join();
    // Opening and probing are done; from here on the CPU goes to the pictures.
    double cpu0 = CpuMs();
    double rss_peak = rss0;
    auto end = t0 + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        rss_peak = std::max(rss_peak, RssMiB());
        std::this_thread::sleep_for(milliseconds(200));
    }
    for (int hdl : handles) {
        if (hdl >= 0) LU_SDK_StopPreview(hdl);
    }
    auto t1 = Clock::now();
    double cpu = CpuMs() - cpu0;
    for (Window win : windows) x.DestroyWindow(win);

    Result r;
    std::vector<double> firsts;
    std::regex stopped(R"(player stopped: (\d+) pictures decoded, (\d+) presented)");
    std::regex first(R"(first picture after (\d+) ms)");
    for (const auto& line : log.Lines()) {
        std::smatch m;
        if (std::regex_search(line, m, stopped)) {
            r.decoded += std::stol(m[1]);
            r.presented += std::stol(m[2]);
        } else if (std::regex_search(line, m, first)) {
            firsts.push_back(std::stod(m[1]));
        }
    }
    std::sort(firsts.begin(), firsts.end());
    if (!firsts.empty()) {
        r.first_ms_median = firsts[firsts.size() / 2];
        r.first_ms_max = firsts.back();
    }
    double secs = std::chrono::duration<double>(t1 - t0).count();
    r.sent = static_cast<long>(secs * kFps * previews);
    r.cpu_ms_per_frame = r.presented ? cpu / static_cast<double>(r.presented) : -1;
    r.mib_per_preview = (rss_peak - rss0) / previews;
    return r;
}

// The wall's GUI thread resizing a playing cell: how long each resize event holds it.
int RunResizes(int dev, lutest::XDisplay& x, lutest::LogCapture& log, int resizes) {
    const int kW = 1912, kH = 1006;
    Window win = x.CreateWindow(x.root(), 4, 70, kW, kH, 0);
    log.Clear();
    int h = LU_SDK_StartPreview(dev, "1", 0, 0, static_cast<unsigned>(win));
    if (h < 0 || !lutest::WaitUntil([&] { return log.Contains("first picture after"); },
                                    milliseconds(20000))) {
        std::fprintf(stderr, "the preview did not start\n");
        return 1;
    }
    std::vector<double> us;
    // The X server's own answer time at the same moments (Xvfb is one thread that also takes
    // every picture): the floor of anything that moves a window.
    std::vector<double> x_us;
    int failed = 0;
    for (int i = 0; i < resizes; ++i) {
        // A wall whose edge is dragged back and forth by a few pixels.
        const int d = (i % 8) * 2;
        const std::string text = "{\"x\":4,\"y\":70,\"width\":" + std::to_string(kW - d) +
                                 ",\"height\":" + std::to_string(kH - d) + "}";
        auto t0 = Clock::now();
        if (LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE, text.c_str()) != 0) ++failed;
        auto t1 = Clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        x.GetGeometry(win);
        x_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t1).count());
        std::this_thread::sleep_for(milliseconds(20));
    }
    LU_SDK_StopPreview(h);
    x.DestroyWindow(win);
    long presented = 0;
    std::regex stopped(R"(player stopped: \d+ pictures decoded, (\d+) presented)");
    for (const auto& line : log.Lines()) {
        std::smatch m;
        if (std::regex_search(line, m, stopped)) presented += std::stol(m[1]);
    }
    std::sort(us.begin(), us.end());
    std::sort(x_us.begin(), x_us.end());
    auto at = [](const std::vector<double>& v, double q) {
        return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
    };
    std::printf("resize events of a playing 1x1 cell (1080p25 into %dx%d), %d, one every 20 ms:\n",
                kW, kH, resizes);
    std::printf("  on the caller's thread: median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
                at(us, 0.5), at(us, 0.9), at(us, 0.99), us.back());
    std::printf(
        "  an X round trip beside:  median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
        at(x_us, 0.5), at(x_us, 0.9), at(x_us, 0.99), x_us.back());
    std::printf("  %d refused; %ld pictures presented meanwhile\n", failed, presented);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 15;
    std::string only;
    bool scalers = false;
    int resizes = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--resizes") && i + 1 < argc) resizes = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        if (!std::strcmp(argv[i], "--scalers")) scalers = true;
    }

    std::vector<std::unique_ptr<LuTestCamera>> cams;
    for (const Clip& c : kClips) {
        LuTestCamera::Options o;
        o.address = c.address;
        o.size = c.size;
        o.channels = kMaxPreviews;
        o.bitrate_kbit = c.bitrate_kbit;
        cams.push_back(std::make_unique<LuTestCamera>(o));
        std::string err;
        if (!cams.back()->Start(&err, milliseconds(120000))) {
            std::fprintf(stderr, "camera: %s\n", err.c_str());
            return 1;
        }
    }

    if (scalers) {
        std::printf("scaling step alone (one thread):\n");
        for (const Clip& c : kClips) {
            std::string clip = std::string(LU_CAMERA_CLIP_DIR) + "/testsrc2_" + c.size +
                               "_25fps_yuv420p_" + std::to_string(c.bitrate_kbit) + "k_4s.h264";
            CompareScalers(clip, 425, 211);
            CompareScalers(clip, 480, 270);
        }
        return 0;
    }

    lutest::XDisplay x;
    LU_SDK_Init();
    std::map<std::string, int> devs;
    for (const Clip& c : kClips) devs[c.name] = LU_SDK_LogOn(1, c.address, 554, "", "");
    Logger::Lo()->sinks()[0]->set_level(spdlog::level::off);  // keep the console readable
    Logger::Hi()->sinks()[0]->set_level(spdlog::level::err);
    auto log = lutest::AttachLogCapture();
    if (resizes > 0) {
        const int status = RunResizes(devs["1080p25"], x, *log, resizes);
        for (const auto& d : devs) LU_SDK_LogOff(d.second);
        return status;
    }

    std::map<std::string, double> floor;
    std::printf("decode-only floor (FFmpeg, 1 thread, %d s):\n", seconds);
    for (const Clip& c : kClips) {
        int frames = 0;
        floor[c.name] = DecodeFloorMs(cams[&c - kClips]->Url(1), seconds, &frames);
        std::printf("  %-8s %6.2f ms/frame (%d frames)\n", c.name, floor[c.name], frames);
    }

    struct Scenario {
        const char* name;
        const char* clip;
        int previews, w, h;
    } scenarios[] = {
        {"720p-2x2", "720p25", 1, 425, 211},     {"720p-4x4", "720p25", 1, 480, 270},
        {"1080p-2x2", "1080p25", 1, 425, 211},   {"1080p-4x4", "1080p25", 1, 480, 270},
        {"16x720p-4x4", "720p25", 16, 480, 270},
    };
    std::printf("\n%-12s %8s %8s %10s %10s %9s %9s %9s\n", "scenario", "ms/frame", "x floor",
                "displayed", "sent", "1st med", "1st max", "MiB/prev");
    for (const auto& s : scenarios) {
        if (!only.empty() && only != s.name) continue;
        Result r = RunPreviews(devs[s.clip], x, *log, s.previews, s.w, s.h, seconds);
        std::printf("%-12s %8.2f %8.2f %10ld %10ld %7.0fms %7.0fms %9.1f\n", s.name,
                    r.cpu_ms_per_frame, r.cpu_ms_per_frame / floor[s.clip], r.presented, r.sent,
                    r.first_ms_median, r.first_ms_max, r.mib_per_preview);
        std::fflush(stdout);
    }
    std::printf(
        "\nms/frame: CPU of this whole process per displayed picture, from the return of the\n"
        "starts (opening and probing done) to the stops (Xvfb not counted).\n"
        "sent: %d fps x previews x seconds from the first start to the last stop.\n",
        kFps);
    for (const auto& d : devs) LU_SDK_LogOff(d.second);
    return 0;
}
