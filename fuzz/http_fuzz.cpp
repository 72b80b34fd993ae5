// Sends arbitrary bytes as one client's whole conversation over a real loopback
// connection to an in-process HTTP server, then half-closes and reads until the server
// closes. The listener checks the callback contract of HPSocket.h on every call and, as a
// request collector, that each whole request it is handed is the one the callbacks carried
// and that no record outlives its connection; the harness checks that every connection
// ends with exactly one OnClose.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "HPSocket.h"
#include "HttpRequestCollector.h"

namespace {

// Position within one request. Repeated headers stay in kLine and body chunks in kHeaders; a
// completed message returns to kIdle, while kFailed is final.
enum class Step { kIdle, kBegun, kLine, kHeaders, kFailed };

// What the callbacks have carried for the current request, kept so that OnRequest can compare it
// with the collector's result.
struct ConnState {
    Step step = Step::kIdle;
    std::string method;
    std::string target;
    size_t headers = 0;
    uint64_t body_bytes = 0;
};

// Aborting makes the fuzzer record the input as a crash. It is called from the server's worker
// threads as well as from the fuzzing thread.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "http_fuzz: %s\n", what);
    std::abort();
}

bool HasLineBreak(const char* s) {
    return s != nullptr && std::strpbrk(s, "\r\n") != nullptr;
}

// How the listener answers, chosen per input by its first byte.
enum class Mode { kAnswer, kAnswerClose, kRefuseHeaders, kAnswerEarly };

// Most callbacks check the connection's step, record what they were given and then pass the call
// to the collector, whose hooks below compare and answer. Callbacks run on worker threads while
// the fuzzing thread sets the mode and waits, so the map and the two counters are guarded by
// mutex_.
class CheckingListener : public CHttpRequestCollector {
public:
    int OnAccept(IHttpServer*, CONNID id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!conns_.emplace(id, ConnState{}).second) Fail("OnAccept twice for one connection");
        ++accepted_;
        return HR_OK;
    }
    int OnClose(IHttpServer* sender, CONNID id, int error_code) override {
        // The collector has to see the close first: only after that must the connection's extra be
        // null.
        CHttpRequestCollector::OnClose(sender, id, error_code);
        void* extra = nullptr;
        if (!sender->GetConnectionExtra(id, &extra)) Fail("extra unreadable in OnClose");
        if (extra != nullptr) Fail("a request record outlived its connection");
        std::lock_guard<std::mutex> lock(mutex_);
        // erase returns the number of entries removed, so a second OnClose, or one for an id that
        // was not accepted, gives 0 and fails.
        if (conns_.erase(id) != 1) Fail("OnClose for a connection not open");
        ++closed_;
        cv_.notify_all();
        return HR_OK;
    }
    int OnMessageBegin(IHttpServer* sender, CONNID id) override {
        ConnState& c = Get(id);
        if (c.step != Step::kIdle) Fail("OnMessageBegin inside a request");
        // One connection can carry several requests. Without this reset, a request with 3 headers
        // followed by one with 2 would count 5 and fail the comparison in OnRequest.
        c = ConnState{};
        c.step = Step::kBegun;
        return CHttpRequestCollector::OnMessageBegin(sender, id);
    }
    int OnRequestLine(IHttpServer* sender, CONNID id, const char* method,
                      const char* target) override {
        ConnState& c = Get(id);
        if (c.step != Step::kBegun) Fail("OnRequestLine out of order");
        if (method == nullptr || target == nullptr) Fail("null request line");
        if (HasLineBreak(method) || HasLineBreak(target)) Fail("line break in request line");
        c.step = Step::kLine;
        c.method = method;
        c.target = target;
        return CHttpRequestCollector::OnRequestLine(sender, id, method, target);
    }
    int OnHeader(IHttpServer* sender, CONNID id, const char* name, const char* value) override {
        ConnState& c = Get(id);
        if (c.step != Step::kLine) Fail("OnHeader out of order");
        if (name == nullptr || value == nullptr) Fail("null header");
        if (HasLineBreak(name) || HasLineBreak(value)) Fail("line break in a header");
        ++c.headers;
        return CHttpRequestCollector::OnHeader(sender, id, name, value);
    }
    int OnHeadersComplete(IHttpServer* sender, CONNID id) override {
        ConnState& c = Get(id);
        if (c.step != Step::kLine) Fail("OnHeadersComplete out of order");
        c.step = Step::kHeaders;
        // The server must drop the connection on this result; the client then sees the close that
        // Converse waits for.
        if (mode_ == Mode::kRefuseHeaders) return HR_ERROR;
        // Answers before any body has been read; OnRequest then stays silent, so the request still
        // gets one response.
        if (mode_ == Mode::kAnswerEarly) return Answer(sender, id, false);
        return HR_OK;
    }
    int OnBody(IHttpServer* sender, CONNID id, const uint8_t* data, int length) override {
        ConnState& c = Get(id);
        if (c.step != Step::kHeaders) Fail("OnBody out of order");
        if (length < 0 || (length > 0 && data == nullptr)) Fail("bad body chunk");
        c.body_bytes += static_cast<uint64_t>(length);
        // The sum runs over all chunks of a request: 65536 bytes in total pass, 65537 do not.
        if (c.body_bytes > kBodyLimit) Fail("body over the limit delivered");
        return CHttpRequestCollector::OnBody(sender, id, data, length);
    }
    int OnMessageComplete(IHttpServer* sender, CONNID id) override {
        ConnState& c = Get(id);
        if (c.step != Step::kHeaders) Fail("OnMessageComplete out of order");
        // Only the step changes here. The method, target and counts stay until the next
        // OnMessageBegin, so OnRequest can still compare them.
        c.step = Step::kIdle;
        return CHttpRequestCollector::OnMessageComplete(sender, id);
    }
    int OnParseError(IHttpServer* sender, CONNID id, int error_code, const char* desc) override {
        ConnState& c = Get(id);
        if (c.step == Step::kFailed) Fail("OnParseError twice");
        // From here on Get fails for this connection, which leaves OnClose as the only callback
        // that may follow. OnBadRequest can still answer because it does not use Get.
        c.step = Step::kFailed;
        return CHttpRequestCollector::OnParseError(sender, id, error_code, desc);
    }
    void SetMode(Mode mode) { mode_ = mode; }

    // Waits until every accepted connection was closed; false after |limit|.
    bool WaitAllClosed(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The counters are totals over all inputs and are not reset; equal values mean that
        // nothing is open. The condition is tested before waiting, so an OnClose that came earlier
        // is not missed.
        return cv_.wait_for(lock, limit, [this] { return closed_ == accepted_; });
    }

    // Also given to the server as its body limit, so that the check in OnBody and the server
    // agree.
    static constexpr uint64_t kBodyLimit = 64 * 1024;

protected:
    int OnRequest(IHttpServer* sender, CONNID id, THttpRequest&& request) override {
        const ConnState& c = Get(id);
        if (request.method != c.method || request.target != c.target) {
            Fail("collected request line differs from the callbacks'");
        }
        // Headers and body are compared by count and length only, not by content.
        if (request.headers.size() != c.headers) Fail("collected headers differ in number");
        if (request.body.size() != c.body_bytes) Fail("collected body differs in length");
        if (mode_ == Mode::kAnswerEarly) return HR_OK;
        return Answer(sender, id, mode_ == Mode::kAnswerClose);
    }
    int OnBadRequest(IHttpServer* sender, CONNID id, int, const char* desc,
                     bool collecting) override {
        if (!collecting) Fail("a parse error outside any request");
        const std::string text = desc != nullptr ? desc : "";
        sender->SendResponse(id, 400, "Bad Request", nullptr, 0,
                             reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<int>(text.size()));
        return HR_OK;
    }
    void OnRequestAbandoned(IHttpServer*, CONNID, EnAbandonReason reason) override {
        // A client may stop in the middle of a request, so a closed connection is a normal reason;
        // any other one breaks the callback order.
        if (reason != EnAbandonReason::kConnectionClosed) Fail("a message began inside another");
    }
    void OnCollectFailed(IHttpServer*, CONNID, EnCollectStep) override {
        Fail("the collector lost its request record");
    }

private:
    // The reference is used after the lock is released. That works because map entries stay in
    // place while other connections are added or removed, and one connection's callbacks do not
    // overlap.
    ConnState& Get(CONNID id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = conns_.find(id);
        if (it == conns_.end()) Fail("callback for a connection not open");
        if (it->second.step == Step::kFailed) Fail("callback after OnParseError");
        // Entries are only erased by OnClose, which comes last on this connection's strand.
        return it->second;
    }

    int Answer(IHttpServer* sender, CONNID id, bool close) {
        static const THeader kClose[] = {{"Connection", "close"}};
        static const char kBody[] = "{\"result\":1}";
        // The size of kBody includes the terminating NUL, so 13 - 1 = 12 bytes are sent.
        if (!sender->SendResponse(id, 200, "OK", close ? kClose : nullptr, close ? 1 : 0,
                                  reinterpret_cast<const uint8_t*>(kBody), sizeof(kBody) - 1)) {
            Fail("SendResponse failed on an open connection");
        }
        return HR_OK;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<CONNID, ConnState> conns_;
    uint64_t accepted_ = 0;
    uint64_t closed_ = 0;
    // Atomic because the fuzzing thread writes it while workers read it without taking the mutex.
    std::atomic<Mode> mode_{Mode::kAnswer};
};

// Created by the first input and kept for the life of the process, so all inputs share one server
// and one listener.
CheckingListener* g_listener_ = nullptr;
IHttpServer* g_server_ = nullptr;
unsigned short g_port_ = 0;

void StartServer() {
    g_listener_ = new CheckingListener();
    g_server_ = HP_Create_HttpServer(g_listener_);
    // These settings take effect at Start, so they have to come before the loop below.
    g_server_->SetWorkerThreadCount(2);
    // Well below the 10 s waits of the harness, so a stalled connection is dropped by the server
    // before it counts as a failure.
    g_server_->SetIdleTimeout(3000);
    g_server_->SetMaxHeaderSize(4096);
    g_server_->SetMaxBodySize(CheckingListener::kBodyLimit);
    // The process id spreads parallel fuzzers over different ports: id 1000 gives 47810 + 100 =
    // 47910, and ports 47910 to 47949 are tried in turn. The environment variable replaces only
    // the starting port.
    unsigned base = 47810 + static_cast<unsigned>(getpid()) % 150;
    if (const char* env = std::getenv("LU_FUZZ_HTTP_PORT")) base = std::strtoul(env, nullptr, 10);
    for (unsigned p = base; p < base + 40; ++p) {
        if (g_server_->Start("127.0.0.1", static_cast<unsigned short>(p))) {
            g_port_ = static_cast<unsigned short>(p);
            return;
        }
    }
    Fail("no free port for the server");
}

// libFuzzer's time-out alarm interrupts a blocking connect now and then; the handshake
// goes on regardless, so wait for it instead of calling it a failure.
bool Connect(int fd, const sockaddr_in& addr) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return true;
    if (errno != EINTR) return false;
    pollfd pfd{fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = poll(&pfd, 1, 5000);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int error = 0;
    socklen_t len = sizeof(error);
    // The socket also becomes writable when the handshake failed, so its pending error decides. It
    // is copied to errno for the message in Converse.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
    errno = error;
    return error == 0;
}

// One conversation; false when the server did not close within the time-out.
bool Converse(const uint8_t* data, size_t size) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) Fail("socket");
    // Over a thousand conversations a second leave more TIME_WAIT pairs than one source
    // address has client ports: spread the clients over 127.1.0.0/16.
    static uint32_t g_source_ = 0;
    const uint32_t n = g_source_++;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // The last octet runs from 1 to 254, leaving out 0 and 255. With n = 253 the last two octets
    // are 0 and 254, with n = 254 they are 1 and 1; the sequence repeats after 254 * 256 = 65024
    // conversations.
    source.sin_addr.s_addr =
        htonl((127u << 24) | (1u << 16) | (((n / 254) % 256) << 8) | (n % 254 + 1));
    // Puts off the choice of a client port from bind to connect, when the destination is known, so
    // a port need only be unique for that pair of addresses.
    const int no_port = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &no_port, sizeof(no_port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) Fail("bind");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(g_port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!Connect(fd, addr)) {
        std::fprintf(stderr, "http_fuzz: connect from %s: %s\n", inet_ntoa(source.sin_addr),
                     std::strerror(errno));
        Fail("connect");
    }
    // One second per blocking call lets the read loop come back to check its deadline.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    size_t sent = 0;
    while (sent < size) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the process. A short send continues from the bytes already taken.
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may close early on a malformed request
        sent += static_cast<size_t>(n);
    }
    // Closes only the sending side: the server sees the end of the input, and its answers can
    // still be read.
    shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[16 * 1024];
    bool closed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        // A time-out or an interrupt just tries again. Zero is an orderly close, and other errors,
        // such as a reset, also count as closed. The bytes read are thrown away.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closed = true;
            break;
        }
    }
    close(fd);
    return closed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_server_ == nullptr) StartServer();
    if (size == 0) return 0;
    // The remainder 0 to 3 matches the four modes in order, so a first byte of 6 selects
    // kRefuseHeaders. It is set before connecting, so the whole conversation runs in one mode.
    g_listener_->SetMode(static_cast<Mode>(data[0] % 4));
    if (!Converse(data + 1, size - 1)) Fail("server kept a half-closed connection open for 10 s");
    // The client can see the close before the listener's OnClose has run. Waiting here also keeps
    // the next input from changing the mode under a connection still being served.
    if (!g_listener_->WaitAllClosed(std::chrono::seconds(10))) {
        Fail("a connection was never reported closed");
    }
    return 0;
}
