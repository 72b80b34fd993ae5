// Draws decoded pictures, scaled to the window, into a foreign X11 window with SDL2.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <mutex>

struct AVFrame;
struct SwsContext;

// Adopts a window owned by the display program and shows pictures in it: scales each to
// the window's size in planar 4:2:0 and converts it to RGB straight into the window's
// surface, which SDL presents through XShm.
//
// Threads: Adopt and Release come from the player's control thread while no picture is
// drawn (before the pull thread starts, after it was joined); Draw from the pull thread;
// Resize from a window-event thread (the display program's GUI thread), at any time between
// Adopt and Release. Resize never waits for a picture: it moves the X window and hands the
// new geometry to the pull thread, whose next Draw adopts the window afresh at that size
// before it draws.
//
// Lock order: draw_mutex_, then pending_mutex_, then the process-wide SDL lock (SdlView owns
// it: SDL keeps process-wide state that is not safe against concurrent calls, and several
// views draw at once). resize_mutex_ comes before pending_mutex_ and is never held with
// draw_mutex_. The X connection's lock (XcbLink) is taken under resize_mutex_, never under
// the SDL lock.
class SdlView {
public:
    // Larger drawing sizes than this are refused by a resize.
    static constexpr int kMaxDrawSize = 16384;

    SdlView() = default;
    ~SdlView();
    SdlView(const SdlView&) = delete;
    SdlView& operator=(const SdlView&) = delete;

    // Once per process: SDL's hints and video. 0, or -1 when SDL cannot start.
    static int Init();

    // Takes over the X11 window |window| at its current size. 0, or -1 logged.
    int Adopt(unsigned int window);
    // The scratch picture the scaler writes into; false when out of memory.
    bool AllocateScratch();
    // Scales and presents |picture|. True when it was presented; |drawn| then holds the
    // size it was drawn at.
    bool Draw(const AVFrame* picture, SDL_Rect* drawn);
    // Moves and sizes the window within its parent at once; the next Draw adopts it afresh
    // at the new size. |w| and |h| are in 1..kMaxDrawSize. 0, or -1 logged when the X server
    // refused the move (nothing is handed over then).
    int Resize(int x, int y, int w, int h);
    // Releases SDL's objects, the scaler and the scratch picture; the X window stays.
    void Release();

    unsigned int window_id() const { return window_id_; }
    // How often Draw adopted the window afresh after resizes (once for several resizes
    // between two pictures). From any thread.
    int64_t readoptions() const { return readoptions_.load(std::memory_order_relaxed); }

private:
    // These run with the SDL lock held.
    void ReleaseDrawingLocked();
    int AdoptWindowLocked(int* w, int* h);
    bool PresentLocked();
    // These run with draw_mutex_ held.
    void ApplyPendingResize(const AVFrame* picture);
    bool PrepareBuffer();
    bool PrepareScaler(const AVFrame* picture);

    // Written by Adopt before the pull thread starts; read-only afterwards.
    unsigned int window_id_ = 0;
    // Written by the pull thread (Draw), read by anyone.
    std::atomic<int64_t> readoptions_{0};

    // Serialises Resize calls from several event threads, so the X window and the geometry
    // handed over end at the same, last request. Held for one X round trip.
    std::mutex resize_mutex_;

    // The geometry the window was moved to and SDL has not adopted yet. Written by Resize
    // (event thread); taken and cleared by Draw (pull thread); cleared by Adopt and Release
    // (control thread). A newer request replaces an older one not yet taken.
    std::mutex pending_mutex_;
    bool resize_pending_ = false;
    SDL_Rect pending_rect_{0, 0, 0, 0};

    // Guarded by the process-wide SDL lock: written by Adopt, Draw (which adopts a resized
    // window afresh) and Release.
    SDL_Window* window_ = nullptr;

    // Held by the pull thread while it adopts a resized window and scales and shows a
    // picture, and by Adopt, AllocateScratch and Release. Guards everything below.
    std::mutex draw_mutex_;
    SDL_Rect rect_{0, 0, 0, 0};  // the drawing size, the window's
    SwsContext* scaler_ = nullptr;
    int scaler_src_w_ = 0;  // what scaler_ was made for
    int scaler_src_h_ = 0;
    int scaler_src_fmt_ = -1;
    int scaler_dst_w_ = 0;
    int scaler_dst_h_ = 0;
    // The picture in the window's size, in the one-block IYUV layout IyuvToRgb (and SDL) convert
    // from (planes back to back, chroma pitch half the luma pitch); planes point into data[0].
    AVFrame* out_frame_ = nullptr;
    int buffer_w_ = 0;  // size of out_frame_'s buffer
    int buffer_h_ = 0;
};
