// Helpers of the wall tests: child processes that never outlive the test, a private Xvfb,
// a raw-socket HTTP client, a python http.server and screen grabs over Xlib.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LuReplyRecord.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Starts the processes a wall test needs and observes them from outside, through exit status, log,
// HTTP replies and screen pixels. Child forks, watches and kills one process; PrivateXvfb and
// FileServer each own a Child and add a wait for readiness. A typical test starts PrivateXvfb,
// puts its display() into the environment of the program under test, polls Accepts until the port
// answers, then uses Http and GrabScreen and judges the pictures with MeanBrightness and
// ChangedShare. Processes end with the objects that own them, so the order of declaration in a
// test decides the order of shutdown.
extern char** environ;

namespace walltest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls |done| every 50 ms until it holds or |timeout| passes. For state of other processes
// (a screen, a process table) that gives no notification.
inline bool PollUntil(const std::function<bool()>& done, milliseconds timeout) {
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout. A slow |done| is not interrupted and can stretch the wait beyond |timeout|.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(50));
    }
}

// A child process in its own process group; SIGTERM, then SIGKILL, on Stop or destruction,
// and SIGKILL when the test process dies. In sanitizer builds a report ends the child with a
// failure status that the test may not look at (a SIGTERM ends it anyway): once the child has
// ended, a report in its log fails the test.
class Child {
public:
    Child() = default;
    // The object owns the pid: a copy would signal and reap the same process a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    // |env| entries ("NAME=value") are added to the environment. |log_path| receives stdout
    // and stderr (empty: /dev/null). |pass_fd| >= 0 is handed to the child as fd 3.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& log_path, const std::string& cwd, std::string* error,
               int pass_fd = -1) {
        // An object can be started again. The old child is ended first, while log_path_ still
        // names its log, so that log is checked before the path is replaced.
        Stop();
        log_path_ = log_path;
        std::vector<std::string> args = argv;
        std::vector<char*> c_argv;
        // execve takes pointers to mutable characters. They point into |args|, which must stay
        // unchanged until the exec.
        for (auto& a : args) c_argv.push_back(&a[0]);
        c_argv.push_back(nullptr);
        // Built before the fork: after it only async-signal-safe calls are allowed.
        std::vector<std::string> envs;
        // An inherited variable that |env| also sets is left out, so the child does not get two
        // entries of one name: with DISPLAY=:0 inherited and DISPLAY=:7 in |env|, the first is
        // dropped.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& add : env) {
                replaced = replaced || add.substr(0, add.find('=')) == name;
            }
            if (!replaced) envs.push_back(entry);
        }
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> c_env;
        // Pointers are taken once |envs| is complete, because growing the vector could move its
        // strings.
        for (auto& e : envs) c_env.push_back(&e[0]);
        c_env.push_back(nullptr);
        const char* out_path = log_path.empty() ? "/dev/null" : log_path.c_str();
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            *error = std::string("fork: ") + std::strerror(errno);
            return false;
        }
        // Both sides of the fork call setpgid, so the group exists whichever runs first; Stop
        // signals the whole group and depends on it.
        if (pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers a parent that dies after the prctl call. If it died before,
            // the child already has another parent and leaves here.
            if (::getppid() != parent) ::_exit(127);
            const int out = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            // Done after the log redirection, because |out| may itself have got number 3; by now
            // its copies are in place and it can be overwritten.
            if (pass_fd >= 0) {
                ::dup2(pass_fd, 3);
            }
            // The log was opened before this, so a relative log path counts from the test's
            // directory, while a relative argv[0] counts from |cwd|. Status 126 means the
            // directory could not be entered, 127 that the exec failed.
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execve(c_argv[0], c_argv.data(), c_env.data());
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        // A failed exec does not make Start return false; it shows later as a child that ended
        // with status 127.
        pid_ = pid;
        return true;
    }

    // True once the child has ended; |status| is its exit status, or -signal.
    bool Wait(milliseconds timeout, int* status) {
        // False also when there is no child or when it was already reaped, for instance by
        // Running().
        if (pid_ <= 0) return false;
        int raw = 0;
        const bool ended = PollUntil(
            [&] {
                // With WNOHANG the result is 0 while the child runs, and the polling goes on.
                const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
                return r == pid_;
            },
            timeout);
        if (!ended) return false;
        // The pid is forgotten as soon as it is reaped, since the system may give the number to
        // another process. The raw status stays in |raw| for the decoding below: exit(2) gives 2,
        // death by SIGKILL gives -9.
        Ended();
        if (status != nullptr) {
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        }
        return true;
    }

    // This reaps a child that has ended and drops its exit status, so a later Wait() returns
    // false. Call Wait() when the status matters.
    bool Running() {
        if (pid_ <= 0) return false;
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            Ended();
            return false;
        }
        return true;
    }

    // Does nothing without a child, so it can be called repeatedly. The negative pid addresses the
    // process group, which reaches helpers the child started as well.
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        if (!Wait(milliseconds(5000), nullptr) && pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            Wait(milliseconds(5000), nullptr);
        }
        // If even SIGKILL did not let it be reaped in time, the child is given up, but its log is
        // still checked.
        if (pid_ > 0) Ended();
    }

    pid_t pid() const { return pid_; }

private:
    // Every way a child's end is noticed leads here: Wait, Running and Stop. Clearing log_path_ at
    // the end makes the scan happen once per start.
    void Ended() {
        pid_ = -1;
        if (log_path_.empty()) return;
        std::ifstream in(log_path_);
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                 ": runtime error: ", "WARNING: ThreadSanitizer"}) {
            const size_t at = log.find(mark);
            if (at != std::string::npos) {
                // The excerpt begins at the start of the line that holds the mark. On the first
                // line rfind finds nothing, and npos + 1 wraps to 0, the start of the log. The
                // loop stops at the first mark found, so one child adds at most one failure.
                ADD_FAILURE() << "sanitizer report in " << log_path_ << ":\n"
                              << log.substr(log.rfind('\n', at) + 1, 8000);
                break;
            }
        }
        log_path_.clear();
    }

    pid_t pid_ = -1;
    std::string log_path_;
};

// An Xvfb of our own, so that no other test's window can cover ours and ours (topmost ones
// included) cover nobody's.
class PrivateXvfb {
public:
    // Xvfb picks a free display number itself and writes it to the descriptor named by -displayfd
    // once it is ready, so tests running in parallel need not agree on numbers. -noreset keeps the
    // server from resetting when its last client leaves, as happens between two screen grabs.
    bool Start(std::string* error, int width = 1280, int height = 800) {
        int fds[2];
        if (::pipe(fds) != 0) {
            *error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const bool started = xvfb_.Start({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0",
                                          screen, "-nolisten", "tcp", "-noreset"},
                                         {}, "", "", error, fds[1]);
        ::close(fds[1]);
        // The test's own write end is closed by now. Otherwise the read below would never see end
        // of file if Xvfb died without reporting.
        if (!started) {
            ::close(fds[0]);
            return false;
        }
        std::string number;
        const auto deadline = Clock::now() + milliseconds(15000);
        // The number may arrive in pieces, so the newline marks it as complete: "1" followed by
        // "2\n" is display 12, not 1.
        while (number.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fds[0], POLLIN, 0};
            // A timeout or an interrupting signal goes back to the deadline check above.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            *error = "Xvfb did not report its display";
            xvfb_.Stop();
            return false;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        return true;
    }

    void Stop() { xvfb_.Stop(); }
    const std::string& display() const { return display_; }

private:
    Child xvfb_;
    std::string display_;
};

// |ok| means that a complete response arrived, whatever its status: a 404 has ok true. When |ok|
// is false, |error| holds the reason, and status and headers may already be filled in.
struct HttpReply {
    bool ok = false;
    std::string error;
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Returns a connected, non-blocking socket that the caller must close, or -1. |address| is a
// numeric IPv4 address; names are not resolved.
inline int ConnectTo(const char* address, unsigned short port, milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int soerr = 0;
        socklen_t len = sizeof soerr;
        // A failed connect also makes the socket writable, so SO_ERROR has to be read to tell
        // success from refusal.
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// The connection is closed without sending anything, so the server sees a client that leaves
// without a request.
inline bool Accepts(const char* address, unsigned short port) {
    const int fd = ConnectTo(address, port, milliseconds(1000));
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// One request on a fresh connection, bounded by |timeout| as a whole.
inline HttpReply Http(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& body = std::string(),
                      milliseconds timeout = milliseconds(15000), const char* address = "127.0.0.1",
                      const std::vector<std::string>& extra_headers = {}) {
    HttpReply reply;
    // Taken before connecting, so the time spent on the connection counts against the same limit.
    const auto deadline = Clock::now() + timeout;
    const int fd = ConnectTo(address, port, timeout);
    if (fd < 0) {
        reply.error = "connect failed";
        return reply;
    }
    std::string extra;
    // Entries are "Name: value" without a line end; the line break is put in front of each one
    // here.
    for (const std::string& header : extra_headers) extra += "\r\n" + header;
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + address + ":" +
                          std::to_string(port) + extra +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t sent = 0;
    std::string in;
    // npos stands for "not known yet" in both variables: the head is still incomplete, or no
    // Content-Length was seen.
    size_t head_end = std::string::npos;
    size_t content_length = std::string::npos;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            reply.error = "timed out";
            break;
        }
        // The request is sent in full before anything is read, so the socket is watched for one
        // direction at a time.
        pollfd p{fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        if (sent < request.size()) {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            // EAGAIN just means another round of poll. MSG_NOSIGNAL turns a closed peer into an
            // error here instead of a SIGPIPE that would kill the test.
            if (n < 0 && errno != EAGAIN) {
                reply.error = "send failed";
                break;
            }
            if (n > 0) sent += static_cast<size_t>(n);
            continue;
        }
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n > 0) in.append(buf, static_cast<size_t>(n));
        if (head_end == std::string::npos) {
            // The whole buffer is searched again, because the blank line may be split between two
            // reads.
            head_end = in.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const std::string head = in.substr(0, head_end);
                size_t line_end = head.find("\r\n");
                const std::string status_line = head.substr(0, line_end);
                const size_t sp1 = status_line.find(' ');
                const size_t sp2 = status_line.find(' ', sp1 + 1);
                // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, so three characters from 9 give
                // 200 and the rest from 13 is the reason.
                reply.status = std::atoi(status_line.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
                reply.reason = sp2 == std::string::npos ? "" : status_line.substr(sp2 + 1);
                // |line_end| is the line break in front of the next header, hence the + 2. The
                // last header has no break after it, so |next| becomes npos and ends the loop.
                while (line_end != std::string::npos && line_end < head.size()) {
                    const size_t next = head.find("\r\n", line_end + 2);
                    const std::string line =
                        head.substr(line_end + 2, next == std::string::npos ? std::string::npos
                                                                            : next - line_end - 2);
                    const size_t colon = line.find(':');
                    if (colon != std::string::npos) {
                        std::string name = line.substr(0, colon);
                        for (auto& c : name) c = static_cast<char>(std::tolower(c));
                        size_t v = colon + 1;
                        while (v < line.size() && line[v] == ' ') ++v;
                        // A repeated header keeps its last value.
                        reply.headers[name] = line.substr(v);
                    }
                    line_end = next;
                }
                auto it = reply.headers.find("content-length");
                if (it != reply.headers.end()) {
                    content_length = std::strtoul(it->second.c_str(), nullptr, 10);
                }
            }
        }
        // With a known length the reply is complete without waiting for the server to close, which
        // a kept-open connection would not do. With the head ending at 60 and a length of 12, 76
        // bytes are enough; the 4 is the blank line.
        if (head_end != std::string::npos && content_length != std::string::npos &&
            in.size() >= head_end + 4 + content_length) {
            reply.body = in.substr(head_end + 4, content_length);
            reply.ok = true;
            break;
        }
        if (n == 0) {
            // Without a Content-Length the end of the connection marks the end of the body. With
            // one, closing before all bytes came is an error.
            if (head_end != std::string::npos && content_length == std::string::npos) {
                reply.body = in.substr(head_end + 4);
                reply.ok = true;
            } else {
                reply.error = "connection closed early";
            }
            break;
        }
    }
    ::close(fd);
    if (reply.ok) {
        const auto type = reply.headers.find("content-type");
        lutest::RecordReply(method, target, reply.status,
                            type == reply.headers.end() ? std::string() : type->second, reply.body);
    }
    return reply;
}

// The whole screen of |display_name| as an RGB32 image; null on failure.
inline QImage GrabScreen(const std::string& display_name) {
    Display* dpy = XOpenDisplay(display_name.c_str());
    if (dpy == nullptr) return QImage();
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes attrs{};
    XGetWindowAttributes(dpy, root, &attrs);
    XImage* img = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    QImage out;
    if (img != nullptr) {
        out = QImage(attrs.width, attrs.height, QImage::Format_RGB32);
        for (int y = 0; y < attrs.height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < attrs.width; ++x) {
                // XGetPixel hides the image's byte order and padding. The shifts expect red, green
                // and blue in bits 16-23, 8-15 and 0-7, as on the 24-bit screen PrivateXvfb
                // starts: 0x336699 gives 0x33, 0x66 and 0x99.
                const unsigned long px = XGetPixel(img, x, y);
                line[x] = qRgb(static_cast<int>((px >> 16) & 0xff),
                               static_cast<int>((px >> 8) & 0xff), static_cast<int>(px & 0xff));
            }
        }
        XDestroyImage(img);
    }
    XCloseDisplay(dpy);
    return out;
}

// Mean of (r + g + b) / 3 over |r|.
inline double MeanBrightness(const QImage& img, const QRect& r) {
    // QRect's bottom() and right() are the last pixels inside, hence <= in both loops. The result
    // runs from 0 to 255, and an empty rectangle gives 0; |r| must lie inside the image.
    double sum = 0;
    long n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = img.pixel(x, y);
            sum += (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
            ++n;
        }
    }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

// Share of the pixels of |ra| in |a| that differ (by more than |tolerance| in some channel)
// from the pixel at the same offset of |rb| in |b|.
inline double ChangedShare(const QImage& a, const QRect& ra, const QImage& b, const QRect& rb,
                           int tolerance = 40) {
    // Serves two questions: one cell in two grabs shows movement, two cells in one grab show
    // whether their pictures differ. Rectangles of unequal size are compared over their common
    // width and height.
    long changed = 0;
    long n = 0;
    for (int y = 0; y < ra.height() && y < rb.height(); ++y) {
        for (int x = 0; x < ra.width() && x < rb.width(); ++x) {
            const QRgb p = a.pixel(ra.left() + x, ra.top() + y);
            const QRgb q = b.pixel(rb.left() + x, rb.top() + y);
            // A difference of exactly |tolerance| still counts as equal: with 40, a step from 100
            // to 140 is ignored and one to 141 is counted.
            if (std::abs(qRed(p) - qRed(q)) > tolerance ||
                std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance) {
                ++changed;
            }
            ++n;
        }
    }
    // For scale, a cell probe of the 2x2 wall is 448 x 230 = 103040 pixels, so the 0.003 limit for
    // a live picture takes 310 changed ones.
    return n > 0 ? static_cast<double>(changed) / static_cast<double>(n) : 0.0;
}

// Serves |dir| over HTTP with python's http.server on |address|:|port|.
class FileServer {
public:
    bool Start(const std::string& dir, const char* address, unsigned short port,
               std::string* error) {
        if (!server_.Start({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind",
                            address, "--directory", dir},
                           {}, "", "", error)) {
            return false;
        }
        // The poll also ends when python has exited, for instance because the port was taken, so
        // Running() is asked once more to tell the two apart.
        if (!PollUntil([&] { return Accepts(address, port) || !server_.Running(); },
                       milliseconds(15000)) ||
            !server_.Running()) {
            *error =
                "http.server did not start on " + std::string(address) + ":" + std::to_string(port);
            server_.Stop();
            return false;
        }
        return true;
    }
    void Stop() { server_.Stop(); }

private:
    Child server_;
};

// A socket listening on |address|:|port|; false when it cannot be had. |*fd| is the socket
// (or -1) either way, for the caller to close.
inline bool Listen(const char* address, unsigned short port, int backlog, int* fd) {
    *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*fd < 0) return false;
    // SO_REUSEADDR lets a test bind a port again while connections of an earlier run are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    return ::bind(*fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
           ::listen(*fd, backlog) == 0;
}

// A listening socket that never accepts nor answers: a peer that takes the connection and
// then stalls.
class StalledServer {
public:
    // The kernel completes connections into the backlog by itself, so a client's connect succeeds
    // although nothing calls accept. Start is meant for one call per object, since a second would
    // overwrite fd_ without closing it.
    bool Start(const char* address, unsigned short port) { return Listen(address, port, 8, &fd_); }
    ~StalledServer() {
        // Listen hands over the socket even when bind or listen failed, so this also cleans up
        // after a failed Start.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

}  // namespace walltest
