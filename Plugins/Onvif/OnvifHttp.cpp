/*
 * Sends one SOAP request and collects its reply through a chain of asynchronous steps on a private
 * io_context. Run goes straight to Connect for a numeric address and through Resolve for a name;
 * Connect, Write, Read and ReadBody then each start the next step from their completion handler. A
 * step that fails fills reply_ and starts nothing more, so the io_context runs out of work and Run
 * returns. PostSoap wraps this and turns exceptions into a reply too.
 */
#include "OnvifHttp.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <exception>
#include <functional>
#include <vector>

namespace lu::onvif {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Beast's stream timeouts hold for asynchronous operations only: the exchange runs them on an
// io_context of its own, on the calling thread, which makes it synchronous to its caller.
class Exchange {
public:
    // Keeps a reference to |url|, which must outlive the exchange, but copies |envelope| into the
    // request.
    Exchange(const ServiceUrl& url, const std::string& envelope,
             std::chrono::steady_clock::time_point deadline)
        : url_(url), deadline_(deadline), stream_(io_), resolver_(io_), lookup_timer_(io_) {
        request_.method(http::verb::post);
        request_.target(url.path);
        request_.version(11);
        // A colon can only come from an IPv6 address, which needs brackets to keep it apart from
        // the port: ::1 with port 80 becomes [::1]:80.
        const bool v6 = url.host.find(':') != std::string::npos;
        request_.set(http::field::host,
                     (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port));
        request_.set(http::field::content_type, "application/soap+xml; charset=utf-8");
        request_.set(http::field::user_agent, "Lumigrid");
        // Each exchange has its own connection, so the server is asked to close it after the
        // reply.
        request_.keep_alive(false);
        request_.body() = envelope;
        // Derives Content-Length from the body, so it has to follow the assignment of the body.
        request_.prepare_payload();
        parser_.body_limit(kMaxReplyBytes);
    }

    // Good for one call per object: the parser, the buffer and the io_context are all used up by
    // it.
    HttpReply Run() {
        if (std::chrono::steady_clock::now() >= deadline_) {
            return Fail(HttpReply::Outcome::kNoAnswer, "the command's time had run out");
        }
        // Set once, this bounds connecting, writing and both reads together; no step gets fresh
        // time of its own.
        stream_.expires_at(deadline_);
        boost::system::error_code ec;
        // An error here only means that the host is a name rather than a numeric address.
        const net::ip::address address = net::ip::make_address(url_.host, ec);
        if (!ec) {
            Connect({tcp::endpoint(address, url_.port)});
        } else {
            Resolve();
        }
        // Runs the handlers on this thread and returns when no operation is pending, by which time
        // one of them has filled reply_.
        io_.run();
        return reply_;
    }

private:
    // The stream's deadline does not cover the resolver, so a timer of its own cancels the lookup.
    void Resolve() {
        lookup_timer_.expires_at(deadline_);
        lookup_timer_.async_wait([this](const boost::system::error_code& ec) {
            // An error here means the lookup finished first and cancelled the timer; only a real
            // expiry may cancel the resolver.
            if (!ec) resolver_.cancel();
        });
        resolver_.async_resolve(
            url_.host, std::to_string(url_.port),
            [this](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                // A timer left pending would keep io_.run() from returning until the deadline,
                // even after the reply had arrived.
                lookup_timer_.cancel();
                if (ec) {
                    // A cancelled lookup reports an aborted operation, which says little in a log,
                    // so the clock decides which text is given.
                    const bool late = std::chrono::steady_clock::now() >= deadline_;
                    reply_ = Fail(HttpReply::Outcome::kNoAnswer,
                                  late ? "no address for the host within the time"
                                       : "no address for the host: " + ec.message());
                    return;
                }
                Connect(std::vector<tcp::endpoint>(results.begin(), results.end()));
            });
    }

    // Tries the endpoints in order until one accepts. They share the one deadline, so an address
    // that does not respond uses up time of those after it.
    void Connect(std::vector<tcp::endpoint> endpoints) {
        endpoints_ = std::move(endpoints);
        stream_.async_connect(
            endpoints_, [this](const boost::system::error_code& ec, const tcp::endpoint&) {
                if (ec) {
                    reply_ = Fail(HttpReply::Outcome::kNoAnswer, "cannot connect: " + Describe(ec));
                    return;
                }
                Write();
            });
    }

    void Write() {
        http::async_write(stream_, request_,
                          [this](const boost::system::error_code& ec, std::size_t) {
                              if (ec) {
                                  reply_ = Fail(HttpReply::Outcome::kNoAnswer,
                                                "cannot send the request: " + Describe(ec));
                                  return;
                              }
                              Read();
                          });
    }

    // The head first: Boost 1.74's parser loses the body-limit error of a declared length
    // when the head and the body arrive in one read, so the length is checked here.
    void Read() {
        // This read may already take part of the body into buffer_. ReadBody therefore has to go
        // on with the same buffer and parser, or those bytes would be lost.
        http::async_read_header(stream_, buffer_, parser_,
                                [this](const boost::system::error_code& ec, std::size_t) {
                                    if (ec) {
                                        reply_ = ReadFailure(ec);
                                        return;
                                    }
                                    // A chunked reply declares no length and passes here; the
                                    // parser's body limit then stops it in ReadBody. A declared
                                    // 262144 bytes is still accepted, 262145 is not.
                                    const auto length = parser_.content_length();
                                    if (length && *length > kMaxReplyBytes) {
                                        reply_ = ReadFailure(http::error::body_limit);
                                        return;
                                    }
                                    ReadBody();
                                });
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, parser_,
                         [this](const boost::system::error_code& ec, std::size_t) {
                             if (ec) {
                                 reply_ = ReadFailure(ec);
                                 return;
                             }
                             // Any HTTP status counts as answered, errors included, since a SOAP
                             // fault arrives with an error status and its body tells the reason.
                             reply_.outcome = HttpReply::Outcome::kAnswered;
                             reply_.status = static_cast<int>(parser_.get().result_int());
                             reply_.body = std::move(parser_.get().body());
                             stream_.close();
                         });
    }

    static HttpReply ReadFailure(const boost::system::error_code& ec) {
        // These errors share the HTTP category tested below, so they have to be picked out first
        // or they would be reported as malformed.
        if (ec == http::error::body_limit || ec == http::error::header_limit ||
            ec == http::error::buffer_overflow) {
            return Fail(HttpReply::Outcome::kTooLarge, "reply larger than 256 KiB");
        }
        // A peer that closes or stalls is no answer; one that sends something else than HTTP
        // answered badly.
        if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return Fail(HttpReply::Outcome::kMalformed, "reply is not HTTP: " + ec.message());
        }
        return Fail(HttpReply::Outcome::kNoAnswer, "no reply: " + Describe(ec));
    }

    // Gives the stream's timeout the wording of the command's deadline; other errors keep their
    // own message.
    static std::string Describe(const boost::system::error_code& ec) {
        return ec == beast::error::timeout ? std::string("the command's time ran out")
                                           : ec.message();
    }

    static HttpReply Fail(HttpReply::Outcome outcome, std::string error) {
        HttpReply reply;
        reply.outcome = outcome;
        reply.error = std::move(error);
        return reply;
    }

    const ServiceUrl& url_;
    const std::chrono::steady_clock::time_point deadline_;
    // Declared before the stream, resolver and timer, which are built on it and must be destroyed
    // before it. The hint 1 says that a single thread runs it.
    net::io_context io_{1};
    beast::tcp_stream stream_;
    tcp::resolver resolver_;
    net::steady_timer lookup_timer_;
    http::request<http::string_body> request_;
    beast::flat_buffer buffer_;
    http::response_parser<http::string_body> parser_;
    std::vector<tcp::endpoint> endpoints_;  // kept while the connect tries them
    HttpReply reply_;
};

}  // namespace

// Setting up the exchange or running it can throw, for instance when memory runs out; the catch
// turns that into kNoAnswer with the reason.
HttpReply PostSoap(const ServiceUrl& url, const std::string& envelope,
                   std::chrono::steady_clock::time_point deadline) {
    try {
        Exchange exchange(url, envelope, deadline);
        return exchange.Run();
    } catch (const std::exception& e) {
        HttpReply reply;
        reply.outcome = HttpReply::Outcome::kNoAnswer;
        reply.error = std::string("request failed: ") + e.what();
        return reply;
    }
}

}  // namespace lu::onvif
