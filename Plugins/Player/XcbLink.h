// The process's own X connection for checking and configuring the display program's windows.
#pragma once

#include <cstdint>
#include <string>

// A connection of our own beside SDL's: there an X error is just a reply, where SDL's Xlib
// connection would end the process. One for the process, made at Init and made again when
// it broke: making connections at the same time from several threads is not safe (libXau
// keeps the authority file name in a static buffer).
//
// Every call may come from any thread; all of them share one process-wide lock, held for
// one request and its reply (one X round trip), never across a call into SDL.
class XcbLink {
public:
    // Makes the connection unless it is up. False with |why| when the display cannot be
    // reached; a later call tries again.
    static bool Connect(std::string* why);
    // Whether |window| names a window. SDL_CreateWindowFrom on an id that names none raises
    // an X protocol error, and the default Xlib handler ends the process.
    static bool WindowExists(unsigned int window, std::string* why);
    // Moves and sizes |window| within its parent, and waits until the server applied it.
    static bool MoveResize(unsigned int window, int x, int y, int w, int h, std::string* why);

    // Whether a window is viewable, asked without waiting: Ask sends the question, Answer
    // (later, e.g. after a picture decoded) reads the reply. Owned by one thread.
    class Viewability {
    public:
        // Sends the question for |window| unless one is still unanswered.
        void Ask(unsigned int window);
        // The answer to the last question, or the last answer known when none is pending or
        // the connection broke meanwhile. A window that is gone counts as not viewable.
        bool Answer();

    private:
        bool pending_ = false;
        unsigned int sequence_ = 0;
        uint64_t generation_ = 0;  // of the connection the question went out on
        bool viewable_ = true;
    };
};
