#include "SdlView.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "Logger.h"
#include "XcbLink.h"

namespace {

// SDL keeps process-wide state (its window list, X error handlers swapped in while a
// window surface is made) that is not safe against concurrent calls, and several views
// draw at once: every SDL call below is made under this lock.
std::mutex& SdlMutex() {
    static std::mutex g_sdl_mutex_;
    return g_sdl_mutex_;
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

}  // namespace

constexpr int SdlView::kMaxDrawSize;

SdlView::~SdlView() {
    Release();
}

int SdlView::Init() {
    // A software renderer otherwise presents through an OpenGL texture (llvmpipe on a
    // machine without GPU): several times the cost per picture and ~80 MiB more memory.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The plug-in lives inside the display program: SIGINT and SIGTERM stay its business.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::lock_guard<std::mutex> sdl(SdlMutex());
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) {
        // The player never plays sound: a machine without audio must still get pictures.
        LU_WARN("SDL without audio: {}", SDL_GetError());
        if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0) {
            LU_ERROR("Could not initialize SDL - {}", SDL_GetError());
            return -1;
        }
    }
    return 0;
}

int SdlView::Adopt(unsigned int window) {
    std::string why;
    if (!XcbLink::WindowExists(window, &why)) {
        LU_ERROR("SDL: SDL_CreateWindowFrom could not create window - exiting:{}", why);
        return -1;
    }
    window_id_ = window;
    {
        // The window is adopted at the size it has now.
        std::lock_guard<std::mutex> pending(pending_mutex_);
        resize_pending_ = false;
    }
    int w = 0, h = 0;
    {
        std::lock_guard<std::mutex> sdl(SdlMutex());
        if (AdoptWindowLocked(&w, &h) != 0) return -1;
    }
    std::lock_guard<std::mutex> draw(draw_mutex_);
    rect_ = SDL_Rect{0, 0, w, h};
    return 0;
}

int SdlView::AdoptWindowLocked(int* w, int* h) {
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

bool SdlView::AllocateScratch() {
    std::lock_guard<std::mutex> draw(draw_mutex_);
    if (out_frame_ == nullptr) out_frame_ = av_frame_alloc();
    return out_frame_ != nullptr;
}

void SdlView::Release() {
    {
        // A resize not yet applied has nothing left to apply to.
        std::lock_guard<std::mutex> pending(pending_mutex_);
        resize_pending_ = false;
    }
    {
        std::lock_guard<std::mutex> sdl(SdlMutex());
        ReleaseDrawingLocked();
    }
    std::lock_guard<std::mutex> draw(draw_mutex_);
    if (out_frame_ != nullptr) {
        av_freep(&out_frame_->data[0]);
        av_frame_free(&out_frame_);
    }
    buffer_w_ = buffer_h_ = 0;
    if (scaler_ != nullptr) {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
    }
}

void SdlView::ReleaseDrawingLocked() {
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

int SdlView::Resize(int x, int y, int w, int h) {
    std::lock_guard<std::mutex> serial(resize_mutex_);
    // The X window moves here and not with the re-adoption: one X round trip that never waits
    // on drawing, and a cell whose stream is stalled (no next picture) would otherwise keep
    // its window at the old geometry. A picture being presented meanwhile still has the old
    // size; the X server clips it to the window, so nothing lands outside the cell.
    std::string why;
    if (!XcbLink::MoveResize(window_id_, x, y, w, h, &why)) {
        LU_ERROR("resize of window 0x{:x} failed: {}", window_id_, why);
        return -1;
    }
    std::lock_guard<std::mutex> pending(pending_mutex_);
    resize_pending_ = true;
    pending_rect_ = SDL_Rect{x, y, w, h};
    return 0;
}

void SdlView::ApplyPendingResize(const AVFrame* picture) {
    SDL_Rect want{};
    {
        // Taken before SDL reads the window's size: a move after this hands over again.
        std::lock_guard<std::mutex> pending(pending_mutex_);
        if (!resize_pending_) return;
        resize_pending_ = false;
        want = pending_rect_;
    }
    rect_.w = want.w;
    rect_.h = want.h;
    if (scaler_ != nullptr) {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
    }
    bool full_range = false;
    LU_TRACE("pixFormat = {}", static_cast<int>(PlainPixelFormat(picture->format, &full_range)));
    // SDL learns the new size by adopting the window afresh.
    std::lock_guard<std::mutex> sdl(SdlMutex());
    ReleaseDrawingLocked();
    int adopted_w = 0, adopted_h = 0;
    if (AdoptWindowLocked(&adopted_w, &adopted_h) == 0) {
        rect_.w = adopted_w;
        rect_.h = adopted_h;
    }
}

bool SdlView::PrepareBuffer() {
    if (out_frame_->data[0] != nullptr && buffer_w_ == rect_.w && buffer_h_ == rect_.h) {
        return true;
    }
    av_freep(&out_frame_->data[0]);
    buffer_w_ = buffer_h_ = 0;
    if (av_image_alloc(out_frame_->data, out_frame_->linesize, rect_.w, rect_.h, AV_PIX_FMT_YUV420P,
                       32) < 0) {
        LU_ERROR("cannot allocate a {}x{} picture buffer", rect_.w, rect_.h);
        return false;
    }
    buffer_w_ = rect_.w;
    buffer_h_ = rect_.h;
    return true;
}

bool SdlView::PrepareScaler(const AVFrame* picture) {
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

bool SdlView::Draw(const AVFrame* picture, SDL_Rect* drawn) {
    std::lock_guard<std::mutex> draw(draw_mutex_);
    ApplyPendingResize(picture);
    if (rect_.w <= 0 || rect_.h <= 0) return false;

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
        if (out_frame_ == nullptr || !PrepareBuffer() || !PrepareScaler(picture)) return false;
        sws_scale(scaler_, picture->data, picture->linesize, 0, picture->height, out_frame_->data,
                  out_frame_->linesize);
        for (int i = 0; i < 3; ++i) {
            planes[i] = out_frame_->data[i];
            pitches[i] = out_frame_->linesize[i];
        }
    }

    std::lock_guard<std::mutex> sdl(SdlMutex());
    if (renderer_ == nullptr) return false;
    if (texture_ == nullptr || texture_w_ != rect_.w || texture_h_ != rect_.h) {
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                     rect_.w, rect_.h);
        texture_w_ = texture_ ? rect_.w : 0;
        texture_h_ = texture_ ? rect_.h : 0;
        if (texture_ == nullptr) {
            LU_ERROR("SDL: SDL_CreateTexture {}x{} - {}", rect_.w, rect_.h, SDL_GetError());
            return false;
        }
    }
    if (SDL_UpdateYUVTexture(texture_, nullptr, planes[0], pitches[0], planes[1], pitches[1],
                             planes[2], pitches[2]) != 0) {
        LU_ERROR("SDL: SDL_UpdateYUVTexture - {}", SDL_GetError());
        return false;
    }
    // The picture covers the whole window unless the window was resized behind our back;
    // only then is there anything to clear.
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    if (out_w != rect_.w || out_h != rect_.h) SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &rect_);
    SDL_RenderPresent(renderer_);
    *drawn = rect_;
    return true;
}
