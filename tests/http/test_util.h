// Real clients for the HTTP tests: a raw loopback socket that speaks exactly the
// bytes a test gives it, and curl run without a shell.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Handed to posix_spawnp in RunProgram, so the child gets the test's own environment, PATH
// included.
extern char** environ;

namespace httptest {

struct RawResponse {
    int status = 0;
    std::string version;
    std::string reason;
    std::string head;  // status line and headers exactly as received
    // In the order received, with repeated names kept and leading spaces taken off the values.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Header names ignore case, as HTTP has it, and the first match wins. A missing header and an
    // empty one both give an empty string; HasHeader tells them apart.
    std::string Header(const std::string& name) const {
        for (const auto& h : headers) {
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        }
        return {};
    }
    bool HasHeader(const std::string& name) const {
        for (const auto& h : headers) {
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
        }
        return false;
    }
};

// Blocking socket with 10 s send and receive time-outs, so no test can hang on it.
class RawClient {
public:
    RawClient() = default;
    // Not copyable, because two objects holding the same descriptor would both close it.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { Close(); }

    // Can be called again on the same object: the old connection and its buffered bytes are
    // dropped first. The time-outs are set before connect because on Linux the send time-out
    // limits connecting as well.
    bool Connect(unsigned short port, int timeout_seconds = 10) {
        Close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        timeval tv{timeout_seconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        int one = 1;
        // Sends small writes at once, without Nagle's algorithm holding them back to join them
        // with later ones.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            Close();
            return false;
        }
        return true;
    }

    // The client never binds, so the kernel picks this port on connecting; ask only while
    // connected.
    unsigned short LocalPort() const {
        sockaddr_in addr{};
        socklen_t len = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }

    // One send call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
    // peer into a false result where SIGPIPE would end the test program. After false, part of the
    // data may have gone out.
    bool Send(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads one response; the bytes after it stay buffered for the next call.
    // The answer to a HEAD request has no body whatever its length says.
    bool ReadResponse(RawResponse& out, bool head_request = false) {
        out = RawResponse();
        size_t end;
        // Looks in the buffer before receiving, so a pipelined response that came in with the one
        // before needs no further read.
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) return false;
        }
        // Keeps the CR LF of the last header, so the loop below finds an end for each line. For
        // "HTTP/1.1 200 OK", "A: b" and the blank line, end is 21: the head takes 23 bytes and 25
        // leave the buffer.
        out.head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        size_t line_end = out.head.find("\r\n");
        const std::string status_line = out.head.substr(0, line_end);
        // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, so the status is the 3 characters from
        // 9. The reason is all the rest and may hold spaces, as in "Not Found"; it is empty when
        // there is no second space.
        const size_t sp1 = status_line.find(' ');
        const size_t sp2 = status_line.find(' ', sp1 + 1);
        out.version = status_line.substr(0, sp1);
        out.status = std::atoi(status_line.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
        out.reason = sp2 == std::string::npos ? "" : status_line.substr(sp2 + 1);
        size_t pos = line_end + 2;
        while (pos < out.head.size()) {
            const size_t eol = out.head.find("\r\n", pos);
            const std::string line = out.head.substr(pos, eol - pos);
            const size_t colon = line.find(':');
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            out.headers.emplace_back(line.substr(0, colon), value);
            pos = eol + 2;
        }
        // An interim 1xx answer ends with its head; the final response stays buffered for the next
        // call.
        if (head_request || (out.status >= 100 && out.status < 200)) return true;
        if (out.HasHeader("Content-Length")) {
            const size_t length = std::stoul(out.Header("Content-Length"));
            while (buffer_.size() < length) {
                if (!Fill()) return false;
            }
            out.body = buffer_.substr(0, length);
            buffer_.erase(0, length);
            return true;
        }
        // Delimited by the end of the connection.
        while (Fill()) {
        }
        out.body = buffer_;
        buffer_.clear();
        return true;
    }

    // True when the peer closed (EOF or reset) before the receive time-out.
    bool WaitClosed() {
        // Throws away what still arrives while waiting. A receive time-out sets a different errno
        // from ECONNRESET and so gives false.
        char tmp[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, tmp, sizeof(tmp), 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

    // Tells the peer that no more input comes, while its answers can still be read.
    void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // Left in place, these bytes would be taken for the start of the next connection's
        // response.
        buffer_.clear();
    }

    int fd() const { return fd_; }

private:
    // One recv call appended to the buffer. End of stream, error and time-out all give false, and
    // callers can't tell them apart.
    bool Fill() {
        char tmp[16384];
        const ssize_t n = ::recv(fd_, tmp, sizeof(tmp), 0);
        if (n <= 0) return false;
        buffer_.append(tmp, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
};

inline bool CanConnect(unsigned short port) {
    RawClient c;
    return c.Connect(port, 2);
}

// Runs a program with |argv| (no shell), returns its exit status and stdout.
inline int RunProgram(const std::vector<std::string>& argv, std::string* out) {
    int pipefd[2];
    // Close-on-exec keeps both pipe ends out of the child, apart from the copy that dup2 makes on
    // its stdout.
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the read loop: while the parent holds a write end, read would never report
    // end of file.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return -1;
    }
    char tmp[8192];
    ssize_t n;
    // Empties the pipe before waiting for the child, which would otherwise block on a full pipe
    // and never exit. With a null out the bytes are read and dropped.
    while ((n = read(pipefd[0], tmp, sizeof(tmp))) > 0) {
        if (out != nullptr) out->append(tmp, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, the same as one that couldn't be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// curl with a hard time limit; returns the body, sets |code| to the HTTP status.
inline std::string Curl(std::vector<std::string> extra, const std::string& url, int* code,
                        int* exit_status = nullptr) {
    std::vector<std::string> argv{"curl", "-s", "--max-time", "20",
                                  "-o",   "-",  "-w",         "\n%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    std::string out;
    const int rc = RunProgram(argv, &out);
    if (exit_status != nullptr) *exit_status = rc;
    // The status follows the last newline, so newlines in the body survive: "a\nb\n200" gives body
    // "a\nb" and code 200. With no newline at all the code is 0.
    const size_t nl = out.rfind('\n');
    if (code != nullptr) *code = nl == std::string::npos ? 0 : std::atoi(out.c_str() + nl + 1);
    return nl == std::string::npos ? out : out.substr(0, nl);
}

inline std::string Request(const std::string& method, const std::string& target,
                           const std::string& body = {},
                           const std::vector<std::string>& extra_headers = {}) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : extra_headers) r += h + "\r\n";
    // A POST without a body still states its length, as "Content-Length: 0"; other methods leave
    // the header out when the body is empty.
    if (!body.empty() || method == "POST")
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += "\r\n" + body;
    return r;
}

// A flag a test can wait on with a deadline instead of sleeping.
class Latch {
public:
    // Nothing sets the flag back, so a waiter that comes later returns at once.
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers both an Open before the wait and a spurious wake-up. False means
        // the deadline passed with the latch still shut.
        return cv_.wait_for(lock, timeout, [this] { return open_; });
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace httptest
