// Blocking HTTP/1.1 client: Asio operations run on the caller's thread with
// deadlines, so a peer that never answers costs the caller a bounded wait.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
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
using Clock = std::chrono::steady_clock;

constexpr unsigned kDefaultConnectMs = 3000;
constexpr unsigned kDefaultRequestMs = 10000;
constexpr uint32_t kResponseHeaderLimit = 64 * 1024;
// Background pictures are the largest thing we fetch.
constexpr uint64_t kResponseBodyLimit = 64 * 1024 * 1024;

struct Target {
    std::string host;         // without brackets
    std::string port;         // decimal
    std::string host_header;  // as written in the URL
    std::string target;       // path and query
};

bool ParseUrl(const std::string& url, Target& out, std::string& why) {
    const std::string scheme = "http://";
    if (url.size() < scheme.size() || !beast::iequals(url.substr(0, scheme.size()), scheme)) {
        why = "only http:// URLs are supported";
        return false;
    }
    std::size_t pos = scheme.size();
    const std::size_t end_authority = url.find_first_of("/?#", pos);
    const std::string authority = url.substr(
        pos, end_authority == std::string::npos ? std::string::npos : end_authority - pos);
    if (authority.find('@') != std::string::npos) {
        why = "credentials in the URL are not supported";
        return false;
    }
    std::string host;
    std::string port = "80";
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            why = "unterminated IPv6 address";
            return false;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                why = "bad authority";
                return false;
            }
            port = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (host.empty()) {
        why = "no host in the URL";
        return false;
    }
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) == 0 ||
        std::stoul(port) > 65535) {
        why = "bad port in the URL";
        return false;
    }
    std::string rest = end_authority == std::string::npos ? "" : url.substr(end_authority);
    const std::size_t fragment = rest.find('#');
    if (fragment != std::string::npos) rest.erase(fragment);
    if (rest.empty() || rest.front() == '?') rest.insert(0, "/");
    for (char c : rest) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            why = "URL contains blanks or control characters";
            return false;
        }
    }
    out.host = host;
    out.port = port;
    out.host_header = authority;
    out.target = rest;
    return true;
}

long long MillisLeft(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

}  // namespace

class SyncClient final : public IHttpSyncClient {
public:
    ~SyncClient() override { CloseStream(); }

    bool OpenUrl(const char* method, const char* url, const THeader* headers, int header_count,
                 const uint8_t* body, int body_length, bool force_reconnect) override;

    bool GetResponseBody(const uint8_t** body, int* length) override {
        if (body == nullptr || length == nullptr) return Fail(EINVAL, "no place for the body");
        if (!has_response_) return Fail(ENODATA, "no response received");
        *body = reinterpret_cast<const uint8_t*>(body_.data());
        *length = static_cast<int>(body_.size());
        return true;
    }

    unsigned short GetStatusCode() override { return status_; }
    int GetLastError() override { return error_.Code(); }
    const char* GetLastErrorDesc() override { return error_.Desc(); }

    void SetConnectTimeout(unsigned milliseconds) override {
        connect_timeout_ = std::chrono::milliseconds(milliseconds);
    }
    void SetRequestTimeout(unsigned milliseconds) override {
        request_timeout_ = std::chrono::milliseconds(milliseconds);
    }

private:
    bool Fail(int code, std::string desc) {
        error_.Set(code, std::move(desc));
        return false;
    }

    void CloseStream() {
        if (stream_) {
            error_code ignored;
            stream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream_->close();
            stream_.reset();
        }
        reusable_ = false;
    }

    // Runs queued operations to completion; every operation we start carries
    // its own deadline, so this returns in bounded time.
    void Run() {
        ioc_.restart();
        ioc_.run();
    }

    bool Connect(const Target& t, Clock::time_point deadline);
    // |retry| is set when a reused connection turned out to be closed by the
    // server before it answered, which is worth one fresh attempt.
    bool Exchange(http::request<http::string_body>& req, const Target& t, bool head,
                  Clock::time_point deadline, bool reused, bool& retry);

    asio::io_context ioc_;
    std::optional<beast::tcp_stream> stream_;
    std::string conn_host_;
    std::string conn_port_;
    bool reusable_ = false;

    std::string body_;
    unsigned short status_ = 0;
    bool has_response_ = false;

    std::chrono::milliseconds connect_timeout_{kDefaultConnectMs};
    std::chrono::milliseconds request_timeout_{kDefaultRequestMs};
    LastError error_;
};

bool SyncClient::Connect(const Target& t, Clock::time_point deadline) {
    const std::string where = t.host + ":" + t.port;
    std::vector<tcp::endpoint> endpoints;
    error_code ec;
    const auto address = asio::ip::make_address(t.host, ec);
    if (!ec) {
        endpoints.emplace_back(address, static_cast<unsigned short>(std::stoul(t.port)));
    } else {
        tcp::resolver resolver(ioc_);
        bool done = false;
        resolver.async_resolve(t.host, t.port,
                               [&](error_code rec, tcp::resolver::results_type results) {
                                   ec = rec;
                                   for (const auto& entry : results) {
                                       endpoints.push_back(entry.endpoint());
                                   }
                                   done = true;
                               });
        ioc_.restart();
        ioc_.run_until(deadline);
        if (!done) {
            resolver.cancel();
            Run();
            return Fail(ETIMEDOUT, "resolving " + t.host + " timed out");
        }
        if (ec) return Fail(EHOSTUNREACH, "cannot resolve " + t.host + ": " + ec.message());
    }

    stream_.emplace(ioc_);
    stream_->expires_at(deadline);
    stream_->async_connect(endpoints, [&](error_code cec, const tcp::endpoint&) { ec = cec; });
    Run();
    if (ec) {
        CloseStream();
        if (ec == beast::error::timeout) {
            return Fail(ETIMEDOUT, "connecting to " + where + " timed out");
        }
        return Fail(ec.category() == boost::system::system_category() ? ec.value() : ECONNREFUSED,
                    "cannot connect to " + where + ": " + ec.message());
    }
    error_code ignored;
    stream_->socket().set_option(tcp::no_delay(true), ignored);
    conn_host_ = t.host;
    conn_port_ = t.port;
    reusable_ = true;
    return true;
}

bool SyncClient::Exchange(http::request<http::string_body>& req, const Target& t, bool head,
                          Clock::time_point deadline, bool reused, bool& retry) {
    const std::string where = t.host + ":" + t.port;
    retry = false;
    error_code ec;
    stream_->expires_at(deadline);
    http::async_write(*stream_, req, [&](error_code wec, std::size_t) { ec = wec; });
    Run();
    if (ec) {
        CloseStream();
        if (ec == beast::error::timeout)
            return Fail(ETIMEDOUT, "sending to " + where + " timed out");
        retry = reused;
        return Fail(ECONNRESET, "sending to " + where + " failed: " + ec.message());
    }

    beast::flat_buffer buffer;
    for (;;) {
        http::response_parser<http::string_body> parser;
        parser.header_limit(kResponseHeaderLimit);
        parser.body_limit(kResponseBodyLimit);
        if (head) parser.skip(true);
        stream_->expires_at(deadline);
        http::async_read(*stream_, buffer, parser, [&](error_code rec, std::size_t) { ec = rec; });
        Run();
        if (ec) {
            const bool nothing = !parser.got_some() && buffer.size() == 0;
            CloseStream();
            if (ec == beast::error::timeout) {
                return Fail(ETIMEDOUT, "no complete response from " + where + " in time");
            }
            retry = reused && nothing;
            return Fail(EPROTO, "reading the response from " + where + " failed: " + ec.message());
        }
        auto& res = parser.get();
        // Interim answers (100 Continue and the like) precede the real one.
        if (res.result_int() >= 100 && res.result_int() < 200 && res.result_int() != 101) {
            continue;
        }
        status_ = static_cast<unsigned short>(res.result_int());
        reusable_ = res.keep_alive() && !parser.need_eof();
        body_ = std::move(res.body());
        has_response_ = true;
        break;
    }
    if (!reusable_) CloseStream();
    return true;
}

bool SyncClient::OpenUrl(const char* method, const char* url, const THeader* headers,
                         int header_count, const uint8_t* body, int body_length,
                         bool force_reconnect) {
    body_.clear();
    status_ = 0;
    has_response_ = false;
    if (method == nullptr || !IsToken(method)) return Fail(EINVAL, "bad method");
    if (url == nullptr) return Fail(EINVAL, "no URL");
    if (header_count < 0 || (header_count > 0 && headers == nullptr)) {
        return Fail(EINVAL, "bad header array");
    }
    if (body_length < 0 || (body_length > 0 && body == nullptr)) return Fail(EINVAL, "bad body");
    for (int i = 0; i < header_count; ++i) {
        if (!IsToken(headers[i].name) || !IsFieldText(headers[i].value)) {
            return Fail(EINVAL, "bad request header");
        }
    }
    Target t;
    std::string why;
    if (!ParseUrl(url, t, why)) return Fail(EINVAL, why);

    const auto start = Clock::now();
    const auto deadline = start + request_timeout_;
    const auto connect_deadline = std::min(deadline, start + connect_timeout_);

    http::request<http::string_body> req;
    try {
        req.version(11);
        req.method_string(method);
        req.target(t.target);
        req.set(http::field::host, t.host_header);
        for (int i = 0; i < header_count; ++i) {
            const beast::string_view name(headers[i].name);
            if (beast::iequals(name, "Content-Length") ||
                beast::iequals(name, "Transfer-Encoding")) {
                continue;
            }
            if (beast::iequals(name, "Host")) {
                req.set(http::field::host, headers[i].value);
                continue;
            }
            req.insert(name, headers[i].value);
        }
        if (body_length > 0) req.body().assign(reinterpret_cast<const char*>(body), body_length);
        const auto verb = req.method();
        if (body_length > 0 || verb == http::verb::post || verb == http::verb::put ||
            verb == http::verb::patch) {
            req.set(http::field::content_length, std::to_string(body_length));
        }
    } catch (const std::exception& e) {
        return Fail(ENOMEM, std::string("cannot build the request: ") + e.what());
    }
    const bool head = req.method() == http::verb::head;

    const bool can_reuse =
        !force_reconnect && stream_ && reusable_ && conn_host_ == t.host && conn_port_ == t.port;
    if (!can_reuse) {
        CloseStream();
        if (!Connect(t, connect_deadline)) return false;
    }
    bool retry = false;
    if (Exchange(req, t, head, deadline, can_reuse, retry)) return true;
    if (!retry || MillisLeft(deadline) <= 0) return false;
    if (!Connect(t, std::min(deadline, Clock::now() + connect_timeout_))) return false;
    return Exchange(req, t, head, deadline, false, retry);
}

}  // namespace hp

IHttpSyncClient* HP_Create_HttpSyncClient(void*) {
    try {
        return new hp::SyncClient();
    } catch (...) {
        return nullptr;
    }
}

void HP_Destroy_HttpSyncClient(IHttpSyncClient* client) {
    delete client;
}
