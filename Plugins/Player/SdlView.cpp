#include "SdlView.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "IyuvToRgb.h"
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

// Luma pitch of the scaler's output, in bytes: a multiple of 64 makes the chroma pitch a
// multiple of 32, swscale's widest store.
constexpr int kPlaneAlign = 64;

}  // namespace

constexpr int SdlView::kMaxDrawSize;

SdlView::~SdlView() {
    Release();
}

int SdlView::Init() {
    // A window surface is otherwise shown through an OpenGL texture (llvmpipe on a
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
    // Made now rather than at the first picture, so a window SDL cannot draw into fails the
    // start instead of every picture.
    if (SDL_GetWindowSurface(window_) == nullptr) {
        LU_ERROR("SDL: SDL_GetWindowSurface - exiting:{}", SDL_GetError());
        return -1;
    }
    SDL_GetWindowSize(window_, w, h);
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
    // For an adopted window SDL drops only its own bookkeeping and the window's surface;
    // the X window stays.
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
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
    readoptions_.fetch_add(1, std::memory_order_relaxed);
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
    // The conversion (SDL's layout) finds the chroma planes from the luma pitch and the height
    // alone: they follow the luma plane with half its pitch. A luma pitch of kPlaneAlign keeps
    // every plane and line aligned for swscale's vector code.
    const int y_pitch = (rect_.w + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign;
    const int uv_pitch = y_pitch / 2;
    const int uv_h = (rect_.h + 1) / 2;
    const size_t y_size = static_cast<size_t>(y_pitch) * static_cast<size_t>(rect_.h);
    const size_t uv_size = static_cast<size_t>(uv_pitch) * static_cast<size_t>(uv_h);
    auto* block = static_cast<uint8_t*>(av_malloc(y_size + 2 * uv_size));
    if (block == nullptr) {
        LU_ERROR("cannot allocate a {}x{} picture buffer", rect_.w, rect_.h);
        return false;
    }
    out_frame_->data[0] = block;
    out_frame_->data[1] = block + y_size;
    out_frame_->data[2] = block + y_size + uv_size;
    out_frame_->linesize[0] = y_pitch;
    out_frame_->linesize[1] = uv_pitch;
    out_frame_->linesize[2] = uv_pitch;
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

    if (out_frame_ == nullptr || !PrepareBuffer()) return false;
    // A picture that already has the drawing size and layout is only gathered into one block.
    if (picture->format == AV_PIX_FMT_YUV420P && picture->color_range != AVCOL_RANGE_JPEG &&
        picture->width == rect_.w && picture->height == rect_.h) {
        av_image_copy(out_frame_->data, out_frame_->linesize,
                      const_cast<const uint8_t**>(picture->data), picture->linesize,
                      AV_PIX_FMT_YUV420P, rect_.w, rect_.h);
    } else {
        if (!PrepareScaler(picture)) return false;
        sws_scale(scaler_, picture->data, picture->linesize, 0, picture->height, out_frame_->data,
                  out_frame_->linesize);
    }

    std::lock_guard<std::mutex> sdl(SdlMutex());
    if (!PresentLocked()) return false;
    *drawn = rect_;
    return true;
}

bool SdlView::PresentLocked() {
    if (window_ == nullptr) return false;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) {
        LU_ERROR("SDL: SDL_GetWindowSurface - {}", SDL_GetError());
        return false;
    }
    // SDL learns a window's size only when it adopts the window (no one pumps its events),
    // so the surface has the drawing size; a picture of another size would not fit it.
    if (surface->w != rect_.w || surface->h != rect_.h) {
        LU_ERROR("SDL: window surface {}x{} for a {}x{} picture", surface->w, surface->h, rect_.w,
                 rect_.h);
        return false;
    }
    if (IyuvToRgb(rect_.w, rect_.h, out_frame_->data[0], out_frame_->linesize[0],
                  surface->format->format, surface->pixels, surface->pitch) != 0) {
        LU_ERROR("SDL: converting a {}x{} picture to {} - {}", rect_.w, rect_.h,
                 SDL_GetPixelFormatName(surface->format->format), SDL_GetError());
        return false;
    }
    if (SDL_UpdateWindowSurface(window_) != 0) {
        LU_ERROR("SDL: SDL_UpdateWindowSurface - {}", SDL_GetError());
        return false;
    }
    return true;
}
