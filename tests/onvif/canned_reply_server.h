// A loopback HTTP peer that answers every request with the same bytes: for replies that no
// real camera (nor the test camera) sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class CannedReplyServer {
public:
    CannedReplyServer(const char* address, unsigned short port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
              ::listen(fd_, 16) == 0;
        if (ok_) thread_ = std::thread([this] { Serve(); });
    }
    ~CannedReplyServer() {
        // Wakes the accept; the thread then ends.
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    CannedReplyServer(const CannedReplyServer&) = delete;
    CannedReplyServer& operator=(const CannedReplyServer&) = delete;

    bool ok() const { return ok_; }
    // The bytes every later request gets, after which the connection is closed.
    void Reply(std::string bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(bytes);
    }
    // The bytes of a whole HTTP/1.1 response.
    static std::string Http(int status, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) +
               " Canned\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    void Serve() {
        for (;;) {
            const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            timeval tv{10, 0};
            ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ReadRequest(conn);
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                reply = reply_;
            }
            // The client may stop reading (an oversized reply) and close: no SIGPIPE then.
            ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::shutdown(conn, SHUT_WR);
            ::close(conn);
        }
    }

    // Reads the head and the Content-Length bytes of the body.
    static void ReadRequest(int conn) {
        std::string got;
        char buf[4096];
        size_t end = std::string::npos;
        size_t length = 0;
        for (;;) {
            if (end == std::string::npos && (end = got.find("\r\n\r\n")) != std::string::npos) {
                const size_t at = got.find("Content-Length:");
                if (at != std::string::npos && at < end) {
                    length = std::strtoul(got.c_str() + at + 15, nullptr, 10);
                }
            }
            if (end != std::string::npos && got.size() >= end + 4 + length) return;
            const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) return;
            got.append(buf, static_cast<size_t>(n));
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    std::mutex mutex_;
    std::string reply_;
    std::thread thread_;
};
