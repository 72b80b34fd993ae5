// HTTP/1.1 server on Boost.Asio with Beast's request parser and serializer.
//
// Every connection lives on its own strand, so its callbacks run in order while
// other connections are served by the other workers. A request is read in three
// steps: wait for its first byte (OnMessageBegin), read the head, then stream
// the body through a fixed chunk buffer, so no peer can make us hold more than
// the read buffer, the chunk and the responses it has not read yet.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "HPSocket.h"
#include "LastError.h"

namespace hp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr unsigned kDefaultWorkers = 4;
constexpr unsigned kDefaultIdleMs = 60 * 1000;
constexpr uint32_t kDefaultHeaderLimit = 16 * 1024;
constexpr uint64_t kDefaultBodyLimit = 8 * 1024 * 1024;

// The read buffer only ever holds one head (bounded by the header limit) plus
// what the peer pipelined behind it.
constexpr std::size_t kReadBufferMax = 64 * 1024;
constexpr std::size_t kFirstRead = 4 * 1024;
constexpr std::size_t kBodyChunk = 64 * 1024;
// Past this much unsent response data we stop reading requests until the peer
// reads; a client that pipelines without reading cannot grow our memory.
constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;
// Likewise for requests the listener has not answered yet.
constexpr std::size_t kMaxUnanswered = 256;
// After refusing a request the peer may still be sending; we read and drop that
// for a moment so our answer reaches it instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1024 * 1024;
// How long Stop lets a connection finish writing before closing it hard.
constexpr auto kStopGrace = std::chrono::seconds(2);
// Back-off when accept fails for lack of descriptors, instead of spinning.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

struct Settings {
    unsigned workers = kDefaultWorkers;
    std::chrono::milliseconds idle{kDefaultIdleMs};
    uint32_t header_limit = kDefaultHeaderLimit;
    uint64_t body_limit = kDefaultBodyLimit;
};

struct Outgoing {
    http::response<http::string_body> msg;
    std::size_t bytes = 0;
    bool close_after = false;
};

CHttpServerListener g_neutral_listener_;

// Listener code is not ours; an exception must not unwind through Asio's threads.
template <class F>
int Guarded(F&& f) {
    try {
        return f();
    } catch (...) {
        return HR_ERROR;
    }
}

bool IsParseError(const error_code& ec) {
    static const auto& http_category = http::make_error_code(http::error::need_more).category();
    if (ec.category() != http_category) return false;
    return ec != http::error::end_of_stream && ec != http::error::partial_message &&
           ec != http::error::need_buffer && ec != http::error::need_more;
}

// errno-style code for OnClose and GetLastError.
int CodeOf(const error_code& ec) {
    if (!ec || ec == asio::error::eof || ec == http::error::end_of_stream ||
        ec == asio::error::operation_aborted) {
        return 0;
    }
    if (ec == beast::error::timeout) return ETIMEDOUT;
    if (ec.category() == boost::system::system_category()) return ec.value();
    return EPROTO;
}

bool HasCloseToken(beast::string_view value) {
    for (const auto& token : http::token_list{value}) {
        if (beast::iequals(token, "close")) return true;
    }
    return false;
}

}  // namespace

class Server;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server& server, CONNID id, tcp::socket socket, const Settings& settings,
               std::string ip, unsigned short port)
        : server_(server),
          id_(id),
          ip_(std::move(ip)),
          port_(port),
          settings_(settings),
          socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          buffer_(kReadBufferMax) {}

    asio::any_io_executor Executor() { return socket_.get_executor(); }
    const std::string& Ip() const { return ip_; }
    unsigned short Port() const { return port_; }

    // Guarded by the server's connection lock.
    void* extra_ = nullptr;

    // Everything below runs on the connection's strand.
    void Open();
    void Queue(std::shared_ptr<Outgoing> out);
    // Stop: finish what is being written, then close.
    void Shutdown();

private:
    enum class State { kOpen, kClosing, kClosed };

    CHttpServerListener& Listener();
    IHttpServer* Sender();

    void ReadNext();
    void OnFirstBytes(error_code ec, std::size_t n);
    void BeginMessage();
    void ReadHeader();
    void OnHeaderRead(error_code ec);
    void ReadBody();
    void OnBodyRead(error_code ec);
    void Complete();
    void ReadFailed(const error_code& ec);
    void Drop();
    void BeginClose();
    void MaybeFinishClose();
    void Linger();
    void OnLinger(error_code ec, std::size_t n);
    void CloseNow(int code);
    void WriteNext();
    void OnWritten(error_code ec);
    void Touch();
    // |now| re-arms at once, for a deadline that moved closer.
    void StartTimer(bool now = false);
    void OnTimer(error_code ec, unsigned generation);

    Server& server_;
    const CONNID id_;
    const std::string ip_;
    const unsigned short port_;
    const Settings settings_;

    tcp::socket socket_;
    // One timer per connection against peers that stall: every read or write
    // that starts or ends pushes the deadline out, and the timer is re-armed
    // only when it fires, so a busy connection costs no timer work per request.
    asio::steady_timer timer_;
    std::chrono::steady_clock::time_point deadline_;
    bool timer_running_ = false;
    unsigned timer_generation_ = 0;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::buffer_body>> parser_;
    std::vector<char> chunk_;

    std::deque<std::shared_ptr<Outgoing>> queue_;
    std::size_t queued_bytes_ = 0;
    // One entry per complete request not answered yet: was it a HEAD request,
    // whose answer must go without its body.
    std::deque<bool> unanswered_;

    State state_ = State::kOpen;
    bool writing_ = false;
    bool read_pending_ = false;
    bool read_paused_ = false;
    bool lingering_ = false;
    bool no_linger_ = false;
    std::size_t linger_bytes_ = 0;
    std::optional<asio::steady_timer> stop_timer_;
};

class Server final : public IHttpServer {
public:
    explicit Server(CHttpServerListener* listener)
        : listener_(listener != nullptr ? listener : &g_neutral_listener_) {}

    ~Server() override {
        if (HasStarted()) Stop();
    }

    bool Start(const char* bind_address, unsigned short port) override;
    bool Stop() override;
    bool HasStarted() override { return started_.load(); }

    bool SetConnectionExtra(CONNID id, void* extra) override {
        std::lock_guard<std::mutex> lock(conns_mutex_);
        auto it = conns_.find(id);
        if (it == conns_.end()) return Fail(ENOTCONN, "connection not found");
        it->second->extra_ = extra;
        return true;
    }

    bool GetConnectionExtra(CONNID id, void** extra) override {
        if (extra == nullptr) return Fail(EINVAL, "no place for the extra");
        std::lock_guard<std::mutex> lock(conns_mutex_);
        auto it = conns_.find(id);
        if (it == conns_.end()) return Fail(ENOTCONN, "connection not found");
        *extra = it->second->extra_;
        return true;
    }

    bool GetRemoteAddress(CONNID id, char* address, int& address_len,
                          unsigned short& port) override {
        std::shared_ptr<Connection> conn = Find(id);
        if (!conn) return Fail(ENOTCONN, "connection not found");
        const std::string& ip = conn->Ip();
        if (ip.empty()) return Fail(ENOTCONN, "peer address unknown");
        if (address == nullptr || address_len < static_cast<int>(ip.size()) + 1) {
            address_len = static_cast<int>(ip.size()) + 1;
            return Fail(ENOBUFS, "address buffer too small");
        }
        ip.copy(address, ip.size());
        address[ip.size()] = '\0';
        address_len = static_cast<int>(ip.size());
        port = conn->Port();
        return true;
    }

    int GetLastError() override { return error_.Code(); }
    const char* GetLastErrorDesc() override { return error_.Desc(); }

    unsigned GetConnectionCount() override { return open_count_.load(); }

    void SetWorkerThreadCount(unsigned count) override {
        std::lock_guard<std::mutex> lock(lifecycle_mutex_);
        settings_.workers = count == 0 ? 1 : count;
    }
    void SetIdleTimeout(unsigned milliseconds) override {
        std::lock_guard<std::mutex> lock(lifecycle_mutex_);
        settings_.idle = std::chrono::milliseconds(milliseconds);
    }
    void SetMaxHeaderSize(uint32_t bytes) override {
        std::lock_guard<std::mutex> lock(lifecycle_mutex_);
        settings_.header_limit = bytes;
    }
    void SetMaxBodySize(uint64_t bytes) override {
        std::lock_guard<std::mutex> lock(lifecycle_mutex_);
        settings_.body_limit = bytes;
    }

    bool SendResponse(CONNID id, unsigned short status, const char* reason, const THeader* headers,
                      int header_count, const uint8_t* body, int body_length) override;

    CHttpServerListener& Listener() { return *listener_; }

    void Closing() { --open_count_; }

    void Remove(CONNID id) {
        std::lock_guard<std::mutex> lock(conns_mutex_);
        conns_.erase(id);
        conns_cv_.notify_all();
    }

private:
    bool Fail(int code, std::string desc) {
        error_.Set(code, std::move(desc));
        return false;
    }

    std::shared_ptr<Connection> Find(CONNID id) {
        std::lock_guard<std::mutex> lock(conns_mutex_);
        auto it = conns_.find(id);
        return it == conns_.end() ? nullptr : it->second;
    }

    std::vector<std::shared_ptr<Connection>> Snapshot() {
        std::lock_guard<std::mutex> lock(conns_mutex_);
        std::vector<std::shared_ptr<Connection>> all;
        all.reserve(conns_.size());
        for (auto& entry : conns_) all.push_back(entry.second);
        return all;
    }

    bool IsWorkerThread() const {
        for (const auto& t : threads_) {
            if (t.get_id() == std::this_thread::get_id()) return true;
        }
        return false;
    }

    void Accept();
    void OnAccepted(error_code ec, tcp::socket socket);
    void RunWorker();

    CHttpServerListener* const listener_;
    LastError error_;

    // Serialises Start, Stop and the settings.
    std::mutex lifecycle_mutex_;
    Settings settings_;
    Settings active_;
    std::atomic<bool> started_{false};

    // Declared before everything that holds handlers or sockets of it.
    asio::io_context ioc_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::optional<tcp::acceptor> acceptor_;
    std::optional<asio::steady_timer> accept_retry_;

    std::mutex conns_mutex_;
    std::condition_variable conns_cv_;
    std::unordered_map<CONNID, std::shared_ptr<Connection>> conns_;
    bool accepting_ = false;
    CONNID next_id_ = 0;
    // Connections not yet closed; one in its OnClose no longer counts.
    std::atomic<unsigned> open_count_{0};
};

// ---------------------------------------------------------------------------
// Connection

CHttpServerListener& Connection::Listener() {
    return server_.Listener();
}
IHttpServer* Connection::Sender() {
    return &server_;
}

void Connection::Open() {
    auto self = shared_from_this();
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    if (Guarded([&] { return Listener().OnAccept(Sender(), id_); }) != HR_OK) {
        CloseNow(0);
        return;
    }
    ReadNext();
}

void Connection::ReadNext() {
    if (state_ != State::kOpen) return;
    if (queued_bytes_ > kMaxQueuedBytes || unanswered_.size() >= kMaxUnanswered) {
        read_paused_ = true;
        return;
    }
    if (buffer_.size() > 0) {
        BeginMessage();
        return;
    }
    read_pending_ = true;
    Touch();
    socket_.async_read_some(
        buffer_.prepare(kFirstRead),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->OnFirstBytes(ec, n); });
}

void Connection::OnFirstBytes(error_code ec, std::size_t n) {
    read_pending_ = false;
    Touch();
    buffer_.commit(n);
    if (state_ != State::kOpen) {
        MaybeFinishClose();
        return;
    }
    if (ec) {
        CloseNow(CodeOf(ec));
        return;
    }
    BeginMessage();
}

void Connection::BeginMessage() {
    parser_.emplace();
    parser_->header_limit(settings_.header_limit);
    parser_->body_limit(settings_.body_limit);
    if (Guarded([&] { return Listener().OnMessageBegin(Sender(), id_); }) != HR_OK) {
        Drop();
        return;
    }
    if (state_ != State::kOpen) {
        MaybeFinishClose();
        return;
    }
    ReadHeader();
}

void Connection::ReadHeader() {
    read_pending_ = true;
    Touch();
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->OnHeaderRead(ec); });
}

void Connection::OnHeaderRead(error_code ec) {
    read_pending_ = false;
    Touch();
    if (state_ != State::kOpen) {
        MaybeFinishClose();
        return;
    }
    if (ec) {
        ReadFailed(ec);
        return;
    }
    const auto& req = parser_->get();
    const std::string method(req.method_string());
    const std::string target(req.target());
    bool ok = Guarded([&] {
                  return Listener().OnRequestLine(Sender(), id_, method.c_str(), target.c_str());
              }) == HR_OK;
    for (auto it = req.begin(); ok && it != req.end(); ++it) {
        const std::string name(it->name_string());
        const std::string value(it->value());
        ok = Guarded([&] {
                 return Listener().OnHeader(Sender(), id_, name.c_str(), value.c_str());
             }) == HR_OK;
    }
    ok = ok && Guarded([&] { return Listener().OnHeadersComplete(Sender(), id_); }) == HR_OK;
    if (!ok) {
        Drop();
        return;
    }
    if (state_ != State::kOpen) {
        MaybeFinishClose();
        return;
    }
    if (parser_->is_done()) {
        Complete();
        return;
    }
    auto expect = req.find(http::field::expect);
    if (expect != req.end() && beast::iequals(expect->value(), "100-continue")) {
        auto out = std::make_shared<Outgoing>();
        out->msg.version(11);
        out->msg.result(http::status::continue_);
        out->bytes = 32;
        Queue(out);
    }
    ReadBody();
}

void Connection::ReadBody() {
    if (chunk_.empty()) chunk_.resize(kBodyChunk);
    auto& body = parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    body.more = true;
    read_pending_ = true;
    Touch();
    http::async_read_some(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->OnBodyRead(ec); });
}

void Connection::OnBodyRead(error_code ec) {
    read_pending_ = false;
    Touch();
    if (state_ != State::kOpen) {
        MaybeFinishClose();
        return;
    }
    if (ec == http::error::need_buffer) ec = {};
    const std::size_t got = chunk_.size() - parser_->get().body().size;
    if (got > 0) {
        const int rc = Guarded([&] {
            return Listener().OnBody(Sender(), id_, reinterpret_cast<const uint8_t*>(chunk_.data()),
                                     static_cast<int>(got));
        });
        if (rc != HR_OK) {
            Drop();
            return;
        }
        if (state_ != State::kOpen) {
            MaybeFinishClose();
            return;
        }
    }
    if (ec) {
        ReadFailed(ec);
        return;
    }
    if (parser_->is_done()) {
        Complete();
    } else {
        ReadBody();
    }
}

void Connection::Complete() {
    const bool keep_alive = parser_->get().keep_alive();
    unanswered_.push_back(parser_->get().method() == http::verb::head);
    parser_.reset();
    if (Guarded([&] { return Listener().OnMessageComplete(Sender(), id_); }) != HR_OK) {
        Drop();
        return;
    }
    if (!keep_alive) {
        BeginClose();
        return;
    }
    if (state_ != State::kOpen) {
        MaybeFinishClose();
        return;
    }
    ReadNext();
}

void Connection::ReadFailed(const error_code& ec) {
    if (!IsParseError(ec)) {
        // The peer went away or stalled; a request it left half-sent just ends.
        CloseNow(CodeOf(ec));
        return;
    }
    const std::string desc = ec.message();
    Guarded([&] { return Listener().OnParseError(Sender(), id_, ec.value(), desc.c_str()); });
    parser_.reset();
    // The stream cannot be resynchronised after a bad request, whatever the listener said.
    BeginClose();
}

// A listener refused: nothing of ours is on its way unless earlier answers are
// still queued, so there is no reply to protect by lingering.
void Connection::Drop() {
    if (queue_.empty() && !writing_) {
        CloseNow(0);
    } else {
        BeginClose();
    }
}

void Connection::BeginClose() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosing;
    MaybeFinishClose();
}

void Connection::MaybeFinishClose() {
    if (state_ != State::kClosing || writing_) return;
    if (lingering_) {
        if (!read_pending_) CloseNow(0);
        return;
    }
    if (read_pending_ || no_linger_) {
        CloseNow(0);
        return;
    }
    Linger();
}

void Connection::Linger() {
    lingering_ = true;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    // A fixed deadline: what the peer still sends buys it no more time.
    deadline_ = std::chrono::steady_clock::now() + kLingerTime;
    chunk_.resize(16 * 1024);
    read_pending_ = true;
    StartTimer(true);
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->OnLinger(ec, n); });
}

void Connection::OnLinger(error_code ec, std::size_t n) {
    read_pending_ = false;
    if (state_ == State::kClosed) return;
    linger_bytes_ += n;
    if (ec || no_linger_ || linger_bytes_ > kLingerBytes) {
        CloseNow(0);
        return;
    }
    read_pending_ = true;
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](error_code ec2, std::size_t n2) { self->OnLinger(ec2, n2); });
}

void Connection::CloseNow(int code) {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    if (stop_timer_) stop_timer_->cancel();
    queue_.clear();
    queued_bytes_ = 0;
    // A read still on its way holds the parser and the body buffer, and touches them once
    // it completes (cancelled by the close above, or with bytes that arrived before it);
    // they go with the connection then.
    if (!read_pending_) {
        parser_.reset();
        std::vector<char>().swap(chunk_);
    }
    server_.Closing();
    Guarded([&] { return Listener().OnClose(Sender(), id_, code); });
    server_.Remove(id_);
}

void Connection::Shutdown() {
    if (state_ == State::kClosed) return;
    if (lingering_) {
        CloseNow(0);
        return;
    }
    no_linger_ = true;
    if (state_ == State::kOpen) state_ = State::kClosing;
    MaybeFinishClose();
    if (state_ == State::kClosed) return;
    // Still writing to a peer that may never read: give it a moment, no more.
    stop_timer_.emplace(socket_.get_executor());
    stop_timer_->expires_after(kStopGrace);
    stop_timer_->async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->CloseNow(0);
    });
}

void Connection::Queue(std::shared_ptr<Outgoing> out) {
    if (state_ == State::kClosed || lingering_) return;
    if (out->msg.result_int() >= 200 && !unanswered_.empty()) {
        if (unanswered_.front()) out->msg.body().clear();
        unanswered_.pop_front();
    }
    queued_bytes_ += out->bytes;
    if (out->close_after && state_ == State::kOpen) state_ = State::kClosing;
    queue_.push_back(std::move(out));
    if (!writing_) WriteNext();
}

void Connection::WriteNext() {
    if (queue_.empty()) {
        writing_ = false;
        if (state_ == State::kClosing) {
            MaybeFinishClose();
        } else if (read_paused_ && queued_bytes_ <= kMaxQueuedBytes &&
                   unanswered_.size() < kMaxUnanswered) {
            read_paused_ = false;
            ReadNext();
        }
        return;
    }
    writing_ = true;
    auto out = queue_.front();
    Touch();
    http::async_write(
        socket_, out->msg,
        [self = shared_from_this(), out](error_code ec, std::size_t) { self->OnWritten(ec); });
}

void Connection::OnWritten(error_code ec) {
    writing_ = false;
    if (state_ == State::kClosed) return;
    Touch();
    queued_bytes_ -= queue_.front()->bytes;
    queue_.pop_front();
    if (ec) {
        CloseNow(CodeOf(ec));
        return;
    }
    WriteNext();
}

void Connection::Touch() {
    if (lingering_) return;
    deadline_ = std::chrono::steady_clock::now() + settings_.idle;
    StartTimer();
}

void Connection::StartTimer(bool now) {
    if ((timer_running_ && !now) || state_ == State::kClosed) return;
    timer_running_ = true;
    // Re-arming cancels an earlier wait; its handler sees an old generation.
    const unsigned generation = ++timer_generation_;
    timer_.expires_at(deadline_);
    timer_.async_wait(
        [self = shared_from_this(), generation](error_code ec) { self->OnTimer(ec, generation); });
}

void Connection::OnTimer(error_code ec, unsigned generation) {
    if (generation != timer_generation_) return;
    timer_running_ = false;
    if (ec || state_ == State::kClosed) return;
    // In a callback, or reading paused until the peer reads: nothing to time.
    if (!read_pending_ && !writing_) return;
    if (std::chrono::steady_clock::now() >= deadline_) {
        CloseNow(lingering_ ? 0 : ETIMEDOUT);
        return;
    }
    StartTimer();
}

// ---------------------------------------------------------------------------
// Server

bool Server::Start(const char* bind_address, unsigned short port) {
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    if (started_) return Fail(EALREADY, "server already started");
    error_code ec;
    const auto address =
        asio::ip::make_address(bind_address != nullptr ? bind_address : "0.0.0.0", ec);
    if (ec)
        return Fail(EINVAL, std::string("bad bind address: ") + (bind_address ? bind_address : ""));
    const tcp::endpoint endpoint(address, port);
    const std::string where = address.to_string() + ":" + std::to_string(port);

    acceptor_.emplace(asio::make_strand(ioc_));
    acceptor_->open(endpoint.protocol(), ec);
    if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_->bind(endpoint, ec);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        const int code = ec.value();
        acceptor_.reset();
        return Fail(code, "cannot listen on " + where + ": " + ec.message());
    }
    accept_retry_.emplace(acceptor_->get_executor());

    active_ = settings_;
    {
        std::lock_guard<std::mutex> conns_lock(conns_mutex_);
        accepting_ = true;
    }
    work_.emplace(asio::make_work_guard(ioc_));
    Accept();
    threads_.reserve(active_.workers);
    for (unsigned i = 0; i < active_.workers; ++i) {
        threads_.emplace_back([this] { RunWorker(); });
    }
    started_ = true;
    return true;
}

void Server::RunWorker() {
    for (;;) {
        try {
            ioc_.run();
            return;
        } catch (...) {
            // Our handlers do not throw; keep the worker alive if one ever does.
        }
    }
}

void Server::Accept() {
    acceptor_->async_accept(asio::make_strand(ioc_), [this](error_code ec, tcp::socket socket) {
        OnAccepted(ec, std::move(socket));
    });
}

void Server::OnAccepted(error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
    if (ec) {
        // Out of descriptors or a connection reset before we got it: try again
        // shortly rather than spin on an error that is still there.
        accept_retry_->expires_after(kAcceptRetry);
        accept_retry_->async_wait([this](error_code wait_ec) {
            if (!wait_ec && acceptor_->is_open()) Accept();
        });
        return;
    }
    error_code endpoint_ec;
    const tcp::endpoint peer = socket.remote_endpoint(endpoint_ec);
    std::string ip;
    unsigned short port = 0;
    if (!endpoint_ec) {
        ip = peer.address().to_string();
        port = peer.port();
    }
    {
        std::lock_guard<std::mutex> lock(conns_mutex_);
        if (!accepting_) {
            error_code ignored;
            socket.close(ignored);
            return;
        }
        const CONNID id = ++next_id_;
        auto conn = std::make_shared<Connection>(*this, id, std::move(socket), active_, ip, port);
        conns_.emplace(id, conn);
        ++open_count_;
        // Posted under the lock so that a Stop snapshot cannot overtake OnAccept.
        asio::post(conn->Executor(), [conn] { conn->Open(); });
    }
    Accept();
}

bool Server::Stop() {
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    if (!started_) return Fail(EALREADY, "server not started");
    if (IsWorkerThread()) return Fail(EDEADLK, "Stop called from a callback of this server");

    {
        std::lock_guard<std::mutex> conns_lock(conns_mutex_);
        accepting_ = false;
    }
    std::promise<void> acceptor_closed;
    asio::post(acceptor_->get_executor(), [this, &acceptor_closed] {
        error_code ignored;
        acceptor_->close(ignored);
        accept_retry_->cancel();
        acceptor_closed.set_value();
    });
    acceptor_closed.get_future().wait();

    for (auto& conn : Snapshot()) {
        asio::post(conn->Executor(), [conn] { conn->Shutdown(); });
    }
    {
        // Each connection closes once its callback in progress (if any) returned
        // and its last response is written, or its grace ran out.
        std::unique_lock<std::mutex> conns_lock(conns_mutex_);
        conns_cv_.wait(conns_lock, [this] { return conns_.empty(); });
    }

    work_.reset();
    for (auto& t : threads_) t.join();
    threads_.clear();
    accept_retry_.reset();
    acceptor_.reset();
    ioc_.restart();
    started_ = false;
    return true;
}

bool Server::SendResponse(CONNID id, unsigned short status, const char* reason,
                          const THeader* headers, int header_count, const uint8_t* body,
                          int body_length) {
    if (status < 100 || status > 999) return Fail(EINVAL, "bad status code");
    if (reason != nullptr && !IsFieldText(reason)) return Fail(EINVAL, "bad reason phrase");
    if (header_count < 0 || (header_count > 0 && headers == nullptr)) {
        return Fail(EINVAL, "bad header array");
    }
    if (body_length < 0 || (body_length > 0 && body == nullptr)) return Fail(EINVAL, "bad body");
    const bool bodiless = status < 200 || status == 204 || status == 304;
    if (bodiless && body_length > 0) return Fail(EINVAL, "this status cannot carry a body");
    for (int i = 0; i < header_count; ++i) {
        if (!IsToken(headers[i].name) || !IsFieldText(headers[i].value)) {
            return Fail(EINVAL, "bad response header");
        }
    }
    std::shared_ptr<Connection> conn = Find(id);
    if (!conn) return Fail(ENOTCONN, "connection not found");

    try {
        auto out = std::make_shared<Outgoing>();
        auto& msg = out->msg;
        msg.version(11);
        msg.result(status);
        if (reason != nullptr) msg.reason(reason);
        const std::string length = std::to_string(body_length);
        bool length_written = false;
        std::size_t head_bytes = 0;
        for (int i = 0; i < header_count; ++i) {
            const beast::string_view name(headers[i].name);
            const beast::string_view value(headers[i].value);
            if (beast::iequals(name, "Content-Length")) {
                if (!length_written && !bodiless) msg.insert(name, length);
                length_written = true;
                continue;
            }
            if (beast::iequals(name, "Transfer-Encoding")) continue;
            if (beast::iequals(name, "Connection") && HasCloseToken(value)) out->close_after = true;
            msg.insert(name, value);
            head_bytes += name.size() + value.size() + 4;
        }
        if (!length_written && !bodiless) msg.insert(http::field::content_length, length);
        if (body_length > 0) msg.body().assign(reinterpret_cast<const char*>(body), body_length);
        out->bytes = head_bytes + static_cast<std::size_t>(body_length) + 64;
        asio::dispatch(conn->Executor(), [conn, out] { conn->Queue(out); });
    } catch (const std::exception& e) {
        return Fail(ENOMEM, std::string("cannot build the response: ") + e.what());
    }
    return true;
}

}  // namespace hp

IHttpServer* HP_Create_HttpServer(CHttpServerListener* listener) {
    try {
        return new hp::Server(listener);
    } catch (...) {
        return nullptr;
    }
}

void HP_Destroy_HttpServer(IHttpServer* server) {
    delete server;
}
