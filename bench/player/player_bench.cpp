// Plays the test camera's 720p25 and 1080p25 clips through libLuSdk and the real TQ plug-in
// into X11 windows of wall cells and prints what it costs: CPU per displayed picture,
// pictures displayed against pictures sent, memory per preview, time to the first picture,
// and the FFmpeg decode-only floor for the same stream.
//
// Run under an X display (". scripts/xvfb-env.sh"), as root (the camera binds port 554):
//   build/bin/player_bench [--seconds N] [--only NAME] [--scalers] [--resizes N]
// or, with a 720p clip of the test camera at hand and an X display, no camera needed:
//   build/bin/player_bench --enlarge [--clip FILE] [--shots DIR]
// and for a 4K clip shrunk into a 1x1 cell (CPU, elapsed time and PSNR of swscale's ways):
//   build/bin/player_bench --shrink --clip build/test-clips/testsrc2_3840x2160_..._4s.h265
//
// --resizes N: only the cost of a resize event on the caller's (the wall's GUI) thread: N
// resizes of a playing 1x1 cell (1080p25 into 1912x1006), one every 20 ms as a dragged wall
// sends them, timed around LU_SDK_PushDevEvent.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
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
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LUSDK.h"
#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "PlayerTestSupport.h"
#include "SdlView.h"
#include "XcbLink.h"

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
    {"720p25", lutest::net::kPlayerBench720Camera.address, "1280x720", 2000},
    {"1080p25", lutest::net::kPlayerBench1080Camera.address, "1920x1080", 4000},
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

// How a picture reaches a cell larger than itself: |prescale| 0 hands the decoded picture
// to the player's view, which enlarges it itself; otherwise swscale enlarges it to the cell
// first with these flags and it is drawn 1:1, by the player's view or, with |texture|, the
// way the player drew before: an IYUV texture of SDL's software renderer.
struct Enlargement {
    const char* name;
    int prescale;
    bool texture;
};

// Draws pictures 1:1 into a window through SDL's software renderer and an IYUV texture.
class TextureDrawing {
public:
    TextureDrawing(Window win, int w, int h) {
        window_ = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(win)));
        if (window_ != nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_ != nullptr) {
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV,
                                         SDL_TEXTUREACCESS_STREAMING, w, h);
        }
    }
    ~TextureDrawing() {
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }
    TextureDrawing(const TextureDrawing&) = delete;
    TextureDrawing& operator=(const TextureDrawing&) = delete;

    void Draw(const AVFrame* picture) {
        if (texture_ == nullptr) return;
        SDL_UpdateYUVTexture(texture_, nullptr, picture->data[0], picture->linesize[0],
                             picture->data[1], picture->linesize[1], picture->data[2],
                             picture->linesize[2]);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
};

// Draws |frames| into a fresh w x h window. |cpu_ms| gets the CPU per picture (prescaling
// included) over |reps| passes, |shots| the window's content after each picture of the
// first pass.
void DrawEnlarged(lutest::XDisplay& x, const std::vector<AVFrame*>& frames, int w, int h,
                  const Enlargement& e, int reps, double* cpu_ms,
                  std::vector<lutest::Picture>* shots) {
    Window win = x.CreateWindow(x.root(), 0, 0, w, h, 0);
    SdlView view;
    std::unique_ptr<TextureDrawing> texture;
    if (e.texture) texture = std::make_unique<TextureDrawing>(win, w, h);
    if (!e.texture && (view.Adopt(static_cast<unsigned>(win)) != 0 || !view.AllocateScratch())) {
        std::printf("cannot draw into a %dx%d window\n", w, h);
        x.DestroyWindow(win);
        return;
    }
    AVFrame* big = av_frame_alloc();
    big->format = AV_PIX_FMT_YUV420P;
    big->width = w;
    big->height = h;
    av_frame_get_buffer(big, 32);
    const AVFrame* f0 = frames[0];
    SwsContext* sws =
        e.prescale ? sws_getContext(f0->width, f0->height, AV_PIX_FMT_YUV420P, w, h,
                                    AV_PIX_FMT_YUV420P, e.prescale, nullptr, nullptr, nullptr)
                   : nullptr;
    double cpu = 0;
    for (int r = 0; r < reps; ++r) {
        for (AVFrame* f : frames) {
            double t0 = ThreadCpuMs();
            const AVFrame* shown = f;
            if (sws != nullptr) {
                sws_scale(sws, f->data, f->linesize, 0, f->height, big->data, big->linesize);
                shown = big;
            }
            SDL_Rect drawn{};
            if (texture) {
                texture->Draw(shown);
            } else {
                view.Draw(shown, &drawn);
            }
            cpu += ThreadCpuMs() - t0;
            if (r == 0 && shots != nullptr) shots->push_back(x.Grab(win));
        }
    }
    *cpu_ms = cpu / (reps * static_cast<double>(frames.size()));
    sws_freeContext(sws);
    av_frame_free(&big);
    view.Release();
    texture.reset();
    x.DestroyWindow(win);
}

double Luma(uint32_t p) {
    return (77.0 * ((p >> 16) & 0xff) + 150.0 * ((p >> 8) & 0xff) + 29.0 * (p & 0xff)) / 256.0;
}

// PSNR over R, G and B, and SSIM of the luma in 8x8 windows, of |b| against |a|.
void Compare(const lutest::Picture& a, const lutest::Picture& b, double* psnr, double* ssim) {
    double se = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        for (int shift = 0; shift <= 16; shift += 8) {
            double d = static_cast<double>((a.px[i] >> shift) & 0xff) -
                       static_cast<double>((b.px[i] >> shift) & 0xff);
            se += d * d;
        }
    }
    double mse = se / (3.0 * static_cast<double>(a.px.size()));
    *psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    int windows = 0;
    for (int y0 = 0; y0 + 8 <= a.h; y0 += 8) {
        for (int x0 = 0; x0 + 8 <= a.w; x0 += 8) {
            double ma = 0, mb = 0, va = 0, vb = 0, cov = 0;
            for (int y = y0; y < y0 + 8; ++y) {
                for (int x = x0; x < x0 + 8; ++x) {
                    size_t i = static_cast<size_t>(y) * static_cast<size_t>(a.w) + x;
                    double la = Luma(a.px[i]), lb = Luma(b.px[i]);
                    ma += la;
                    mb += lb;
                    va += la * la;
                    vb += lb * lb;
                    cov += la * lb;
                }
            }
            ma /= 64;
            mb /= 64;
            va = va / 64 - ma * ma;
            vb = vb / 64 - mb * mb;
            cov = cov / 64 - ma * mb;
            sum +=
                ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    }
    *ssim = windows ? sum / windows : 0;
}

// A w x h piece of |p| from (x0, y0), as a binary PPM.
void WritePpm(const lutest::Picture& p, int x0, int y0, int w, int h, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            lutest::Rgb c = p.At(x, y);
            unsigned char rgb[3] = {static_cast<unsigned char>(c.r),
                                    static_cast<unsigned char>(c.g),
                                    static_cast<unsigned char>(c.b)};
            std::fwrite(rgb, 1, 3, f);
        }
    }
    std::fclose(f);
}

// The cost and the look of each way of drawing a picture into a cell, against the way the
// player drew before (its own scaler, then an IYUV texture of SDL's software renderer).
// Passes alternate between the ways, so a machine whose load changes meanwhile treats them
// alike. |clip| is enlarged into a 1x1 cell and shrunk into 2x2 and 4x4 cells, the 640x360
// clip of the tests enlarged into a 2x2 cell.
int CompareEnlargements(const std::string& clip, const std::string& shots_dir) {
    std::string why;
    if (SdlView::Init() != 0 || !XcbLink::Connect(&why)) {
        std::printf("no display: %s\n", why.c_str());
        return 1;
    }
    lutest::XDisplay x;
    const Enlargement kWays[] = {{"scaler, IYUV texture (before)", SWS_BICUBIC, true},
                                 {"player's view (window surface)", 0, false},
                                 {"bilinear, window surface", SWS_BILINEAR, false},
                                 {"fast bilinear, window surface", SWS_FAST_BILINEAR, false}};
    // |flags|: what the player scales with into that cell, which the texture way copies.
    const std::string small =
        std::string(LU_CAMERA_CLIP_DIR) + "/testsrc2_640x360_25fps_yuv420p_500k_4s.h264";
    const struct {
        std::string clip;
        int w, h, flags;
    } kCells[] = {{clip, 1912, 1006, SWS_BICUBIC},
                  {small, 953, 500, SWS_BICUBIC},
                  {clip, 953, 500, SWS_BILINEAR},
                  {clip, 474, 247, SWS_AREA}};
    const int kPasses = 3;
    for (const auto& cell : kCells) {
        std::vector<AVFrame*> frames = DecodeClip(cell.clip, 50);
        if (frames.empty()) {
            std::printf("cannot decode %s (the wall benchmark and the tests make the clips)\n",
                        cell.clip.c_str());
            return 1;
        }
        std::vector<std::vector<lutest::Picture>> shots(std::size(kWays));
        std::vector<double> cpu(std::size(kWays), 0);
        for (int pass = 0; pass < kPasses; ++pass) {
            for (size_t i = 0; i < std::size(kWays); ++i) {
                double ms = 0;
                Enlargement way = kWays[i];
                if (way.texture) way.prescale = cell.flags;
                DrawEnlarged(x, frames, cell.w, cell.h, way, 1, &ms,
                             pass == 0 ? &shots[i] : nullptr);
                cpu[i] += ms / kPasses;
            }
        }
        std::printf("%dx%d -> %dx%d, %zu pictures x %d passes, against the IYUV texture way:\n",
                    frames[0]->width, frames[0]->height, cell.w, cell.h, frames.size(), kPasses);
        for (size_t i = 0; i < std::size(kWays); ++i) {
            double psnr = 0, ssim = 0;
            for (size_t k = 0; k < shots[i].size(); ++k) {
                double p = 0, s = 0;
                Compare(shots[0][k], shots[i][k], &p, &s);
                psnr += p / static_cast<double>(shots[i].size());
                ssim += s / static_cast<double>(shots[i].size());
            }
            std::printf("  %-34s %6.3f ms/picture  PSNR %5.1f dB  SSIM %.4f\n", kWays[i].name,
                        cpu[i], psnr, ssim);
            if (!shots_dir.empty() && shots[i].size() > 20) {
                char path[512];
                std::snprintf(path, sizeof path, "%s/enlarge_%dx%d_%zu.ppm", shots_dir.c_str(),
                              cell.w, cell.h, i);
                // The corner with the clock's digits and the start of the diagonal.
                WritePpm(shots[i][20], 0, 0, 480, 270, path);
            }
        }
        std::fflush(stdout);
        for (AVFrame* f : frames) av_frame_free(&f);
    }
    return 0;
}

// One way of shrinking a 4K picture into a 1x1 cell: swscale's |flags| on |threads| slice
// threads (swscale's own, through sws_scale_frame).
struct Shrink {
    const char* name;
    int flags;
    int threads;
};

// Shrinks |frames| into w x h yuv420p |reps| times. |cpu_ms| and |wall_ms| get the process
// CPU and the elapsed time per picture; |out|, when given, the first pass's pictures.
void ShrinkAll(const std::vector<AVFrame*>& frames, int w, int h, const Shrink& way, int reps,
               double* cpu_ms, double* wall_ms, std::vector<AVFrame*>* out) {
    const AVFrame* f0 = frames[0];
    SwsContext* sws = sws_alloc_context();
    av_opt_set_int(sws, "srcw", f0->width, 0);
    av_opt_set_int(sws, "srch", f0->height, 0);
    av_opt_set_int(sws, "src_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(sws, "dstw", w, 0);
    av_opt_set_int(sws, "dsth", h, 0);
    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(sws, "sws_flags", way.flags, 0);
    av_opt_set_int(sws, "threads", way.threads, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
        std::printf("    %s: swscale refused\n", way.name);
        sws_freeContext(sws);
        return;
    }
    double cpu0 = CpuMs();
    auto t0 = Clock::now();
    for (int r = 0; r < reps; ++r) {
        for (AVFrame* f : frames) {
            AVFrame* dst = av_frame_alloc();
            dst->format = AV_PIX_FMT_YUV420P;
            dst->width = w;
            dst->height = h;
            av_frame_get_buffer(dst, 32);
            sws_scale_frame(sws, dst, f);
            if (out != nullptr && r == 0) {
                out->push_back(dst);
            } else {
                av_frame_free(&dst);
            }
        }
    }
    const double n = static_cast<double>(reps) * static_cast<double>(frames.size());
    *cpu_ms = (CpuMs() - cpu0) / n;
    *wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
    sws_freeContext(sws);
}

// PSNR over the three planes of |b| against |a|, both w x h yuv420p.
double PsnrYuv(const AVFrame* a, const AVFrame* b) {
    double se = 0;
    double n = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane ? (a->width + 1) / 2 : a->width;
        const int ph = plane ? (a->height + 1) / 2 : a->height;
        for (int y = 0; y < ph; ++y) {
            const uint8_t* ra = a->data[plane] + static_cast<ptrdiff_t>(y) * a->linesize[plane];
            const uint8_t* rb = b->data[plane] + static_cast<ptrdiff_t>(y) * b->linesize[plane];
            for (int x = 0; x < pw; ++x) {
                const double d = static_cast<double>(ra[x]) - rb[x];
                se += d * d;
            }
        }
        n += static_cast<double>(pw) * ph;
    }
    return se > 0 ? 10 * std::log10(255.0 * 255.0 / (se / n)) : 99;
}

// The cost and the look of each way of shrinking a 4K picture into a 1x1 cell of a 1080p
// screen, against swscale's bicubic and against the area averaging the player uses. Passes
// alternate between the ways, so a machine whose load changes meanwhile treats them alike.
int CompareShrinks(const std::string& clip) {
    const int w = 1912, h = 1006;
    std::vector<AVFrame*> frames = DecodeClip(clip, 12);
    if (frames.empty()) {
        std::printf("cannot decode %s (the wall benchmark makes the 4K clips)\n", clip.c_str());
        return 1;
    }
    const Shrink kWays[] = {{"bicubic", SWS_BICUBIC, 1},
                            {"area (player)", SWS_AREA, 1},
                            {"area, 2 threads", SWS_AREA, 2},
                            {"bilinear", SWS_BILINEAR, 1},
                            {"fast bilinear", SWS_FAST_BILINEAR, 1},
                            {"point", SWS_POINT, 1}};
    const size_t kCount = std::size(kWays);
    const int kPasses = 3;
    std::vector<std::vector<AVFrame*>> pictures(kCount);
    std::vector<double> cpu(kCount, 0), wall(kCount, 0);
    for (int pass = 0; pass < kPasses; ++pass) {
        for (size_t i = 0; i < kCount; ++i) {
            double c = 0, t = 0;
            ShrinkAll(frames, w, h, kWays[i], 1, &c, &t, pass == 0 ? &pictures[i] : nullptr);
            cpu[i] += c / kPasses;
            wall[i] += t / kPasses;
        }
    }
    std::printf("%dx%d -> %dx%d yuv420p, %zu pictures x %d passes:\n", frames[0]->width,
                frames[0]->height, w, h, frames.size(), kPasses);
    for (size_t i = 0; i < kCount; ++i) {
        double vs_bicubic = 0, vs_area = 0;
        const size_t n = pictures[i].size();
        for (size_t k = 0; k < n; ++k) {
            vs_bicubic += PsnrYuv(pictures[0][k], pictures[i][k]) / static_cast<double>(n);
            vs_area += PsnrYuv(pictures[1][k], pictures[i][k]) / static_cast<double>(n);
        }
        std::printf(
            "  %-16s CPU %6.2f ms/picture  elapsed %6.2f ms  PSNR vs bicubic %5.1f dB"
            "  vs area %5.1f dB\n",
            kWays[i].name, cpu[i], wall[i], vs_bicubic, vs_area);
    }
    for (auto& v : pictures) {
        for (AVFrame* f : v) av_frame_free(&f);
    }
    for (AVFrame* f : frames) av_frame_free(&f);
    return 0;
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
    bool enlarge = false;
    bool shrink = false;
    std::string clip =
        std::string(LU_CAMERA_CLIP_DIR) + "/testsrc2_1280x720_25fps_yuv420p_2000k_4s.h264";
    std::string shots_dir;
    int resizes = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--resizes") && i + 1 < argc) resizes = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--enlarge")) enlarge = true;
        if (!std::strcmp(argv[i], "--shrink")) shrink = true;
        if (!std::strcmp(argv[i], "--clip") && i + 1 < argc) clip = argv[++i];
        if (!std::strcmp(argv[i], "--shots") && i + 1 < argc) shots_dir = argv[++i];
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        if (!std::strcmp(argv[i], "--scalers")) scalers = true;
    }
    if (enlarge) return CompareEnlargements(clip, shots_dir);
    if (shrink) return CompareShrinks(clip);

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
