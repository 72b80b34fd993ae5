// The control API's HttpServer with its GUI-thread hand-over, driven by curl and
// raw sockets. The test's main thread plays the GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Logger.h"
#include "LuTestNet.h"
#include "control/httpserver.h"
#include "test_util.h"

using namespace httptest;
using namespace std::chrono_literals;
namespace net = lutest::net;

namespace {

std::string g_log_path_;

std::string ReadLog() {
    QFile file(QString::fromStdString(g_log_path_));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Runs |work| (the clients) on another thread while this thread serves the
// hand-overs; returns false when the work took longer than |timeout|.
bool RunWhileServing(const std::function<void()>& work, std::chrono::milliseconds timeout = 30s) {
    QEventLoop loop;
    bool done = false;
    bool timed_out = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        loop.quit();
    });
    timer.start(static_cast<int>(timeout.count()));
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                done = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    // Past the time-out we still serve until the clients give up, so that no
    // worker is left waiting for this thread.
    while (!done) loop.exec();
    worker.join();
    return !timed_out;
}

// Stands in for the main window: a GUI-thread handler on a blocking queued
// connection, plus a direct hook that counts hand-overs as workers start them.
class Handler {
public:
    std::function<void(const HttpRequest&, HttpResponse*)> respond;

    explicit Handler(HttpServer& server) {
        QObject::connect(
            &server, &HttpServer::Received, &context_,
            [this](HttpRequest*, HttpResponse*) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++started_;
                cv_.notify_all();
            },
            Qt::DirectConnection);
        server.Serve(&context_, [this](HttpRequest* request, HttpResponse* response) {
            if (in_handler_) overlapped_ = true;
            in_handler_ = true;
            seen.push_back(*request);
            if (respond) {
                respond(*request, response);
            } else {
                response->body = request->path.toUtf8();
            }
            in_handler_ = false;
        });
    }

    // Waits, without serving, until |n| workers are inside the hand-over.
    bool WaitStarted(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return started_ >= n; });
    }

    std::vector<HttpRequest> seen;
    bool overlapped() const { return overlapped_; }

private:
    QObject context_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int started_ = 0;
    bool in_handler_ = false;
    bool overlapped_ = false;
};

// A platform server whose peer address is unknown and whose writes are recorded.
class FakePlatform : public IHttpServer {
public:
    bool refuse_extra = false;
    std::map<CONNID, void*> extras;
    struct Sent {
        unsigned short status;
        std::string reason;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    std::vector<Sent> sent;

    bool Start(const char*, unsigned short) override { return false; }
    bool Stop() override { return false; }
    bool HasStarted() override { return false; }
    bool SetConnectionExtra(CONNID id, void* extra) override {
        if (refuse_extra) return false;
        extras[id] = extra;
        return true;
    }
    bool GetConnectionExtra(CONNID id, void** extra) override {
        auto it = extras.find(id);
        if (it == extras.end()) return false;
        *extra = it->second;
        return true;
    }
    bool GetRemoteAddress(CONNID, char*, int&, unsigned short&) override { return false; }
    int GetLastError() override { return ENOTCONN; }
    const char* GetLastErrorDesc() override { return "fake"; }
    unsigned GetConnectionCount() override { return 0; }
    void SetWorkerThreadCount(unsigned) override {}
    void SetIdleTimeout(unsigned) override {}
    void SetMaxHeaderSize(uint32_t) override {}
    void SetMaxBodySize(uint64_t) override {}
    bool SendResponse(CONNID, unsigned short status, const char* reason, const THeader* headers,
                      int count, const uint8_t* body, int length) override {
        Sent s{status, reason, {}, std::string(reinterpret_cast<const char*>(body), length)};
        for (int i = 0; i < count; ++i) s.headers.emplace_back(headers[i].name, headers[i].value);
        sent.push_back(s);
        return true;
    }
};

bool Exchange(unsigned short port, const std::string& bytes, RawResponse& response) {
    RawClient client;
    return client.Connect(port) && client.Send(bytes) && client.ReadResponse(response);
}

}  // namespace

TEST(HttpServer, QueryAndPathParsing) {
    struct Case {
        const char* target;
        QString url;
        QString path;
        QMap<QString, QString> params;
    };
    const std::vector<Case> cases = {
        {"/api/v1/play?a=1&&b=&c",
         "/api/v1/play?a=1&&b=&c",
         "/api/v1/play",
         {{"a", "1"}, {"b", ""}}},
        {"/api/v1/play?x=1=2", "/api/v1/play?x=1=2", "/api/v1/play", {{"x", "1=2"}}},
        {"/api/v1/status", "/api/v1/status", "/api/v1/status", {}},
        {"/p?k=1&k=2", "/p?k=1&k=2", "/p", {{"k", "2"}}},
        {"/p?", "/p?", "/p", {}},
        {"/p?=v&k", "/p?=v&k", "/p", {{"", "v"}}},
        {"/a%20b?name=%E4%B8%AD",
         QString::fromUtf8("/a b?name=\xe4\xb8\xad"),
         "/a b",
         {{"name", QString::fromUtf8("\xe4\xb8\xad")}}},
        // Escapes that would change the structure stay encoded.
        {"/p?q=a%26b%3Dc", "/p?q=a%26b%3Dc", "/p", {{"q", "a%26b%3Dc"}}},
    };
    HttpServer server;
    Handler handler(server);
    ASSERT_TRUE(server.Start(net::kHttpQueryParsing.port, net::kLoopback));
    std::vector<RawResponse> responses(cases.size());
    ASSERT_TRUE(RunWhileServing([&] {
        RawClient client;
        if (!client.Connect(net::kHttpQueryParsing.port)) return;
        for (size_t i = 0; i < cases.size(); ++i) {
            client.Send(Request("GET", cases[i].target));
            client.ReadResponse(responses[i]);
        }
    }));
    ASSERT_EQ(handler.seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        EXPECT_EQ(responses[i].status, 200);
        EXPECT_EQ(handler.seen[i].method, "GET");
        EXPECT_EQ(handler.seen[i].url, cases[i].url);
        EXPECT_EQ(handler.seen[i].path, cases[i].path);
        EXPECT_EQ(handler.seen[i].params, cases[i].params);
    }
    server.Stop();
}

TEST(HttpServer, HeadersKeepNamesAsSentAndTheLastRepeatedValue) {
    HttpServer server;
    Handler handler(server);
    ASSERT_TRUE(server.Start(net::kHttpHeaders.port, net::kLoopback));
    RawResponse response;
    ASSERT_TRUE(RunWhileServing([&] {
        Exchange(net::kHttpHeaders.port,
                 "POST /x HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nX-A: 2\r\nx-a: 3\r\n"
                 "X-Text: gr\xc3\xbc\xc3\x9f"
                 "e\r\nContent-Length: 4\r\n\r\n" +
                     std::string("\x00\x01\xff\x7f", 4),
                 response);
    }));
    ASSERT_EQ(handler.seen.size(), 1u);
    const auto& headers = handler.seen[0].headers;
    EXPECT_EQ(headers.value("X-A"), "2");
    EXPECT_EQ(headers.value("x-a"), "3");
    EXPECT_EQ(headers.value("X-Text"), QString::fromUtf8("gr\xc3\xbc\xc3\x9f"
                                                         "e"));
    EXPECT_EQ(headers.value("Host"), "h");
    EXPECT_EQ(handler.seen[0].body, QByteArray("\x00\x01\xff\x7f", 4));
    EXPECT_EQ(handler.seen[0].method, "POST");
    server.Stop();
}

TEST(HttpServer, ResponsesGetTheirRealLengthAndSortedHeaders) {
    struct Case {
        const char* name;
        std::function<void(HttpResponse*)> fill;
        std::string head;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"untouched", [](HttpResponse*) {},
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n", ""},
        {"own length replaced",
         [](HttpResponse* r) {
             r->headers["Content-Type"] = "application/json";
             r->headers["Content-Length"] = "999";
             r->body = "{\"result\":1}";
         },
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 12\r\n"
         "Content-Type: application/json\r\n",
         "{\"result\":1}"},
        {"status, removed and added headers",
         [](HttpResponse* r) {
             r->code = 400;
             r->status = "400";
             r->headers.remove("Connection");
             r->headers["X-Zeta"] = "z";
             r->headers["content-type"] = "text/plain";
             r->headers["Age"] = "1";
             r->body = "{\"msg\":\"bad\",\"result\":0}";
         },
         "HTTP/1.1 400 400\r\nAge: 1\r\nContent-Length: 24\r\nX-Zeta: z\r\n"
         "content-type: text/plain\r\n",
         "{\"msg\":\"bad\",\"result\":0}"},
    };
    HttpServer server;
    Handler handler(server);
    size_t current = 0;
    handler.respond = [&](const HttpRequest&, HttpResponse* r) { cases[current].fill(r); };
    ASSERT_TRUE(server.Start(net::kHttpResponses.port, net::kLoopback));
    for (current = 0; current < cases.size(); ++current) {
        SCOPED_TRACE(cases[current].name);
        RawResponse response;
        ASSERT_TRUE(RunWhileServing(
            [&] { Exchange(net::kHttpResponses.port, Request("GET", "/r"), response); }));
        EXPECT_EQ(response.head, cases[current].head);
        EXPECT_EQ(response.body, cases[current].body);
    }
    server.Stop();
}

TEST(HttpServer, AddressIsThePeerOrNull) {
    HttpServer server;
    Handler handler(server);
    ASSERT_TRUE(server.Start(net::kHttpPeerAddress.port, net::kLoopback));
    unsigned short local_port = 0;
    ASSERT_TRUE(RunWhileServing([&] {
        RawClient client;
        RawResponse r;
        if (!client.Connect(net::kHttpPeerAddress.port)) return;
        local_port = client.LocalPort();
        client.Send(Request("GET", "/who"));
        client.ReadResponse(r);
    }));
    ASSERT_EQ(handler.seen.size(), 1u);
    EXPECT_EQ(handler.seen[0].address, QString("127.0.0.1:%1").arg(local_port));
    server.Stop();

    // A platform that cannot tell the peer.
    FakePlatform fake;
    EXPECT_EQ(HttpServer::ConnId2Address(&fake, 7), "null");
    EXPECT_EQ(HttpServer::ConnId2Address(nullptr, 7), "null");
    HttpServer bridge;
    Handler fake_handler(bridge);
    fake_handler.respond = [](const HttpRequest&, HttpResponse* r) {
        r->headers["Content-Type"] = "text/plain";
        r->body = "hello";
    };
    ASSERT_TRUE(RunWhileServing([&] {
        EXPECT_EQ(bridge.OnMessageBegin(&fake, 7), HR_OK);
        EXPECT_EQ(bridge.OnRequestLine(&fake, 7, "GET", "/x?a=1"), HR_OK);
        EXPECT_EQ(bridge.OnMessageComplete(&fake, 7), HR_OK);
    }));
    ASSERT_EQ(fake_handler.seen.size(), 1u);
    EXPECT_EQ(fake_handler.seen[0].address, "null");
    ASSERT_EQ(fake.sent.size(), 1u);
    using H = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        fake.sent[0].headers,
        (H{{"Connection", "keep-alive"}, {"Content-Length", "5"}, {"Content-Type", "text/plain"}}));
    EXPECT_EQ(fake.extras[7], nullptr) << "the request is detached once handed over";
}

TEST(HttpServer, ListenerFailuresFollowTheFailureTable) {
    HttpServer bridge;
    FakePlatform fake;
    // No request attached: every parser callback drops the connection.
    EXPECT_EQ(bridge.OnRequestLine(&fake, 1, "GET", "/"), HR_ERROR);
    EXPECT_EQ(bridge.OnHeader(&fake, 1, "A", "b"), HR_ERROR);
    const uint8_t byte = 'x';
    EXPECT_EQ(bridge.OnBody(&fake, 1, &byte, 1), HR_ERROR);
    EXPECT_EQ(bridge.OnMessageComplete(&fake, 1), HR_ERROR);
    EXPECT_TRUE(fake.sent.empty());
    // Parse error without a request: 500 and drop.
    EXPECT_EQ(bridge.OnParseError(&fake, 1, 3, "bad"), HR_ERROR);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].status, 500);
    EXPECT_EQ(fake.sent[0].reason, "Internal Server Error");
    // Parse error with a request: 400, request freed, connection kept for the reply.
    ASSERT_EQ(bridge.OnMessageBegin(&fake, 2), HR_OK);
    EXPECT_EQ(bridge.OnParseError(&fake, 2, 3, "bad"), HR_OK);
    ASSERT_EQ(fake.sent.size(), 2u);
    EXPECT_EQ(fake.sent[1].status, 400);
    EXPECT_EQ(fake.sent[1].reason, "Bad Request");
    EXPECT_TRUE(fake.sent[1].headers.empty());
    EXPECT_TRUE(fake.sent[1].body.empty());
    EXPECT_EQ(fake.extras[2], nullptr);
    // A request that cannot be attached.
    fake.refuse_extra = true;
    EXPECT_EQ(bridge.OnMessageBegin(&fake, 3), HR_ERROR);
    fake.refuse_extra = false;
    // A connection closing mid-request frees its request.
    ASSERT_EQ(bridge.OnMessageBegin(&fake, 4), HR_OK);
    EXPECT_NE(fake.extras[4], nullptr);
    EXPECT_EQ(bridge.OnClose(&fake, 4, 0), HR_OK);
    EXPECT_EQ(fake.extras[4], nullptr);
}

TEST(HttpServer, TwoConnectionsAreServedOneAfterTheOther) {
    HttpServer server;
    Handler handler(server);
    int sequence = 0;
    handler.respond = [&](const HttpRequest& request, HttpResponse* r) {
        r->body = QByteArray::number(++sequence) + " " + request.path.toUtf8();
    };
    ASSERT_TRUE(server.Start(net::kHttpTwoConnections.port, net::kLoopback));
    RawClient a, b;
    ASSERT_TRUE(a.Connect(net::kHttpTwoConnections.port));
    ASSERT_TRUE(b.Connect(net::kHttpTwoConnections.port));
    ASSERT_TRUE(a.Send(Request("GET", "/a")));
    ASSERT_TRUE(b.Send(Request("GET", "/b")));
    // Both workers wait in the hand-over before this thread serves either.
    ASSERT_TRUE(handler.WaitStarted(2));
    RawResponse ra, rb;
    ASSERT_TRUE(RunWhileServing([&] {
        a.ReadResponse(ra);
        b.ReadResponse(rb);
    }));
    ASSERT_EQ(handler.seen.size(), 2u);
    EXPECT_FALSE(handler.overlapped());
    const std::string first = "1 " + handler.seen[0].path.toStdString();
    const std::string second = "2 " + handler.seen[1].path.toStdString();
    EXPECT_EQ(std::set<std::string>({ra.body, rb.body}), std::set<std::string>({first, second}));
    server.Stop();
}

TEST(HttpServer, MalformedAndOversizedRequestsAreRefusedWithoutHarm) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"broken header", "GET / HTTP/1.1\r\nBroken header\r\n\r\n"},
        {"bad version", "GET / HTTP/9\r\n\r\n"},
        {"head over 16 KiB",
         "GET / HTTP/1.1\r\nX-Big: " + std::string(20 * 1024, 'h') + "\r\n\r\n"},
        {"body over 8 MiB", "POST / HTTP/1.1\r\nContent-Length: 9437184\r\n\r\n"},
    };
    HttpServer server;
    Handler handler(server);
    ASSERT_TRUE(server.Start(net::kHttpMalformed.port, net::kLoopback));
    std::vector<RawResponse> responses(cases.size());
    std::vector<bool> closed(cases.size());
    RawResponse after;
    ASSERT_TRUE(RunWhileServing([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            RawClient client;
            if (!client.Connect(net::kHttpMalformed.port)) return;
            client.Send(cases[i].bytes);
            client.ReadResponse(responses[i]);
            closed[i] = client.WaitClosed();
        }
        Exchange(net::kHttpMalformed.port, Request("GET", "/fine"), after);
    }));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(responses[i].head, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n");
        EXPECT_EQ(responses[i].body, "");
        EXPECT_TRUE(closed[i]);
    }
    EXPECT_EQ(after.body, "/fine");
    ASSERT_EQ(handler.seen.size(), 1u) << "refused requests never reach the handler";
    server.Stop();
}

TEST(HttpServer, KeepAliveAndPipelinedRequests) {
    HttpServer server;
    Handler handler(server);
    ASSERT_TRUE(server.Start(net::kHttpKeepAlive.port, net::kLoopback));
    std::vector<std::string> bodies;
    ASSERT_TRUE(RunWhileServing([&] {
        RawClient client;
        RawResponse r;
        if (!client.Connect(net::kHttpKeepAlive.port)) return;
        for (const char* path : {"/k1", "/k2"}) {
            client.Send(Request("GET", path));
            if (client.ReadResponse(r)) bodies.push_back(r.body);
        }
        client.Send(Request("GET", "/p1") + Request("POST", "/p2", "xyz") + Request("GET", "/p3"));
        for (int i = 0; i < 3; ++i) {
            if (client.ReadResponse(r)) bodies.push_back(r.body);
        }
    }));
    EXPECT_EQ(bodies, (std::vector<std::string>{"/k1", "/k2", "/p1", "/p2", "/p3"}));
    ASSERT_EQ(handler.seen.size(), 5u);
    EXPECT_EQ(handler.seen[3].body, "xyz");
    EXPECT_EQ(handler.seen[0].address, handler.seen[4].address) << "one connection";
    server.Stop();
}

TEST(HttpServer, AThousandRequestsOverFiftyConnections) {
    HttpServer server;
    Handler handler(server);
    handler.respond = [](const HttpRequest& request, HttpResponse* r) {
        r->body = request.path.toUtf8() + "|" + request.body;
    };
    ASSERT_TRUE(server.Start(net::kHttpThousand.port, net::kLoopback));
    constexpr int kConnections = 50;
    constexpr int kPerConnection = 20;
    std::atomic<int> correct{0};
    ASSERT_TRUE(RunWhileServing([&] {
        std::vector<std::thread> clients;
        for (int c = 0; c < kConnections; ++c) {
            clients.emplace_back([&, c] {
                RawClient client;
                if (!client.Connect(net::kHttpThousand.port)) return;
                for (int i = 0; i < kPerConnection; ++i) {
                    const std::string path = "/c" + std::to_string(c) + "/" + std::to_string(i);
                    const std::string body = "payload-" + std::to_string(c * 1000 + i);
                    RawResponse r;
                    if (client.Send(Request("POST", path, body)) && client.ReadResponse(r) &&
                        r.status == 200 && r.body == path + "|" + body) {
                        ++correct;
                    }
                }
            });
        }
        for (auto& t : clients) t.join();
    }));
    EXPECT_EQ(correct, kConnections * kPerConnection);
    EXPECT_EQ(handler.seen.size(), static_cast<size_t>(kConnections * kPerConnection));
    EXPECT_FALSE(handler.overlapped());
    server.Stop();
}

TEST(HttpServer, CurlGetAndPost) {
    HttpServer server;
    Handler handler(server);
    handler.respond = [](const HttpRequest& request, HttpResponse* r) {
        r->headers["Content-Type"] = "application/json";
        r->body = request.method == "POST" ? request.body : QByteArray("{\"result\":1}");
    };
    ASSERT_TRUE(server.Start(net::kHttpCurl.port, net::kLoopback));
    std::string get_body, post_body;
    int get_code = 0, post_code = 0;
    ASSERT_TRUE(RunWhileServing([&] {
        get_body = Curl({}, net::HttpUrl(net::kHttpCurl, "/api/v1/status?win=3"), &get_code);
        post_body = Curl({"-H", "Content-Type: application/json", "--data-binary",
                          "{\"win\":0,\"channel\":\"1\"}"},
                         net::HttpUrl(net::kHttpCurl, "/api/v1/play"), &post_code);
    }));
    EXPECT_EQ(get_code, 200);
    EXPECT_EQ(get_body, "{\"result\":1}");
    EXPECT_EQ(post_code, 200);
    EXPECT_EQ(post_body, "{\"win\":0,\"channel\":\"1\"}");
    ASSERT_EQ(handler.seen.size(), 2u);
    EXPECT_EQ(handler.seen[0].params.value("win"), "3");
    EXPECT_EQ(handler.seen[1].headers.value("Content-Type"), "application/json");
    server.Stop();
}

TEST(HttpServer, StopWhileRequestsWaitForTheGuiThread) {
    HttpServer server;
    Handler handler(server);
    handler.respond = [&](const HttpRequest& request, HttpResponse* r) {
        // A handler run by Stop itself asking to stop changes nothing.
        if (request.path == "/w0") server.Stop();
        r->body = request.path.toUtf8();
    };
    ASSERT_TRUE(server.Start(net::kHttpStopWhileWaiting.port, net::kLoopback));
    // Each waiting request holds one of the workers; one more waits for a worker, so it
    // reaches the hand-over only after the stop has begun.
    constexpr int kWaiting = static_cast<int>(HttpServer::kWorkerThreads);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kWaiting; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->Connect(net::kHttpStopWhileWaiting.port));
        ASSERT_TRUE(clients.back()->Send(Request("GET", "/w" + std::to_string(i))));
    }
    ASSERT_TRUE(handler.WaitStarted(kWaiting));
    RawClient late, idle;
    ASSERT_TRUE(late.Connect(net::kHttpStopWhileWaiting.port));
    ASSERT_TRUE(late.Send(Request("GET", "/late")));
    ASSERT_TRUE(idle.Connect(net::kHttpStopWhileWaiting.port));

    // This thread has not served any of them; Stop must neither deadlock nor drop them.
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(handler.seen.size(), static_cast<size_t>(kWaiting));
    for (int i = 0; i < kWaiting; ++i) {
        RawResponse r;
        ASSERT_TRUE(clients[i]->ReadResponse(r)) << i;
        EXPECT_EQ(r.body, "/w" + std::to_string(i));
        EXPECT_TRUE(clients[i]->WaitClosed());
    }
    EXPECT_TRUE(idle.WaitClosed());
    // The late request is refused or its connection closed; it is never handled.
    RawResponse late_response;
    if (late.ReadResponse(late_response)) {
        EXPECT_EQ(late_response.status, 503);
    }
    EXPECT_TRUE(late.WaitClosed());
    EXPECT_EQ(handler.seen.size(), static_cast<size_t>(kWaiting));
    EXPECT_FALSE(CanConnect(net::kHttpStopWhileWaiting.port));

    // Started again, it serves as before.
    handler.respond = nullptr;
    ASSERT_TRUE(server.Start(net::kHttpStopWhileWaiting.port, net::kLoopback));
    RawResponse again;
    ASSERT_TRUE(RunWhileServing(
        [&] { Exchange(net::kHttpStopWhileWaiting.port, Request("GET", "/again"), again); }));
    EXPECT_EQ(again.body, "/again");
    server.Stop();
}

TEST(HttpServer, StopFromInsideAHandlerIsFinishedLater) {
    HttpServer server;
    Handler handler(server);
    handler.respond = [&](const HttpRequest&, HttpResponse* r) {
        server.Stop();
        r->body = "bye";
    };
    ASSERT_TRUE(server.Start(net::kHttpStopInHandler.port, net::kLoopback));
    RawResponse response;
    ASSERT_TRUE(RunWhileServing(
        [&] { Exchange(net::kHttpStopInHandler.port, Request("GET", "/closeexe"), response); }));
    EXPECT_EQ(response.body, "bye");
    // The deferred stop is a queued call of this thread; run it if the loop has not.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_FALSE(CanConnect(net::kHttpStopInHandler.port));
    EXPECT_NE(ReadLog().find("http server stop deferred"), std::string::npos);
}

TEST(HttpServer, PeersLeavingMidRequestLeaveNothingBehind) {
    const auto count_drops = [] {
        const std::string log = ReadLog();
        size_t count = 0;
        for (size_t pos = 0;
             (pos = log.find("unfinished request dropped", pos)) != std::string::npos; ++pos) {
            ++count;
        }
        return count;
    };
    const size_t drops_before = count_drops();
    HttpServer server;
    Handler handler(server);
    ASSERT_TRUE(server.Start(net::kHttpPeersLeaving.port, net::kLoopback));
    RawResponse after;
    ASSERT_TRUE(RunWhileServing([&] {
        {
            RawClient head_only, half_body;
            head_only.Connect(net::kHttpPeersLeaving.port);
            head_only.Send("GET /x HTTP/1.1\r\nHost: h\r\n");
            half_body.Connect(net::kHttpPeersLeaving.port);
            half_body.Send("POST /y HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789");
        }
        Exchange(net::kHttpPeersLeaving.port, Request("GET", "/after"), after);
    }));
    EXPECT_EQ(after.body, "/after");
    ASSERT_EQ(handler.seen.size(), 1u);
    server.Stop();
    // Both half requests were freed when their connections closed (ASan checks
    // the memory; the log shows the path was taken).
    EXPECT_EQ(count_drops() - drops_before, 2u);
}

TEST(HttpServer, StartOnAPortInUseFails) {
    HttpServer first, second;
    ASSERT_TRUE(first.Start(net::kHttpInUse.port, net::kLoopback));
    EXPECT_FALSE(second.Start(net::kHttpInUse.port, net::kLoopback));
    EXPECT_NE(ReadLog().find("http server start failed, error= "), std::string::npos);
    second.Stop();  // not started: nothing to do
    first.Stop();
}

// A listening socket on 127.0.0.1:|port| that never accepts: some other program on the port.
class PortHolder {
public:
    explicit PortHolder(unsigned short port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                     ::listen(fd_, 4) == 0;
    }
    ~PortHolder() { Release(); }
    bool listening() const { return listening_; }
    void Release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// Runs this thread's event loop for |duration|.
void SpinFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(duration.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

size_t CountOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST(HttpServer, StartWhenFreeTakesAPortReleasedWithinItsPatience) {
    const size_t log_before = ReadLog().size();
    PortHolder holder(net::kHttpWhenFree.port);
    ASSERT_TRUE(holder.listening());
    HttpServer server;
    Handler handler(server);
    EXPECT_FALSE(server.StartWhenFree(net::kHttpWhenFree.port, 3000ms, net::kLoopback));
    SpinFor(300ms);
    holder.Release();
    RawResponse response;
    ASSERT_TRUE(RunWhileServing([&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            RawClient client;
            if (client.Connect(net::kHttpWhenFree.port, 2) &&
                client.Send(Request("GET", "/after")) && client.ReadResponse(response)) {
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }));
    EXPECT_EQ(response.body, "/after");
    server.Stop();
    const std::string log = ReadLog().substr(log_before);
    const std::string port = std::to_string(net::kHttpWhenFree.port);
    EXPECT_EQ(CountOf(log, "http server port " + port + " in use, trying again for up to 3000 ms"),
              1u)
        << log;
    EXPECT_EQ(CountOf(log, "http server start succeed, ip= 127.0.0.1, port=" + port), 1u);
    EXPECT_EQ(CountOf(log, "http server start failed"), 0u);
}

TEST(HttpServer, StartWhenFreeGivesUpOnceAndOnlyWaitsForAPortInUse) {
    struct Case {
        const char* name;
        const char* address;
        unsigned short port;
        bool hold;
        bool stop_while_waiting;
        size_t waits;     // "in use, trying again" lines
        size_t failures;  // "start failed" lines
    };
    const Case cases[] = {
        {"held past the patience", net::kLoopback, net::kHttpWhenFreeCases.At(0), true, false, 1,
         1},
        {"stopped while waiting", net::kLoopback, net::kHttpWhenFreeCases.At(1), true, true, 1, 0},
        {"address not on this machine", net::kNotOnThisMachine, net::kHttpWhenFreeCases.At(2),
         false, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t log_before = ReadLog().size();
        PortHolder holder(c.port);
        ASSERT_TRUE(holder.listening());
        if (!c.hold) holder.Release();
        HttpServer server;
        EXPECT_FALSE(server.StartWhenFree(c.port, 400ms, c.address));
        if (c.stop_while_waiting) server.Stop();
        SpinFor(1000ms);
        // Nothing tries any more: a port freed now stays free.
        holder.Release();
        SpinFor(300ms);
        EXPECT_FALSE(CanConnect(c.port));
        const std::string log = ReadLog().substr(log_before);
        EXPECT_EQ(CountOf(log, "trying again"), c.waits) << log;
        EXPECT_EQ(CountOf(log, "http server start failed"), c.failures) << log;
        EXPECT_EQ(CountOf(log, "http server start succeed"), 0u) << log;
    }
}

TEST(HttpServer, LogLinesNameThePeerAndMaskSecrets) {
    HttpServer server;
    Handler handler(server);
    ASSERT_TRUE(server.Start(net::kHttpLogLines.port, net::kLoopback));
    RawResponse response;
    ASSERT_TRUE(RunWhileServing([&] {
        Exchange(
            net::kHttpLogLines.port,
            Request("POST", "/api/v1/play?user=admin&pwd=Secret1",
                    "{\"ip\":\"10.0.0.1\",\"pwd\":\"Secret2\",\"url\":\"rtsp://u:Secret3@cam\"}"),
            response);
    }));
    server.Stop();
    const std::string log = ReadLog();
    const std::string port = std::to_string(net::kHttpLogLines.port);
    const std::vector<std::string> lines = {
        "http server prestart, address=127.0.0.1:" + port,
        "http server start succeed, ip= 127.0.0.1, port=" + port,
        "http server on message begin, address= 127.0.0.1:",
        "url=/api/v1/play?user=admin&pwd=***",
        "\"pwd\":\"***\"",
        "rtsp://u:***@cam",
        "http server on message complete, address= 127.0.0.1:",
        "http server send response: address= 127.0.0.1:",
        "http server stop ok",
        "http server stop Done"};
    for (const std::string& line : lines) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    for (const char* secret : {"Secret1", "Secret2", "Secret3"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// With a token set, the credentials decide before anything reads the target: refused
// requests never reach the handler, whatever route they name, and the connection goes on.
TEST(HttpServer, BearerTokenIsCheckedBeforeTheHandler) {
    const std::string token = "s3cret-Tok";
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no header", {}, 401},
        {"wrong token", {"Authorization: Bearer pr3sented-x"}, 401},
        {"wrong scheme", {"Authorization: Basic " + token}, 401},
        {"trailing byte", {"Authorization: Bearer " + token + "x"}, 401},
        {"prefix of the token", {"Authorization: Bearer s3cret-To"}, 401},
        {"scheme only", {"Authorization: Bearer"}, 401},
        {"token without scheme", {"Authorization: " + token}, 401},
        {"a second, wrong credential",
         {"Authorization: Bearer " + token, "Authorization: Bearer pr3sented-x"},
         401},
        {"right token", {"Authorization: Bearer " + token}, 200},
        {"scheme in any case, two spaces", {"authorization: bEARER  " + token}, 200},
    };
    const char* const targets[] = {"/api/v1/winnum/4", "/no/such/route"};
    HttpServer server;
    server.SetBearerToken(token);
    Handler handler(server);
    ASSERT_TRUE(server.Start(net::kHttpBearer.port, net::kLoopback));
    std::vector<RawResponse> responses;
    ASSERT_TRUE(RunWhileServing([&] {
        RawClient client;
        if (!client.Connect(net::kHttpBearer.port)) return;
        for (const Case& c : cases) {
            for (const char* target : targets) {
                RawResponse response;
                client.Send(Request("POST", target, "{}", c.headers));
                client.ReadResponse(response);
                responses.push_back(response);
            }
        }
    }));
    ASSERT_EQ(responses.size(), cases.size() * 2);
    size_t admitted = 0;
    for (size_t i = 0; i < responses.size(); ++i) {
        const Case& c = cases[i / 2];
        SCOPED_TRACE(std::string(c.name) + " " + targets[i % 2]);
        EXPECT_EQ(responses[i].status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(responses[i].Header("WWW-Authenticate"), "Bearer");
            EXPECT_EQ(responses[i].body, "{\"msg\":\"unauthorized\",\"result\":0}");
        } else {
            EXPECT_EQ(responses[i].body, targets[i % 2]);
            ++admitted;
        }
    }
    EXPECT_EQ(handler.seen.size(), admitted);
    server.Stop();
    const std::string log = ReadLog();
    EXPECT_NE(log.find("http server request refused: no valid bearer token"), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos) << "a token reached the log";
    EXPECT_EQ(log.find("pr3sented-x"), std::string::npos) << "a presented token reached the log";
}

namespace {

// Whether a plain TCP connect to |ip|:|port| is accepted.
bool AcceptsOn(const char* ip, unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &addr.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TEST(HttpServer, ListensOnExactlyTheBindAddress) {
    struct Case {
        const char* bind;
        const char* reached;
        const char* refused;
    };
    const Case cases[] = {
        {net::kLoopback, net::kLoopback, net::kOtherLoopback.address},
        {net::kOtherLoopback.address, net::kOtherLoopback.address, net::kLoopback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind);
        HttpServer server;
        ASSERT_TRUE(server.Start(net::kHttpExactBind.port, c.bind));
        EXPECT_TRUE(AcceptsOn(c.reached, net::kHttpExactBind.port));
        EXPECT_FALSE(AcceptsOn(c.refused, net::kHttpExactBind.port));
        server.Stop();
    }
}

// An address that is not on the machine, or no address at all, is a start failure with one
// error line, never a listener somewhere else.
TEST(HttpServer, UnbindableAddressFailsWithoutFallingBack) {
    const char* const binds[] = {net::kNotOnThisMachine, "not-an-address"};
    for (const char* bind : binds) {
        SCOPED_TRACE(bind);
        const std::string before = ReadLog();
        HttpServer server;
        EXPECT_FALSE(server.StartWhenFree(net::kHttpUnbindable.port, 2s, bind));
        EXPECT_FALSE(AcceptsOn(net::kLoopback, net::kHttpUnbindable.port));
        EXPECT_FALSE(AcceptsOn(net::kOtherLoopback.address, net::kHttpUnbindable.port));
        const std::string added = ReadLog().substr(before.size());
        size_t lines = 0;
        for (size_t at = added.find("http server start failed"); at != std::string::npos;
             at = added.find("http server start failed", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 1u) << added;
        EXPECT_EQ(added.find("trying again"), std::string::npos) << added;
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    g_log_path_ = "/tmp/lu_http_test_" + std::to_string(getpid()) + ".log";
    Logger::Init(g_log_path_, spdlog::level::off, spdlog::level::trace, 64 * 1024 * 1024, 2);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    Logger::Shutdown();
    std::remove(g_log_path_.c_str());
    return rc;
}
